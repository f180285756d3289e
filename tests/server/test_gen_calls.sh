#!/usr/bin/env bash
# The catalogue generator refuses a table it cannot trust, each time for its
# reason: an ordinal that disagrees with its row's position, an unknown
# argument letter, a missing row, a served-handler list naming a call that
# does not exist; a U array that holds anything but octet lengths; an
# argument name (from the meaning column) that is a C++ keyword, no
# identifier, or clashes with another of the call's names; a meaning that
# names more or fewer arguments than the letters; text cells without their
# form, a form on an argument it does not fit. With a compiler, it also
# shows that the program's failing defaults collide with a handler written
# for a call the served list does not name, and that the tests' stand-ins
# give way to one.
# usage: test_gen_calls.sh SOURCE_DIR [CXX]
set -u
src=$1
cxx=${2:-}
gen=$src/common/gen_calls.py
table=$src/common/rpc_calls.tab
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

refuses() {  # what, the reason the generator must give, then its arguments
  local what=$1 reason=$2; shift 2
  if python3 "$gen" "$@" >"$work/out" 2>&1; then
    echo "FAIL: accepted $what: python3 $gen $*"; fail=1
  elif ! grep -q "gen_calls.py: .*$reason" "$work/out"; then
    echo "FAIL: $what refused without the reason '$reason':"; cat "$work/out"; fail=1
  fi
}

# The table with one sed edit, refused by the client side for its reason.
refuses_edit() {  # what, reason, sed expression
  local name=$work/edit$((++edits)).tab
  sed "$3" "$table" >"$name"
  cmp -s "$name" "$table" && { echo "FAIL: the edit for $1 changed nothing"; fail=1; }
  refuses "$1" "$2" client "$name" "$work/out_$edits"
}
edits=0

printf 'sql_alloc_handle\n' >"$work/served"
python3 "$gen" server "$table" "$work/served" "$work/good" || { echo "FAIL: the real table"; fail=1; }
[[ $(grep -c '^int __rpc_' "$work/good/rpc_catalogue.cpp") == 147 ]] || { echo "FAIL: not 147 stubs"; fail=1; }

refuses_edit "a wrong ordinal" 'disagrees with its position' 's/^91\tsql_exec_direct/90\tsql_exec_direct/'
refuses_edit "an unknown letter" 'bad argument letters' 's/^91\tsql_exec_direct\thm/91\tsql_exec_direct\thZ/'
refuses_edit "a missing row" 'expected 147' '/^0\tspare4/d'
printf 'sql_alloc_handle\nno_such_call\n' >"$work/bad_served"
refuses "an unknown served call" 'is not a call' server "$table" "$work/bad_served" "$work/o4"

refuses_edit "a U array of sizes" 'holds octet lengths only' \
  's/^\(61\tfetch_bound_col\t.*\)octet lengths; indicators$/\1column sizes; indicators/'
refuses_edit "a keyword as a name" 'a name the C++ code uses' 's/^\(143\tsql_free_stmt\t.*\)Option$/\1Default/'
refuses_edit "a name that is no identifier" 'no identifier' 's/^\(35\tput_data_numeric\t.*\)19-byte numeric;/\1numeric-or-text;/'
refuses_edit "a name clashing with a block's length" 'clashes with argument 1' \
  's/^\(93\tsql_prepare\t.*\)TextLength$/\1StatementText_length/'
refuses_edit "a meaning of too many arguments" 'the meaning names 2 arguments' 's/^\(80\tsql_cancel\t.*\)statement$/\1statement; Extra/'
refuses_edit "text cells without their form" 'need one cell form' 's/^\(46\tget_data_float\t[^\t]*\t[^\t]*\t\)cell:float/\1-/'
refuses_edit "a fixed capacity on an input" 'is not an output block' 's/^\(72\tsql_get_diag_rec\t.*\)fixed:3:6/\1fixed:2:6/'
refuses_edit "a text form on the RPC handle" 'is not an input block' 's/^\(146\tauthenticate\t.*\)text:1,text:2/\1text:0/'

# A handler written for a call the served list leaves out (sql_disconnect):
# beside the program's defaults it is a second definition; beside the tests'
# stand-ins it is the one that counts.
if [[ -n $cxx ]]; then
  cat >"$work/handler.cpp" <<'EOF'
#include "rpc_server_calls.h"
SQLRETURN s_sql_disconnect(std::uint32_t) { return SQL_SUCCESS; }
EOF
  build() { "$cxx" -std=c++20 -I"$work/good" -I"$src/rpc" -c "$1" -o "$2"; }
  if build "$work/handler.cpp" "$work/handler.o" && build "$work/good/rpc_unserved.cpp" "$work/unserved.o" &&
     build "$work/good/rpc_stand_ins.cpp" "$work/stand_ins.o"; then
    if "$cxx" -r "$work/unserved.o" "$work/handler.o" -o "$work/program.o" 2>"$work/out"; then
      echo "FAIL: a handler missing from the served list linked beside the defaults"; fail=1
    elif ! grep -q 'multiple definition of .s_sql_disconnect' "$work/out"; then
      echo "FAIL: the defaults refused the handler for another reason:"; cat "$work/out"; fail=1
    fi
    "$cxx" -r "$work/stand_ins.o" "$work/handler.o" -o "$work/test.o" ||
      { echo "FAIL: a stand-in did not replace the weak default"; fail=1; }
  else
    echo "FAIL: the generated defaults do not compile"; fail=1
  fi
fi
exit $fail
