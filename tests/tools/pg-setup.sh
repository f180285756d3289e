#!/usr/bin/env bash
# Starts a private PostgreSQL cluster for the tests and writes the ODBC
# files that point at it. See pg.cmake for how tests use it.
#
# usage: pg-setup.sh DIR [CLIENT_DRIVER]
#
# DIR (outside the build tree, see pg.cmake) is made afresh and holds: data/
# (the cluster, postgres only), sock/ (its Unix socket), pg.log, odbc.ini and
# odbcinst.ini (DSNs qm_pg and qm_sqlite; with CLIENT_DRIVER, the path of
# libqmkivclient.so, also the bridge DSNs qm_bridge_pg and qm_bridge_sqlite,
# and qm_bridge_pg_block and qm_bridge_sqlite_block with BLOCKFETCHSIZE=20,
# the _wide ones with DISGUISEWIDE=1 too, and qm_bridge_pg_attrs and
# qm_bridge_sqlite_attrs with IGNORESTMTATTRS=0, through it: the server at
# 127.0.0.1:8888, a sandbox's own loopback, logged on as the sandbox's user
# qmtest1), sqlite/test.sqlite, and pg.env
# (PGHOST, PGPORT, PGDATABASE, PGUSER, PGPASSWORD for psql; root only). The
# cluster listens on 127.0.0.1 at a free port and on the socket; the test
# role logs on with a password made here, and a role a test makes (as
# postgres, by peer authentication over the socket) with its own password
# may log on to the test database too.
#
# Serving processes of logged-on tests run as the sandbox's throwaway users:
# their group reads the two ODBC files (they hold the password, so not
# everyone may) and writes the SQLite database and its directory (SQLite
# writes its journal beside the file).
set -euo pipefail
dir=${1:?usage: pg-setup.sh DIR [CLIENT_DRIVER]}
client_driver=${2:-}
[[ $(id -u) -eq 0 ]] || { echo "pg-setup.sh: needs root (runs the cluster as postgres)" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
. "$here/test-users.sh"

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[[ -x $bin/initdb && -x $bin/pg_ctl ]] || { echo "pg-setup.sh: PostgreSQL server not installed" >&2; exit 1; }
psqlodbc=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so
sqliteodbc=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so
for f in "$psqlodbc" "$sqliteodbc"; do
  [[ -f $f ]] || { echo "pg-setup.sh: missing ODBC driver $f" >&2; exit 1; }
done

# A cluster left by an interrupted run goes first. The directory's name is
# known in advance, so it is used only when it is root's own directory, and
# made anew without -p (a name someone else made first fails the run).
"$here/pg-cleanup.sh" "$dir"
mkdir -m 0755 "$dir"
mkdir -m 0700 "$dir/data"
mkdir -m 0755 "$dir/sock"
mkdir -m 2770 "$dir/sqlite"
chown postgres: "$dir/data" "$dir/sock"
chown "root:$qm_test_gid" "$dir/sqlite"
install -m 0660 -g "$qm_test_gid" /dev/null "$dir/sqlite/test.sqlite"
install -m 0644 -o postgres /dev/null "$dir/pg.log"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')

runuser -u postgres -- "$bin/initdb" -D "$dir/data" -U postgres --auth-local=peer \
  --auth-host=reject --no-sync >"$dir/initdb.log" 2>&1 \
  || { cat "$dir/initdb.log" >&2; exit 1; }
cat >"$dir/data/pg_hba.conf" <<HBA
local all postgres peer
local qmtest all scram-sha-256
host  qmtest all 127.0.0.1/32 scram-sha-256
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

# unixODBC reads the keys of a {Settings} section as keys of the section
# above it, and refuses a file whose first keys stand before any [section]:
# the client's settings come first after the driver manager's own [ODBC]
# section, where they stand beside Trace and are read by nobody else.
cat >"$dir/odbc.ini" <<INI
[ODBC]

{Settings}
LogDir = /tmp/

[qm_sqlite]
Driver = SQLite3
Database = $dir/sqlite/test.sqlite

[qm_pg]
Driver = PostgreSQL Unicode
Servername = $dir/sock
Port = $port
Database = qmtest
Username = qmtest
Password = $password

[qm_pg_upd]
Driver = PostgreSQL Unicode
Servername = $dir/sock
Port = $port
Database = qmtest
Username = qmtest
Password = $password
UpdatableCursors = 1
INI

if [[ -n $client_driver ]]; then
  cat >>"$dir/odbcinst.ini" <<INST

[Quillmar ODBC]
Driver = $client_driver
DontDLClose = 1

[Quillmar ODBC Threading 1]
Driver = $client_driver
DontDLClose = 1
Threading = 1
INST
  # Each bridge DSN as is, its _block variant fetching blocks of 20 rows, its
  # _wide variant that also lets wide columns into the blocks, and its _attrs
  # variant that swallows the query timeout (IGNORESTMTATTRS=0).
  for target in qm_sqlite qm_pg qm_pg_upd; do
    for variant in "" _block _wide _attrs; do
      [[ $target == qm_pg_upd && -n $variant ]] && continue
      cat >>"$dir/odbc.ini" <<INI

[${target/qm_/qm_bridge_}$variant]
Driver = Quillmar ODBC
SERVERPORT = 127.0.0.1:8888
TARGETDSN = $target
LOGONUSER = $qm_test_user1
LOGONAUTH = $qm_test_password1
INI
      [[ $variant == _block || $variant == _wide ]] && echo "BLOCKFETCHSIZE = 20" >>"$dir/odbc.ini"
      [[ $variant == _wide ]] && echo "DISGUISEWIDE = 1" >>"$dir/odbc.ini"
      [[ $variant == _attrs ]] && echo "IGNORESTMTATTRS = 0" >>"$dir/odbc.ini"
    done
  done
  # The driver registered with Threading = 1, under which the driver
  # manager lets SQLCancel from a second thread through to it.
  cat >>"$dir/odbc.ini" <<INI

[qm_bridge_pg_threads]
Driver = Quillmar ODBC Threading 1
SERVERPORT = 127.0.0.1:8888
TARGETDSN = qm_pg
LOGONUSER = $qm_test_user1
LOGONAUTH = $qm_test_password1
INI
fi

cat >"$dir/pg.env" <<ENV
PGHOST=$dir/sock
PGPORT=$port
PGDATABASE=qmtest
PGUSER=qmtest
PGPASSWORD=$password
ENV
chmod 0600 "$dir/pg.env"
chgrp "$qm_test_gid" "$dir/odbc.ini" "$dir/odbcinst.ini"
chmod 0640 "$dir/odbc.ini" "$dir/odbcinst.ini"
echo "pg-setup.sh: cluster on 127.0.0.1:$port and $dir/sock"
