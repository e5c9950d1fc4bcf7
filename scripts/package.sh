#!/usr/bin/env bash
# Builds the Debian package of the agent: a Release build of pvBrimlock with the
# distribution's hardening flags, stripped, laid out under /opt/brimlock, with the
# dependencies that dpkg-shlibdeps finds for its shared libraries. Leaves
# build/package/brimlock-agent_<version>_<arch>.deb and checks it with lintian
# (errors fail the script).
#
#   bash scripts/package.sh [--version V] [--out DIR] [--no-lintian]
#   bash scripts/package.sh --binary FILE [--version V] [--out DIR] [--no-lintian]
#
# The package's version is always its program's, as `pvBrimlock version` prints it:
# dpkg's record, the file name and the copy an update keeps for a rollback all go by
# it. A build names the version given (by default the one in the top-level
# CMakeLists.txt). --binary packages an existing pvBrimlock instead of building one
# (the tests do, to be quick): the package takes that program's version, and a
# --version that differs is refused.
set -euo pipefail
umask 022
root=$(cd "$(dirname "$0")/.." && pwd)
packaging="$root/packaging"

version=""
binary=""
out="$root/build/package"
run_lintian=1
while [ $# -gt 0 ]; do
  case "$1" in
    --binary) binary=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --no-lintian) run_lintian=0; shift ;;
    *) echo "usage: $0 [--binary FILE] [--version V] [--out DIR] [--no-lintian]" >&2; exit 2 ;;
  esac
done

# The version FILE names. It runs from a folder of its own whose settings name a
# closed loopback port, so that a program that took the word for a run of the agent
# would contact nothing beyond this machine, and within a bound.
program_version() {
  local place
  place=$(mktemp -d)
  mkdir "$place/etc"
  cp "$1" "$place/pvBrimlock"
  printf '[All]\nmetadataHost=127.0.0.1:0\nurl=http://127.0.0.1:0/\ntimeout=5\n' >"$place/etc/base.conf"
  timeout 60 "$place/pvBrimlock" version </dev/null 2>/dev/null | sed -n '1s/^pvBrimlock \(.\{1,\}\)$/\1/p' || true
  rm -rf "$place"
}

if [ -n "$binary" ]; then
  [ -f "$binary" ] || { echo "package: no program $binary" >&2; exit 1; }
  named=$(program_version "$binary")
  if [ -z "$named" ]; then
    echo "package: $binary does not name its version (pvBrimlock version)" >&2
    exit 1
  fi
  if [ -n "$version" ] && [ "$version" != "$named" ]; then
    echo "package: $binary is version $named, not $version; a package names the version of its program" >&2
    exit 1
  fi
  version=$named
fi
[ -n "$version" ] || version=$(sed -n 's/^project(brimlock VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
if [ -z "$version" ]; then
  echo "package: no version found in CMakeLists.txt" >&2
  exit 1
fi
# A Debian version without epoch or revision: the package is the program's own.
if ! [[ "$version" =~ ^[0-9][A-Za-z0-9.+~]*$ ]]; then
  echo "package: version '$version' is not digits, letters and . + ~ beginning with a digit" >&2
  exit 1
fi

if [ -z "$binary" ]; then
  build="$root/build/package-release"
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cppflags=$(dpkg-buildflags --get CPPFLAGS)
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBRIMLOCK_VERSION="$version" \
    -DBRIMLOCK_TESTS=OFF -DBRIMLOCK_BENCH=OFF -DBRIMLOCK_TOOLS=OFF \
    -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
  cmake --build "$build" --target pvBrimlock -j "${BRIMLOCK_JOBS:-6}"
  binary="$build/src/app/pvBrimlock"
  built=$(program_version "$binary")
  [ "$built" = "$version" ] || { echo "package: the build names version '$built', not $version" >&2; exit 1; }
fi

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage="$work/debian/brimlock-agent"
doc="$stage/usr/share/doc/brimlock-agent"
maintainer=$(sed -n 's/^Maintainer: //p' "$packaging/debian/control")

install -d -m 0755 "$stage/DEBIAN" "$stage/opt/brimlock" "$stage/opt/brimlock/etc" \
  "$stage/opt/brimlock/logs" "$stage/opt/brimlock/modules" "$stage/opt/brimlock/journal" \
  "$doc" "$stage/usr/share/lintian/overrides"
install -m 0755 "$binary" "$stage/opt/brimlock/pvBrimlock"
# As Debian's own packages strip their programs.
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$stage/opt/brimlock/pvBrimlock"
# The settings hold the control server's password: root only.
install -m 0600 "$packaging/base.conf" "$stage/opt/brimlock/etc/base.conf"
install -m 0644 "$packaging/debian/copyright" "$doc/copyright"
# What each lifecycle event in the journal means (journalctl -x); systemd's trigger
# on this folder compiles it.
install -d -m 0755 "$stage/usr/lib/systemd/catalog"
install -m 0644 "$packaging/journal/brimlock-agent.catalog" "$stage/usr/lib/systemd/catalog/brimlock-agent.catalog"
install -m 0644 "$packaging/debian/lintian-overrides" "$stage/usr/share/lintian/overrides/brimlock-agent"
for script in postinst prerm postrm; do
  install -m 0755 "$packaging/debian/$script" "$stage/DEBIAN/$script"
done
echo /opt/brimlock/etc/base.conf > "$stage/DEBIAN/conffiles"

# The changelog entry carries the version; its date is the last commit's, so that
# the same tree gives the same package.
date_epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}
cp "$packaging/debian/control" "$work/debian/control"
{
  echo "brimlock-agent ($version) unstable; urgency=medium"
  echo
  echo "  * pvBrimlock $version."
  echo
  echo " -- $maintainer  $(LC_ALL=C date -u -R -d "@$date_epoch")"
} > "$work/debian/changelog"
gzip -9n -c "$work/debian/changelog" > "$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"

(
  cd "$work"
  dpkg-shlibdeps -Tdebian/brimlock-agent.substvars debian/brimlock-agent/opt/brimlock/pvBrimlock
  dpkg-gencontrol -pbrimlock-agent -v"$version" -Tdebian/brimlock-agent.substvars -Pdebian/brimlock-agent
  cd "$stage"
  find opt usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum > DEBIAN/md5sums
)
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums" "$stage/DEBIAN/conffiles"

arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb="$out/brimlock-agent_${version}_${arch}.deb"
SOURCE_DATE_EPOCH=$date_epoch dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "package: $deb"

if [ "$run_lintian" = 1 ]; then
  lintian_options=(--fail-on error)
  [ "$(id -u)" -ne 0 ] || lintian_options+=(--allow-root)
  lintian "${lintian_options[@]}" "$deb"
  echo "package: lintian reports no errors"
fi
