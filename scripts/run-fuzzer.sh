#!/usr/bin/env bash
# Short bounded fuzzing run: copies the seed corpus into a scratch corpus and
# fuzzes for the given number of seconds. Longer runs: call the fuzzer binary
# directly, e.g.  build-fuzz/tests/fuzz/NAME -max_total_time=3600 CORPUSDIR
set -euo pipefail
bin=$1 seeds=$2 work=$3 secs=$4
rm -rf "$work" && mkdir -p "$work"
cp -r "$seeds"/. "$work"/ 2>/dev/null || true
exec "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work"
