#!/usr/bin/env bash
# The remote half of ./demo.sh, run inside tests/tools/sandbox.sh --users so
# that the server's fixed paths (/usr/local/quillmar/..., /tmp), its port and
# the user it logs on are private and nothing is left on the machine: starts
# qmkivserver standalone on loopback, registers the client driver and a
# bridge data source as a user would, queries through isql, shows the
# server's audit lines and stops the server.
#
# usage: demo-remote.sh BUILD-DIR DEMO-DIR
set -euo pipefail
build=$1
work=$2
port=8888
server=$build/bin/server/qmkivserver

echo "--- qmkivserver standalone on port $port"
mkdir -p /usr/local/quillmar/kiv/server
# Flags 0x8044: MultiProcess, AuditODBCAccess (the audit trail shows each
# connection with the client's address), AllowDSNBrowse; the HTTP
# administration process stays off.
printf '{Settings}\nFlags = 0x8044\nLogDir = /tmp\nTimeout = 60\nPort = %s\n' "$port" \
  >/usr/local/quillmar/kiv/server/qmkivserver.ini
"$server" standalone "$port" >/tmp/qmkivserver.out 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  ss -ltn 2>/dev/null | grep -q ":$port " && break
  sleep 0.1
done

echo "--- the client driver registered with unixODBC (odbcinst -i -d)"
printf '[Quillmar ODBC]\nDescription = ODBC bridge client\nDriver = %s\n' "$build/lib/libqmkivclient.so" \
  >"$work/driver.tmpl"
odbcinst -i -d -f "$work/driver.tmpl" >/dev/null
odbcinst -q -d | sed 's/^/    /'

echo "--- a bridge data source in $ODBCINI: the server's address, the data"
echo "    source it serves, and the user it logs on as on the server machine"
cat >>"$ODBCINI" <<INI
[demo_bridge]
Driver = Quillmar ODBC
SERVERPORT = 127.0.0.1:$port
TARGETDSN = demo_sqlite
LOGONUSER = qmtest1
LOGONAUTH = secret1
INI
sed -n '/^\[demo_bridge\]/,$p' "$ODBCINI" | sed 's/^\(LOGONAUTH = \).*/\1xxxx/; s/^/    /'

echo "--- isql -v demo_bridge, the query of step 1"
out=$(echo "SELECT id, name, population FROM city ORDER BY id" | isql -b -v demo_bridge 2>&1) || true
echo "$out"

kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
trap - EXIT
echo "--- the server stopped; its audit trail:"
sed 's/^/    /' /tmp/qmkiv_access.log 2>/dev/null || echo "    (none)"

if grep -q "Lisbon" <<<"$out"; then
  echo "--- the rows above came through the bridge"
else
  echo "--- the query did not come through the bridge (see above)"
  exit 1
fi
