#!/usr/bin/env bash
# The sandboxed half of scripts/bench.sh.
set -euo pipefail
build=$1 rows=$2 cap=$3
top=$(cd "$(dirname "$0")/.." && pwd)
# $$ is 1 in the sandbox's own PID namespace: a name of the run's own.
dir=/var/tmp/qm-bench-$(date +%s%N)
port=8888
server_pid=
cleanup() {
  # A killed server's wait fails: under set -e that would end the trap
  # before the cluster is stopped and removed.
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  "$top/tests/tools/pg-cleanup.sh" "$dir" >/dev/null 2>&1 || true
}
trap cleanup EXIT

echo "--- making $rows rows in SQLite and PostgreSQL"
"$top/tests/tools/pg-setup.sh" "$dir" "$build/lib/libqmkivclient.so" >/tmp/pg-setup.log 2>&1 || { cat /tmp/pg-setup.log; exit 1; }
set -a; . "$dir/pg.env"; set +a
python3 - "$dir/sqlite/test.sqlite" "$rows" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("DROP TABLE IF EXISTS bench")
db.execute("CREATE TABLE bench (id INTEGER, name VARCHAR(20), amount DOUBLE, stamp TIMESTAMP)")
n = int(sys.argv[2])
db.executemany("INSERT INTO bench VALUES (?, ?, ?, ?)",
               ((i, "name %d" % (i * 7919 % 100000), i * 0.25,
                 "2026-%02d-%02d %02d:%02d:%02d" % (i % 12 + 1, i % 28 + 1, i % 24, i % 60, (i * 7) % 60))
                for i in range(n)))
db.commit()
PY
psql -X -q -v ON_ERROR_STOP=1 <<SQL
CREATE TABLE bench (id INTEGER, name VARCHAR(20), amount DOUBLE PRECISION, stamp TIMESTAMP);
INSERT INTO bench SELECT i, 'name ' || (i::bigint * 7919 % 100000), i * 0.25,
  make_timestamp(2026, i % 12 + 1, i % 28 + 1, i % 24, i % 60, (i * 7) % 60)
  FROM generate_series(0, $rows - 1) AS i;
ANALYZE bench;
SQL

# PostgreSQL over TCP, directly and as the server's data source.
cat >>"$dir/odbc.ini" <<INI

[qm_pg_tcp]
Driver = PostgreSQL Unicode
Servername = 127.0.0.1
Port = $PGPORT
Database = qmtest
Username = qmtest
Password = $PGPASSWORD

[qm_bridge_pg_tcp]
Driver = Quillmar ODBC
SERVERPORT = 127.0.0.1:$port
TARGETDSN = qm_pg_tcp
LOGONUSER = qmtest1
LOGONAUTH = secret1

[qm_bridge_pg_tcp_block]
Driver = Quillmar ODBC
SERVERPORT = 127.0.0.1:$port
TARGETDSN = qm_pg_tcp
LOGONUSER = qmtest1
LOGONAUTH = secret1
BLOCKFETCHSIZE = 100

[qm_bridge_sqlite_block100]
Driver = Quillmar ODBC
SERVERPORT = 127.0.0.1:$port
TARGETDSN = qm_sqlite
LOGONUSER = qmtest1
LOGONAUTH = secret1
BLOCKFETCHSIZE = 100
INI
export ODBCINI=$dir/odbc.ini ODBCSYSINI=$dir

mkdir -p /usr/local/quillmar/kiv/server
printf '{Settings}\nFlags = 0x8004\nLogDir = /tmp\nPort = %s\n' "$port" >/usr/local/quillmar/kiv/server/qmkivserver.ini
"$build/bin/server/qmkivserver" standalone "$port" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 50); do
  ss -ltn 2>/dev/null | grep -q ":$port " && break
  sleep 0.1
done

echo "--- measures (time cap per per-row measure: ${cap}s)"
"$build/bench/bench_fetch" --cap "$cap" SQLite qm_sqlite qm_bridge_sqlite PostgreSQL qm_pg_tcp qm_bridge_pg_tcp \
  "SQLite, bridge with BLOCKFETCHSIZE=100" qm_sqlite qm_bridge_sqlite_block100 \
  "PostgreSQL, bridge with BLOCKFETCHSIZE=100" qm_pg_tcp qm_bridge_pg_tcp_block
