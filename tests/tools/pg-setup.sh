#!/usr/bin/env bash
# Starts a private PostgreSQL cluster for the tests and writes the ODBC
# files that point at it. See pg.cmake for how tests use it.
#
# usage: pg-setup.sh DIR
#
# DIR (in the build tree) is made afresh and holds: data/ (the cluster),
# sock/ (its Unix socket), pg.log, odbc.ini and odbcinst.ini (DSNs qm_pg and
# qm_sqlite), test.sqlite, and pg.env (PGHOST, PGPORT, PGDATABASE, PGUSER,
# PGPASSWORD for psql). The cluster listens on 127.0.0.1 at a free port and
# on the socket; only the test role may log on, with a password made here.
set -euo pipefail
dir=${1:?usage: pg-setup.sh DIR}
[[ $(id -u) -eq 0 ]] || { echo "pg-setup.sh: needs root (runs the cluster as postgres)" >&2; exit 1; }

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[[ -x $bin/initdb && -x $bin/pg_ctl ]] || { echo "pg-setup.sh: PostgreSQL server not installed" >&2; exit 1; }
psqlodbc=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so
sqliteodbc=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so
for f in "$psqlodbc" "$sqliteodbc"; do
  [[ -f $f ]] || { echo "pg-setup.sh: missing ODBC driver $f" >&2; exit 1; }
done

# A cluster left by an interrupted run goes first.
if [[ -f $dir/data/postmaster.pid ]]; then
  runuser -u postgres -- "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
fi
rm -rf "$dir"
mkdir -p "$dir/data" "$dir/sock"
chown postgres: "$dir/data" "$dir/sock"
chmod 0700 "$dir/data"
chmod 0755 "$dir/sock"
touch "$dir/pg.log" && chown postgres: "$dir/pg.log"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
password=$(openssl rand -hex 16)

runuser -u postgres -- "$bin/initdb" -D "$dir/data" -U postgres --auth-local=peer \
  --auth-host=reject --no-sync >"$dir/initdb.log" 2>&1 \
  || { cat "$dir/initdb.log" >&2; exit 1; }
cat >"$dir/data/pg_hba.conf" <<HBA
local all postgres peer
local qmtest qmtest scram-sha-256
host  qmtest qmtest 127.0.0.1/32 scram-sha-256
HBA

runuser -u postgres -- "$bin/pg_ctl" -D "$dir/data" -l "$dir/pg.log" -w -t 60 \
  -o "-c listen_addresses=127.0.0.1 -p $port -k $dir/sock -c fsync=off" start >/dev/null \
  || { cat "$dir/pg.log" >&2; exit 1; }

psql=("$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir/sock" -p "$port" -U postgres -d postgres)
runuser -u postgres -- "${psql[@]}" -c "CREATE ROLE qmtest LOGIN PASSWORD '$password'"
runuser -u postgres -- "${psql[@]}" -c "CREATE DATABASE qmtest OWNER qmtest"

# DontDLClose keeps the drivers mapped at exit, so that LeakSanitizer can
# name the driver a leak comes from (pg-lsan.supp) instead of an address in
# whatever library was mapped there after it.
cat >"$dir/odbcinst.ini" <<INST
[SQLite3]
Driver = $sqliteodbc
DontDLClose = 1

[PostgreSQL Unicode]
Driver = $psqlodbc
DontDLClose = 1
INST

cat >"$dir/odbc.ini" <<INI
[qm_sqlite]
Driver = SQLite3
Database = $dir/test.sqlite

[qm_pg]
Driver = PostgreSQL Unicode
Servername = $dir/sock
Port = $port
Database = qmtest
Username = qmtest
Password = $password
INI

cat >"$dir/pg.env" <<ENV
PGHOST=$dir/sock
PGPORT=$port
PGDATABASE=qmtest
PGUSER=qmtest
PGPASSWORD=$password
ENV
chmod 0600 "$dir/odbc.ini" "$dir/pg.env"
echo "pg-setup.sh: cluster on 127.0.0.1:$port and $dir/sock"
