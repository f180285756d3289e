#!/usr/bin/env bash
# Installs with apt-get whatever the build and the tests need and the machine
# lacks. Does nothing (and needs no network) when everything is present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev
  unixodbc unixodbc-dev odbcinst
  liblzo2-dev libcrypt-dev
  libgd-dev
  libpng-dev
  libsqliteodbc sqlite3
  postgresql odbc-postgresql
  clang libclang-rt-dev
  util-linux iproute2 openssl
  locales
  python3-pyodbc libdbd-odbc-perl php-cli php-odbc
  chromium chromium-driver python3-selenium fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "error: missing packages and not root; run as root or install them: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
