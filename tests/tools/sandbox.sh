#!/usr/bin/env bash
# Runs one command in a private sandbox, so tests that use the system's fixed
# paths (/tmp markers and dumps, /usr/local/quillmar/..., the shared-memory key
# file, ports) never touch the host's copies and never collide with each other:
#
#   - new mount, IPC, network and PID namespaces (unshare), loopback up;
#   - a fresh tmpfs on /tmp and on /usr/local;
#   - with --users: private copies of /etc/passwd, group and shadow holding
#     throwaway users (see below), bind-mounted over the real ones.
#
# Directories under /tmp that the command needs (the source and build trees
# when a checkout lives there, the current directory) are mounted back at the
# same path. Nothing is left behind: every mount dies with the namespace.
#
# usage: sandbox.sh [--users] [--] command [args...]
#
# Throwaway users (with --users): qmtest1 (uid 61001, password "secret1"),
# qmtest2 (uid 61002, password "secret2"), both in group qmtest (gid 61000).
# Run a step as one of them with:  setpriv --reuid=61001 --regid=61000 --init-groups CMD
set -euo pipefail

if [[ ${QM_SANDBOX_INNER:-} != 1 ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "sandbox.sh: needs root (private namespaces and mounts)" >&2
    exit 77
  fi
  export QM_SANDBOX_INNER=1
  exec unshare --mount --ipc --net --pid --fork --mount-proc --propagation private "$0" "$@"
fi
unset QM_SANDBOX_INNER

users=0
while (($#)); do
  case $1 in
    --users) users=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
(($#)) || { echo "usage: sandbox.sh [--users] [--] command [args...]" >&2; exit 2; }

here=$(cd "$(dirname "$0")/../.." && pwd)
keep=("$here" "$PWD")
[[ -n ${QM_SOURCE_DIR:-} ]] && keep+=("$QM_SOURCE_DIR")
[[ -n ${QM_BINARY_DIR:-} ]] && keep+=("$QM_BINARY_DIR")
[[ -n ${QM_SANDBOX_KEEP:-} ]] && IFS=: read -r -a extra <<<"$QM_SANDBOX_KEEP" && keep+=("${extra[@]}")

# Hold open every kept directory that a new tmpfs would hide, then mount it
# back through its descriptor.
declare -A held=()
fd=20
for d in "${keep[@]}"; do
  d=$(realpath -m "$d")
  case $d in /tmp/*|/usr/local/*) ;; *) continue ;; esac
  [[ -d $d && -z ${held[$d]:-} ]] || continue
  eval "exec $fd<\"\$d\""
  held[$d]=$fd
  fd=$((fd + 1))
done

mount -t tmpfs -o mode=1777 qm-sandbox-tmp /tmp
mount -t tmpfs -o mode=0755 qm-sandbox-usrlocal /usr/local
for d in "${!held[@]}"; do
  mkdir -p "$d"
  mount --no-canonicalize --bind "/proc/self/fd/${held[$d]}" "$d"
done
for f in "${held[@]}"; do eval "exec $f<&-"; done

ip link set lo up

if ((users)); then
  . "$(dirname "$0")/test-users.sh"
  etc=/tmp/.qm-sandbox-etc
  mkdir -p -m 0700 "$etc"
  cp /etc/passwd /etc/group "$etc"/
  cp /etc/shadow "$etc"/ 2>/dev/null || : >"$etc"/shadow
  # The group may already be known under its number (the test cluster's
  # files carry it); the sandbox's copy names it.
  grep -v ":x:$qm_test_gid:" "$etc"/group >"$etc"/group.new && mv "$etc"/group.new "$etc"/group
  echo "$qm_test_group:x:$qm_test_gid:" >>"$etc"/group
  for n in 1 2; do
    eval "user=\$qm_test_user$n uid=\$qm_test_uid$n password=\$qm_test_password$n"
    hash=$(openssl passwd -6 "$password")
    echo "$user:x:$uid:$qm_test_gid:test user $n:/tmp/home/$user:/bin/sh" >>"$etc"/passwd
    echo "$user:$hash:19000:0:99999:7:::" >>"$etc"/shadow
    mkdir -p "/tmp/home/$user"
    chown "$uid:$qm_test_gid" "/tmp/home/$user"
  done
  chmod 0644 "$etc"/passwd "$etc"/group
  chmod 0640 "$etc"/shadow
  for f in passwd group shadow; do mount --bind "$etc/$f" "/etc/$f"; done
fi

exec "$@"
