#!/usr/bin/env bash
# The HTTP administration process end to end: runs rows files (each a bash
# file of `row` calls, see http_fixture.sh) against `qmkivserver standalone`
# with HTTP_Server on, inside the sandbox. Each file starts with a server of
# the default settings and may start it again with its own. A directory
# argument stands for every *.rows file in it, so a later page's rows go
# into a file of their own beside the others.
#
# usage: run_http_rows.sh ROWS-FILE|DIRECTORY ...   (QM_BINARY_DIR set)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/http_fixture.sh"
trap http_stop EXIT

files=()
for arg in "$@"; do
  if [[ -d $arg ]]; then
    files+=("$arg"/*.rows)
  else
    files+=("$arg")
  fi
done
((${#files[@]})) || { echo "usage: run_http_rows.sh ROWS-FILE|DIRECTORY ..." >&2; exit 2; }

for file in "${files[@]}"; do
  echo "== $(basename "$file")"
  if ! http_start; then
    rows_failed=$((rows_failed + 1))
    continue
  fi
  . "$file"
  http_stop
done
echo "$rows_run rows, $rows_failed failed"
((rows_failed == 0))
