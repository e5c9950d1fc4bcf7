#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need, skipping
# those already present. Safe to run again; needs root (or sudo) only when something
# is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libcurl4-openssl-dev libjsoncpp-dev libssl-dev libsodium-dev libsystemd-dev openssl curl minisign
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev
  valgrind
  clang libclang-rt-14-dev clang-format clang-tidy
  faketime iproute2 util-linux prometheus-node-exporter
  dpkg-dev lintian zip unzip
)
if [ "${BRIMLOCK_WINDOWS:-1}" = 1 ]; then
  packages+=(g++-mingw-w64-x86-64 wine64 wixl autoconf automake libtool osslsigncode)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -gt 0 ] || exit 0

# Another apt or dpkg run (a fresh cloud image often starts one at boot) holds the
# package locks; apt-get would give up at once. So setup waits, bounded, for them.
package_locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)
lock_wait=${BRIMLOCK_LOCK_WAIT:-600}
lock_deadline=$((SECONDS + lock_wait))

# Prints the pid of the process holding a lock on the file (apt and dpkg take
# fcntl locks, listed in /proc/locks by inode); fails when none does.
lock_holder() {
  local file=$1 inode pid fd
  inode=$(stat -c %i "$file" 2>/dev/null) || return 1
  # Holders only: a waiting request is listed with "->" after the number.
  for pid in $(awk -v inode="$inode" '$2 != "->" && $6 ~ (":" inode "$") { print $5 }' /proc/locks); do
    if [ "$pid" -le 0 ] || [ ! -r "/proc/$pid/fd" ]; then
      echo "$pid"  # an open-file lock or another user's process: the inode must do
      return 0
    fi
    for fd in "/proc/$pid/fd"/*; do
      if [ "$(readlink "$fd" 2>/dev/null)" = "$file" ]; then
        echo "$pid"
        return 0
      fi
    done
  done
  return 1
}

# Waits until no package lock is held, at most until the deadline, saying what it
# waits for; fails when a lock is still held then.
wait_for_package_locks() {
  local lock pid held shown=""
  while :; do
    held=""
    for lock in "${package_locks[@]}"; do
      if pid=$(lock_holder "$lock"); then
        held=$lock
        break
      fi
    done
    [ -n "$held" ] || return 0
    if [ "$held $pid" != "$shown" ]; then
      if [ "$pid" -gt 0 ] && [ -r "/proc/$pid/comm" ]; then
        echo "setup: waiting for $held, held by process $pid ($(cat "/proc/$pid/comm" 2>/dev/null)), at most ${lock_wait} s in all"
      else
        echo "setup: waiting for $held, held by another process, at most ${lock_wait} s in all"
      fi
      shown="$held $pid"
    fi
    if [ "$SECONDS" -ge "$lock_deadline" ]; then
      echo "setup: $held is still held after ${lock_wait} s; trying anyway"
      return 1
    fi
    sleep 2
  done
}

# Runs an apt-get command once the locks are free; when it still finds a lock taken
# (another run started in between), waits and runs it again, until the deadline.
apt_get() {
  local output status
  output=$(mktemp)
  while :; do
    wait_for_package_locks || true
    status=0
    $SUDO apt-get -o DPkg::Lock::Timeout=$((lock_deadline > SECONDS ? lock_deadline - SECONDS : 0)) "$@" \
      2>"$output" || status=$?
    cat "$output" >&2
    if [ "$status" -ne 0 ] && [ "$SECONDS" -lt "$lock_deadline" ] &&
      grep -qE 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock' "$output"; then
      continue
    fi
    rm -f "$output"
    return "$status"
  done
}

echo "setup: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
