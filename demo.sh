#!/usr/bin/env bash
# Demonstration on one machine: installs what is missing, builds, makes an
# SQLite database with a few rows, and queries it the way a user would:
#
#   1. locally, through unixODBC's isql and the SQLite ODBC driver: the data
#      source the server will serve;
#   2. remotely: qmkivserver started standalone on loopback over that data
#      source, the client driver registered with unixODBC (odbcinst) and a
#      bridge data source in an odbc.ini, the same query through isql, the
#      server's audit lines for the connection, and the server stopped.
#
# While the client driver is not built, it stops after the furthest step
# that works and says so.
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD

work=$(mktemp -d /tmp/qmkiv-demo.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The serving process runs as the user it logs on, who reads the data
# source's files too.
chmod 755 "$work"

echo "=== installing what is missing (apt output in $top/build-deps.log)"
scripts/install-deps.sh >"$top/build-deps.log" 2>&1 || { cat "$top/build-deps.log"; exit 1; }
echo "=== building"
cmake -S "$top" -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
echo "built in $top/build"

sqlite_driver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so
sqlite3 "$work/demo.db" <<'SQL'
CREATE TABLE city (id INTEGER PRIMARY KEY, name VARCHAR(20), population INTEGER);
INSERT INTO city VALUES (1, 'Lisbon', 545923), (2, 'Oslo', 709037), (3, 'Quito', 2011388);
SQL
chmod 644 "$work/demo.db"

printf '[SQLite3]\nDriver = %s\n' "$sqlite_driver" >"$work/odbcinst.ini"
printf '[demo_sqlite]\nDriver = SQLite3\nDatabase = %s\n' "$work/demo.db" >"$work/odbc.ini"
export ODBCSYSINI=$work ODBCINI=$work/odbc.ini

echo
echo "=== step 1: the data source, queried locally with isql"
echo "SELECT id, name, population FROM city ORDER BY id" | isql -b -v demo_sqlite

if [[ ! -x build/bin/server/qmkivserver || ! -f build/lib/libqmkivclient.so ]]; then
  echo
  echo "=== step 2: not available: the server program or the client driver is not built"
  exit 0
fi

echo
echo "=== step 2: the same query through the bridge"
# The sandbox gives the server its private paths, its port and a throwaway
# user to log on as; the demo's files stay visible inside it.
QM_SANDBOX_KEEP=$work tests/tools/sandbox.sh --users -- scripts/demo-remote.sh "$top/build" "$work"
