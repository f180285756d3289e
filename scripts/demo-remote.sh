#!/usr/bin/env bash
# The remote half of ./demo.sh, run inside tests/tools/sandbox.sh --users so
# that the server's fixed paths (/usr/local/quillmar/..., /tmp) and its port
# are private and nothing is left on the machine. Starts qmkivserver on
# loopback, talks to it as a client would, and stops it.
#
# usage: demo-remote.sh BUILD-DIR DEMO-DIR
set -euo pipefail
build=$1
work=$2
server=$build/bin/server/qmkivserver
client=$build/tests/client/step_client
port=8888

mkdir -p /usr/local/quillmar/kiv/server
# Flags 0x8046: MultiProcess, HTTP off, AuditODBCAccess (the audit trail shows
# the connection), AllowDSNBrowse.
printf '{Settings}\nFlags = 0x8046\nLogDir = /tmp\nTimeout = 60\n' \
  >/usr/local/quillmar/kiv/server/qmkivserver.ini

echo "--- qmkivserver tcpip_listen $port (serves one connection)"
"$server" tcpip_listen "$port" &
pid=$!

echo "--- a client connects, negotiates, asks for the server's version and name,"
echo "    logs on as the throwaway user qmtest1 and allocates a remote environment"
STEP_CLIENT_RETRY=50 STEP_CLIENT_PASSWORD=secret1 \
  "$client" 127.0.0.1 "$port" server-info 1 server-info 2 server-attr 2 logon qmtest1 alloc-env

status=0
wait "$pid" || status=$?
echo "--- the serving process ended with status $status (0: the client left normally)"
echo "--- audit trail:"
cat /tmp/qmkiv_access.log

if [[ ! -f $build/lib/libqmkivclient.so ]]; then
  echo
  echo "=== step 3: not available yet"
  echo "The client ODBC driver (libqmkivclient.so) is not built yet. Furthest working"
  echo "step: the server above, which logs the user on and allocates remote handles."
  exit 0
fi

echo
echo "=== step 3: isql through the client driver, connected through qmkivserver"
# The driver and a bridge data source beside the local one: the server's
# address, the data source it serves, and the user it logs on as.
printf '[Quillmar ODBC]\nDriver = %s\n' "$build/lib/libqmkivclient.so" >>"$work/odbcinst.ini"
printf '[demo_bridge]\nDriver = Quillmar ODBC\nSERVERPORT = 127.0.0.1:%s\nTARGETDSN = demo_sqlite\nLOGONUSER = qmtest1\nLOGONAUTH = secret1\n' \
  "$port" >>"$work/odbc.ini"
# Flags 0x8004: MultiProcess, HTTP off, AllowDSNBrowse.
printf '{Settings}\nFlags = 0x8004\nLogDir = /tmp\nTimeout = 60\n' \
  >/usr/local/quillmar/kiv/server/qmkivserver.ini
"$server" standalone "$port" 2>/dev/null &
pid=$!
for _ in $(seq 50); do
  ss -ltn 2>/dev/null | grep -q ":$port " && break
  sleep 0.1
done
echo "--- isql -v demo_bridge, the query of step 1"
out=$(echo "SELECT id, name, population FROM city ORDER BY id" | isql -b -v demo_bridge 2>&1) || true
echo "$out"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
if grep -q "Lisbon" <<<"$out"; then
  echo "--- the rows above came through the bridge"
elif ! grep -q "Could not SQLConnect" <<<"$out"; then
  echo
  echo "isql connected through the bridge (the client driver logged on to qmkivserver,"
  echo "which connected to demo_sqlite). Furthest working step: the connection; the"
  echo "statement calls of the client driver are not built yet, so the query stops"
  echo "at SQLPrepare."
else
  echo "--- isql could not connect through the bridge (see above)"
  exit 1
fi
