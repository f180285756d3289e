#!/usr/bin/env bash
# The catalogue generator refuses a table it cannot trust: an ordinal that
# disagrees with its row's position, an unknown argument letter, a missing
# row, a served-handler list naming a call that does not exist.
# usage: test_gen_calls.sh SOURCE_DIR
set -u
src=$1
gen=$src/common/gen_calls.py
table=$src/common/rpc_calls.tab
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

refuses() {  # what, then the generator's arguments
  local what=$1; shift
  if python3 "$gen" "$@" >"$work/out" 2>&1; then
    echo "FAIL: accepted $what: python3 $gen $*"; fail=1
  elif ! grep -q 'gen_calls.py:' "$work/out"; then
    echo "FAIL: no reason given for $what"; cat "$work/out"; fail=1
  fi
}

printf 'sql_alloc_handle\n' >"$work/served"
python3 "$gen" server "$table" "$work/served" "$work/good" || { echo "FAIL: the real table"; fail=1; }
[[ $(grep -c '^int __rpc_' "$work/good/rpc_catalogue.cpp") == 147 ]] || { echo "FAIL: not 147 stubs"; fail=1; }

sed 's/^91\tsql_exec_direct/90\tsql_exec_direct/' "$table" >"$work/ordinal.tab"
refuses "a wrong ordinal" client "$work/ordinal.tab" "$work/o1"
sed 's/^91\tsql_exec_direct\thm/91\tsql_exec_direct\thZ/' "$table" >"$work/letter.tab"
refuses "an unknown letter" client "$work/letter.tab" "$work/o2"
grep -v $'^0\tspare4' "$table" >"$work/short.tab"
refuses "a missing row" client "$work/short.tab" "$work/o3"
printf 'sql_alloc_handle\nno_such_call\n' >"$work/bad_served"
refuses "an unknown served call" server "$table" "$work/bad_served" "$work/o4"
exit $fail
