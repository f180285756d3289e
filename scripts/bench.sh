#!/usr/bin/env bash
# Fetch benchmark: 1,000,000 rows of (integer, varchar(20), double,
# timestamp) in an SQLite file and in a private PostgreSQL cluster, read
# through unixODBC directly (PostgreSQL through psqlODBC over TCP on
# loopback) and through the bridge (our driver, qmkivserver standalone on
# loopback, the same data behind it), in one run; prints each measure both
# ways and the ratio. Everything runs in tests/tools/sandbox.sh and is
# stopped and removed at the end.
#
# usage: scripts/bench.sh [BUILD-DIR] [ROWS] [CAP-SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
rows=${2:-1000000}
cap=${3:-20}
[[ -x $build/bench/bench_fetch && -f $build/lib/libqmkivclient.so ]] || {
  echo "bench.sh: build first (cmake --build $build)" >&2
  exit 1
}
exec tests/tools/sandbox.sh --users -- scripts/bench-inner.sh "$build" "$rows" "$cap"
