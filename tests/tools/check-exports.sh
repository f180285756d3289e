#!/usr/bin/env bash
# Fails when a shared library of ours exports a symbol that libc also exports,
# by its raw or its demangled (C++) base name. Our libraries live inside other
# people's processes, where such a name would interpose on the application's
# own calls.
#
# usage: check-exports.sh LIBRARY [ALLOWED-REGEX]
#   ALLOWED-REGEX: raw names that are meant to be exported under a standard
#   name (the client driver's SQL entry points).
set -euo pipefail
lib=$1 allowed=${2:-'^$'}
libc=$(ldconfig -p | awk '/libc\.so\.6 .*x86-64/{print $NF; exit}')
[[ -n $libc ]] || libc=/lib/x86_64-linux-gnu/libc.so.6

nm -D --defined-only "$libc" | awk '{print $NF}' | sed 's/@.*//' | sort -u >"${TMPDIR:-/tmp}/libc.$$"
trap 'rm -f "${TMPDIR:-/tmp}/libc.$$"' EXIT

bad=0
while read -r raw; do
  [[ $raw =~ $allowed ]] && continue
  base=$(c++filt "$raw" | sed 's/(.*//; s/.*:://')
  if grep -qxF -e "$raw" -e "$base" "${TMPDIR:-/tmp}/libc.$$"; then
    echo "exports a libc name: $raw ($base)"
    bad=1
  fi
done < <(nm -D --defined-only "$lib" | awk '$2 != "A" {print $NF}' | sed 's/@.*//')

count=$(nm -D --defined-only "$lib" | awk '$2 != "A"' | wc -l)
echo "$lib: $count exported symbols checked"
exit $bad
