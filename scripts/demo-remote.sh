#!/usr/bin/env bash
# The remote half of ./demo.sh, run inside tests/tools/sandbox.sh --users so
# that the server's fixed paths (/usr/local/quillmar/..., /tmp) and its port
# are private and nothing is left on the machine. Starts qmkivserver on
# loopback, talks to it as a client would, and stops it.
#
# usage: demo-remote.sh BUILD-DIR
set -euo pipefail
build=$1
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
