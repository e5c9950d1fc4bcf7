#!/usr/bin/env bash
# Runs inside a private mount namespace that package_test.sh makes to stand for a
# host where the package is installed by other means: /var/lib (dpkg's database,
# the compiled journal catalog), /usr/lib, /usr/share and /usr/sbin are overlays,
# /opt, /etc/systemd and /run empty tmpfs (so systemd
# does not run and the package leaves its service alone), and DEB is installed.
# Then COMMAND runs; it must succeed and leave that install as it was.
#
#   beside_install.sh SCRATCH DEB COMMAND...
set -euo pipefail

scratch=$1
deb=$2
shift 2

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

layers="$scratch/host-layers"
mkdir -p "$layers"
mount -t tmpfs brimlock-host "$layers"
for dir in /var/lib /usr/share /usr/sbin /usr/lib; do
  name=$(echo "$dir" | tr / _)
  mkdir -p "$layers/$name.upper" "$layers/$name.work"
  mount -t overlay brimlock-host -o "lowerdir=$dir,upperdir=$layers/$name.upper,workdir=$layers/$name.work" "$dir"
done
for dir in /opt /etc/systemd /run; do mount -t tmpfs brimlock-host "$dir"; done

dpkg --log="$scratch/host-dpkg.log" -i "$deb" </dev/null >"$scratch/host-dpkg.out" 2>&1 ||
  fail "the host's install: $(cat "$scratch/host-dpkg.out")"
record() { dpkg-query -W -f='${db:Status-Abbrev} ${Version}' brimlock-agent; }
fingerprint() { (cd /opt/brimlock && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum); }
installed=$(record)
files=$(fingerprint)

"$@"

[ "$(record)" = "$installed" ] || fail "the host's record was '$installed' and is '$(record)'"
[ "$(fingerprint)" = "$files" ] || fail "the host's /opt/brimlock changed"
