#!/usr/bin/env bash
# The administration pages in headless Chromium, inside the sandbox
# (tests/tools/sandbox.sh --users): starts `qmkivserver standalone` with the
# HTTP process (http_fixture.sh), lays what the pages are to show, and runs
# browser_run.py over the table of page steps (page_steps.py), which saves a
# screenshot per page in SHOTS-DIR.
#
# usage: run_browser.sh SHOTS-DIR   (QM_BINARY_DIR set)
# Exit 77 (skipped) without Chromium, chromedriver or Selenium, the reason
# printed, and when no check failed but steps wait for pages not built yet
# (their handlers still stubs of bin/server/admin/uri_pending.cpp).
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

http_start HTTPAdmin=qmtest1 || exit 2
seed_dsn_name || exit 2

mkdir -p "$shots"
# Chromium keeps caches, crash reports and settings under HOME: a home of
# the sandbox's own /tmp, gone with it.
browser_home=$(mktemp -d /tmp/qm-browser-home.XXXXXX)
export HOME=$browser_home XDG_CONFIG_HOME=$browser_home/.config XDG_CACHE_HOME=$browser_home/.cache
# A process group of its own, so that Chromium's processes go with it.
setsid timeout -k 5 $((BROWSER_BOUND + 15)) "$python" -B "$here/browser_run.py" \
  --url "$HTTP_URL" --shots "$shots" --user qmtest1 --password secret1 --bound "$BROWSER_BOUND" \
  --pending "${QM_SOURCE_DIR:-$here/../../../..}/bin/server/admin/uri_pending.cpp" &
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
