#!/usr/bin/env bash
# Stops the private PostgreSQL cluster made by pg-setup.sh and removes DIR.
# usage: pg-cleanup.sh DIR
set -uo pipefail
dir=${1:?usage: pg-cleanup.sh DIR}
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
if [[ -f $dir/data/postmaster.pid && -x $bin/pg_ctl ]]; then
  runuser -u postgres -- "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null \
    || runuser -u postgres -- "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null
fi
rm -rf "$dir"
