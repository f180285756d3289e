#!/usr/bin/env bash
# A library's dynamic symbols are exactly those listed in EXPECTED (the
# driver's ODBC entry points, or libqmextra's calls), it needs no driver
# manager, and no other name it exports is a libc one.
#
# usage: test_driver_exports.sh LIBRARY EXPECTED CHECK-EXPORTS
set -euo pipefail
lib=$1 expected=$2 check=$3
got=$(nm -D --defined-only "$lib" | awk '$2 != "A" {print $NF}' | sed 's/@.*//' | sort)
if ! diff <(sort "$expected") <(echo "$got"); then
  echo "nm -D --defined-only $lib differs from $expected (< expected, > exported)"
  exit 1
fi
if ldd "$lib" | grep -E 'libodbc(inst)?\.so'; then
  echo "ldd $lib: links a driver manager library"
  exit 1
fi
"$check" "$lib" '^SQL[A-Za-z]+$'
