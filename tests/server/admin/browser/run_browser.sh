#!/usr/bin/env bash
# The administration pages in headless Chromium, inside the sandbox
# (tests/tools/sandbox.sh --users): starts `qmkivserver standalone` with the
# HTTP process (http_fixture.sh), lays what the pages are to show, and runs
# browser_run.py over the table of page steps (page_steps.py), which saves a
# screenshot per page in SHOTS-DIR.
#
# usage: run_browser.sh SHOTS-DIR   (QM_BINARY_DIR set)
# Exit 77 (skipped) without Chromium, chromedriver or Selenium, the reason
# printed.
# The run is bounded: browser_run.py ends itself after BROWSER_BOUND
# seconds, `timeout` kills it soon after, and whatever it started (Chromium,
# chromedriver) is killed when this script ends.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
shots=${1:?usage: run_browser.sh SHOTS-DIR}
BROWSER_BOUND=${BROWSER_BOUND:-180}
# Debian's python3-selenium is the system interpreter's, not another one's
# that PATH may name first.
python=/usr/bin/python3

for need in chromium:chromium chromedriver:chromium-driver; do
  command -v "${need%%:*}" >/dev/null ||
    { echo "SKIP: no ${need%%:*} (Debian package ${need#*:})"; exit 77; }
done
"$python" -c 'import selenium' 2>/dev/null ||
  { echo "SKIP: no Selenium for $python (Debian package python3-selenium)"; exit 77; }

. "$here/../http_fixture.sh"

browser_pid=
# Ends the browser run's process group, then anything of Chromium or
# chromedriver still alive (the sandbox's own PID namespace holds only what
# this test started), then the server.
stop_all() {
  if [[ -n $browser_pid ]]; then
    kill -KILL -- "-$browser_pid" 2>/dev/null
    wait "$browser_pid" 2>/dev/null
  fi
  local dir exe
  for dir in /proc/[0-9]*; do
    exe=$(readlink "$dir/exe" 2>/dev/null) || continue
    case $exe in */chromium | */chromedriver | */chrome_crashpad_handler) kill -KILL "${dir#/proc/}" 2>/dev/null ;; esac
  done
  http_stop
}
trap stop_all EXIT

# A client logged on as qmtest1 asks the listener for the data source whose
# name is markup: the connect fails (no such data source), and the name is
# counted in the statistics block that index.html shows.
seed_dsn_name() {
  local out
  out=$(STEP_CLIENT_PASSWORD=secret1 STEP_CLIENT_RETRY=50 "$QM_BINARY_DIR/tests/client/step_client" \
    127.0.0.1 "$LISTEN_PORT" server-attr 2 logon qmtest1 alloc-env odbc-version 3 alloc-dbc \
    driver-connect 'DSN=<script>alert(1)</script>' free-dbc free-env)
  if [[ $out != *"logon qmtest1 result=0"* || $out != *"driver-connect result="* ]]; then
    echo "the step client did not connect logged on:" >&2
    printf '%s\n' "$out" >&2
    return 1
  fi
}

# The data source that the browsing steps browse: a SQLite source of the
# system data sources (the ODBC files of a directory of the sandbox's /tmp,
# which the server inherits), its table people holding also a value of
# markup (PEOPLE_MARKUP of page_steps.py).
browse_dir=/tmp/qmbrowse
lay_browse_source() {
  . "$here/../people_source.sh"
  rm -rf "$browse_dir"
  mkdir -p "$browse_dir"
  people_db "$browse_dir/people.sqlite" \
    "UPDATE people SET note = '<img src=x onerror=alert(3)>' WHERE id = 4;" || return 1
  printf '[SQLite3]\nDriver = /usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n' >"$browse_dir/odbcinst.ini"
  printf '[qm_browse]\nDriver = SQLite3\nDatabase = %s\n' "$browse_dir/people.sqlite" >"$browse_dir/odbc.ini"
  : >"$browse_dir/user.ini"
  export ODBCSYSINI=$browse_dir ODBCINI=$browse_dir/user.ini
}

# The listener's audit trail as clients write it (AuditODBCAccess is in
# the Flags): the step clients' connections, one of them to a data source
# whose name is markup (TRAIL_MARKUP of page_steps.py) that a rule of the
# access list refuses, so that the name lands in a REFUSED_BY_DSN_RULE
# line. Beside it a dated file of three pages (numbered lines of 100 bytes,
# TRAIL_LINES of page_steps.py) ending with the refused line.
trail_markup='<svg/onload=alert(2)>'
trail_rule="DSNACL1=$trail_markup,,127.0.0.0/255.0.0.0"
seed_trail() {
  local out trail=$HTTP_LOG_DIR/qmkiv_access.log i
  out=$(STEP_CLIENT_PASSWORD=secret1 STEP_CLIENT_RETRY=50 "$QM_BINARY_DIR/tests/client/step_client" \
    127.0.0.1 "$LISTEN_PORT" server-attr 2 logon qmtest1 alloc-env odbc-version 3 alloc-dbc \
    driver-connect "DSN=$trail_markup" free-dbc free-env)
  for ((i = 0; i < 50; i++)); do
    grep -qF "REFUSED_BY_DSN_RULE $trail_markup(" "$trail" 2>/dev/null && break
    sleep 0.1
  done
  if ! grep -qF "REFUSED_BY_DSN_RULE $trail_markup(" "$trail" 2>/dev/null; then
    echo "the refused data source is not in the trail:" >&2
    printf '%s\n' "$out" >&2
    cat "$trail" >&2 2>/dev/null
    return 1
  fi
  for ((i = 0; i < 400; i++)); do
    printf 'Fri, 15 Mar 2024 10:%02d:00 CET CONNECT 192.0.2.%d(line_%05d)%40s\n' $((i % 60)) $((i % 250)) "$i" ''
  done | cut -c 1-99 >"$HTTP_LOG_DIR/qmkiv_access_15_03_2024.log"
  grep -F "$trail_markup" "$trail" >>"$HTTP_LOG_DIR/qmkiv_access_15_03_2024.log"
  # The graph program of the audit page's graph links, in Path.
  cp "$QM_BINARY_DIR/bin/server/kiv_plot" /usr/local/quillmar/kiv/server/kiv_plot
}

lay_browse_source || exit 2
# AllowDBBrowse and AllowDSNBrowse besides the fixture's Flags.
http_start HTTPAdmin=qmtest1 Flags=0xA046 DSNACL=1 "$trail_rule" || exit 2
seed_dsn_name || exit 2
seed_trail || exit 2

mkdir -p "$shots"
# Chromium keeps caches, crash reports and settings under HOME: a home of
# the sandbox's own /tmp, gone with it.
browser_home=$(mktemp -d /tmp/qm-browser-home.XXXXXX)
export HOME=$browser_home XDG_CONFIG_HOME=$browser_home/.config XDG_CACHE_HOME=$browser_home/.cache
# A process group of its own, so that Chromium's processes go with it.
setsid timeout -k 5 $((BROWSER_BOUND + 15)) "$python" -B "$here/browser_run.py" \
  --url "$HTTP_URL" --shots "$shots" --user qmtest1 --password secret1 --bound "$BROWSER_BOUND" &
browser_pid=$!
wait "$browser_pid"
rc=$?
browser_pid_done=$browser_pid
browser_pid=
kill -KILL -- "-$browser_pid_done" 2>/dev/null
if ((rc == 124 || rc == 137)); then
  echo "FAIL: the browser run was killed after $((BROWSER_BOUND + 15)) s"
  rc=1
fi
exit "$rc"
