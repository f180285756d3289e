#!/usr/bin/env bash
# Stops the private PostgreSQL cluster made by pg-setup.sh and removes DIR.
# A DIR that is not root's own directory (a link, or one another user made
# under the shared /var/tmp) is left alone and fails the run.
# usage: pg-cleanup.sh DIR
set -uo pipefail
dir=${1:?usage: pg-cleanup.sh DIR}
[[ -e $dir || -L $dir ]] || exit 0
if [[ -L $dir || ! -d $dir || $(stat -c %u "$dir") != 0 ]]; then
  echo "pg-cleanup.sh: $dir is not root's own directory; not touched" >&2
  exit 1
fi
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
if [[ -f $dir/data/postmaster.pid && -x $bin/pg_ctl ]]; then
  runuser -u postgres -- "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null \
    || runuser -u postgres -- "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null
fi
# A postmaster whose pid file is gone (killed half-way through start-up)
# still holds the data directory: none of the fixture's may outlive it.
pkill -KILL -u postgres -f -- "-D $dir/data" 2>/dev/null
rm -rf "$dir"
