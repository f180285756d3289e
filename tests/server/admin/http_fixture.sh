# The HTTP administration process end to end, for scripts that run inside the
# sandbox (tests/tools/sandbox.sh --users): lays the installation (settings
# file, log directory), starts `qmkivserver standalone` with HTTP_Server on,
# and gives the clients and the table runner that the rows files use.
#
# Sourced, not run. Needs QM_BINARY_DIR (the build tree). A rows file is a
# bash file that calls `row` once per row (and `http_start` first when it
# needs settings of its own); see http_rows/*.rows and run_http_rows.sh.
#
#   http_start [SETTING=value ...]   (re)start the server; settings lines are
#                                    added to the defaults below (a Flags
#                                    line replaces the default Flags)
#   http_stop                        stop it
#   http_pid                         the HTTP process's pid
#   get PATH [curl options ...]      one request by curl; prints the answer
#   raw_file FILE                    the bytes of FILE in one write on one
#                                    connection; prints the answer
#   raw_text TEXT                    the bytes of TEXT (printf %b escapes)
#   head_of SIZE [PATH]              a GET head of exactly SIZE bytes in a file
#   with_body TEXT COMMAND ...       COMMAND, whose answer's body must be TEXT
#   with_line LINE COMMAND ...       COMMAND, whose answer must hold LINE
#   row NAME STATUS COMMAND ...      one table row: COMMAND prints an answer
#                                    (STATUS "-": none) and fails by itself
#                                    when a check of its own fails
#   fail TEXT                        says why a check failed (returns 1)

HTTP_PORT=8890
LISTEN_PORT=9470
HTTP_LOG_DIR=/tmp/qmhttp
HTTP_ERR=$HTTP_LOG_DIR/qmkivhttp.err
HTTP_DEBUG_LOG=$HTTP_LOG_DIR/qmkivhttp.log
HTTP_URL=http://127.0.0.1:$HTTP_PORT
# A documentation address (RFC 5737) of a device of the sandbox's own
# network namespace: a client that is not this machine's loopback.
REMOTE_ADDRESS=192.0.2.10
SETTINGS_FILE=/usr/local/quillmar/kiv/server/qmkivserver.ini
rows_failed=0
rows_run=0
server_pid=
mkdir -p "$HTTP_LOG_DIR"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

fail() {
  echo "    $*" >&2
  return 1
}

# True once something listens on the TCP port (read from /proc, so that the
# check makes no connection the one-request server would have to serve).
listening() {
  local hex
  hex=$(printf ':%04X' "$1")
  awk -v p="$hex" 'substr($2, length($2) - 4) == p && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp
}

remote_device() {
  ip link show qmremote0 >/dev/null 2>&1 && return
  ip link add qmremote0 type bridge
  ip addr add "$REMOTE_ADDRESS/24" dev qmremote0
  ip link set qmremote0 up
}

# The HTTP process ends at once on SIGTERM; the listener, which these tests
# do not use, may still be in its five-second check of that process and is
# killed rather than waited for.
http_stop() {
  [[ -n $server_pid ]] || return 0
  local pid
  pid=$(http_pid)
  [[ -n $pid ]] && kill -TERM "$pid" 2>/dev/null
  kill -KILL "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
  local i
  for ((i = 0; i < 100; i++)); do
    listening "$HTTP_PORT" || return 0
    sleep 0.05
  done
}

http_start() {
  http_stop
  mkdir -p /usr/local/quillmar/kiv/server "$HTTP_LOG_DIR"
  # The pages' files as the build laid them (templates, includes, style
  # sheet, images), fresh at each start.
  rm -rf /usr/local/quillmar/kiv/server/templates
  cp -r "$QM_BINARY_DIR/bin/server/templates" /usr/local/quillmar/kiv/server/templates
  # The first value of a key is the one read: a Flags line given replaces
  # the default's.
  local flags=Flags=0x8046 line
  for line in "$@"; do [[ $line == Flags=* ]] && flags=$line; done
  {
    echo "{Settings}"
    echo "$flags"
    echo "Port=$LISTEN_PORT"
    echo "HTTPPort=$HTTP_PORT"
    echo "LogDir=$HTTP_LOG_DIR"
    for line in "$@"; do [[ $line == Flags=* ]] || echo "$line"; done
  } >"$SETTINGS_FILE"
  rm -f "$HTTP_ERR"
  remote_device
  "$QM_BINARY_DIR/bin/server/qmkivserver" standalone >"$HTTP_LOG_DIR/server.out" 2>"$HTTP_LOG_DIR/server.err" &
  server_pid=$!
  local i
  for ((i = 0; i < 200; i++)); do
    listening "$HTTP_PORT" && return 0
    sleep 0.05
  done
  echo "qmkivserver standalone did not listen on $HTTP_PORT:" >&2
  cat "$HTTP_LOG_DIR/server.err" "$HTTP_ERR" >&2 2>/dev/null || true
  return 1
}

http_pid() {
  local child
  for child in $(cat "/proc/$server_pid/task/$server_pid/children" 2>/dev/null); do
    [[ $(cat "/proc/$child/cmdline" 2>/dev/null | tr '\0' ' ') == *qmkivserver* ]] && { echo "$child"; return; }
  done
}

get() {
  local path=$1
  shift
  curl -sS -i --noproxy '*' --max-time 15 "$@" "$HTTP_URL$path"
}

# The bytes of the file in one write on one connection; everything that
# comes back until the server closes (at most 15 s).
raw_file() {
  local file=$1 fd
  exec {fd}<>"/dev/tcp/127.0.0.1/$HTTP_PORT" || return 1
  cat "$file" >&"$fd" || true
  timeout 15 cat <&"$fd" || true
  exec {fd}>&-
}

raw_text() {
  local file=$HTTP_LOG_DIR/raw_text
  printf '%b' "$1" >"$file"
  raw_file "$file"
}

# A GET head of exactly size bytes (padded with one header field).
head_of() {
  local size=$1 path=${2:-/internal.html}
  local file=$HTTP_LOG_DIR/head_$size
  local start="GET $path HTTP/1.1"$'\r\n'"Host: 127.0.0.1"$'\r\n'"X-Pad: "
  local end=$'\r\n\r\n'
  local pad=$((size - ${#start} - ${#end}))
  { printf '%s' "$start"; head -c "$pad" /dev/zero | tr '\0' a; printf '%s' "$end"; } >"$file"
  echo "$file"
}

with_body() {
  local want=$1 out rc
  shift
  out=$("$@")
  rc=$?
  printf '%s\n' "$out"
  local body=${out#*$'\n\n'}
  [[ $out == *$'\n\n'* ]] || body=
  [[ $body == "$want" ]] || { fail "body: '${body:0:300}', wanted '$want'"; return 1; }
  return $rc
}

with_line() {
  local want=$1 out rc
  shift
  out=$("$@")
  rc=$?
  printf '%s\n' "$out"
  grep -qxF -- "$want" <<<"$out" || { fail "no line '$want' in the answer"; return 1; }
  return $rc
}

# The status of an answer: "-" for none.
status_of() {
  local first
  first=$(head -n 1 "$1")
  [[ -z $first ]] && { echo -; return; }
  first=${first#HTTP/1.1 }
  echo "${first%% *}"
}

# What every answer of ours must be: header lines ended by a bare line feed,
# no Content-Length.
check_answer_form() {
  local answer=$1
  [[ -s $answer ]] || return 0
  if awk '/^$/ { exit } /\r$/ { bad = 1 } END { exit !bad }' "$answer"; then
    fail "a header line ends with a carriage return"
    return 1
  fi
  if awk '/^$/ { exit } tolower($0) ~ /^content-length:/ { bad = 1 } END { exit !bad }' "$answer"; then
    fail "the answer carries a Content-Length"
    return 1
  fi
}

row() {
  local name=$1 want=$2
  shift 2
  local answer=$HTTP_LOG_DIR/answer
  rows_run=$((rows_run + 1))
  local ok=1 got
  if ! "$@" >"$answer" 2>"$HTTP_LOG_DIR/row.err"; then
    ok=0
  fi
  got=$(status_of "$answer")
  [[ $got == "$want" ]] || ok=0
  check_answer_form "$answer" 2>>"$HTTP_LOG_DIR/row.err" || ok=0
  if ((ok)); then
    echo "ok   $name"
  else
    rows_failed=$((rows_failed + 1))
    echo "FAIL $name"
    echo "    command: $*"
    echo "    expected status $want, got $got"
    sed 's/^/    /' "$HTTP_LOG_DIR/row.err"
    head -c 2000 "$answer" | sed 's/^/    | /'
    echo
  fi
}
