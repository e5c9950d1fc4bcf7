#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need, skipping
# those already present. Safe to run again; needs root (or sudo) only when something
# is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libcurl4-openssl-dev libjsoncpp-dev libssl-dev openssl curl
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev
  valgrind
  clang libclang-rt-14-dev
  faketime iproute2 util-linux
  dpkg-dev lintian zip unzip
)
if [ "${BRIMLOCK_WINDOWS:-1}" = 1 ]; then
  packages+=(g++-mingw-w64-x86-64 wine64)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
