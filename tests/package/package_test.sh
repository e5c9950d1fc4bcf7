#!/usr/bin/env bash
# The agent's packaging, without touching the host:
#
#   package_test.sh lifecycle BINARY SOURCE_DIR PREVIOUS_BINARY
#                                                 the Debian package installed,
#                                                 upgraded, removed and purged
#   package_test.sh lifecycle-beside-install BINARY SOURCE_DIR PREVIOUS_BINARY
#                                                 the same where the package is
#                                                 installed by other means
#   package_test.sh version BINARY SOURCE_DIR PREVIOUS_BINARY
#                                                 scripts/package.sh names the
#                                                 program's version, no other
#   package_test.sh lintian BINARY SOURCE_DIR     lintian finds no error and no warning
#   package_test.sh zip - SOURCE_DIR              the Windows zip's entries and its
#                                                 CRLF base.conf
#   package_test.sh cmake-install BUILD_DIR SOURCE_DIR
#                                                 cmake --install lays out the same
#                                                 tree and keeps an edited base.conf
#
# The lifecycle runs dpkg in a private mount namespace where /opt, /etc/systemd and
# /run are empty tmpfs, and dpkg's database, /usr/share and /usr/sbin are overlays
# whose changes vanish with the namespace. A stand-in systemctl first on PATH logs
# its calls and keeps the unit's state in a file, so no agent ever runs. The
# packages of two versions are made by scripts/package.sh from BINARY and from
# PREVIOUS_BINARY, the same program naming an older version. Exit status 77: skipped.
set -euo pipefail

mode=$1
binary=$2
source_dir=$3
previous_binary=${4:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

skip() {
  echo "package test skipped: $*"
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

if [ "$mode" = zip ]; then
  for tool in x86_64-w64-mingw32-gcc zip unzip; do
    command -v "$tool" >/dev/null || skip "$tool is missing"
  done
  echo 'int main(void) { return 0; }' | x86_64-w64-mingw32-gcc -x c - -o "$scratch/pvBrimlock.exe"
  zip_file=$(bash "$source_dir/scripts/package-zip.sh" "$scratch/pvBrimlock.exe" "$scratch/out" | tail -n 1)
  version=$(sed -n 's/^project(brimlock VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
  [ "$(basename "$zip_file")" = "brimlock-agent-$version-win64.zip" ] || fail "zip named $zip_file"
  entries=$(unzip -Z1 "$zip_file" | LC_ALL=C sort | tr '\n' ' ')
  [ "$entries" = "etc/ etc/base.conf journal/ logs/ modules/ pvBrimlock.exe " ] || fail "zip entries: $entries"
  unzip -p "$zip_file" etc/base.conf > "$scratch/base.conf"
  [ "$(grep -c $'\r$' "$scratch/base.conf")" = "$(wc -l < "$scratch/base.conf")" ] || fail "base.conf has lines without CRLF"
  tr -d '\r' < "$scratch/base.conf" | cmp -s - "$source_dir/packaging/base.conf" || fail "base.conf differs from packaging/base.conf"
  echo "zip: PASSED"
  exit 0
fi

if [ "$mode" = cmake-install ]; then
  build_dir=$binary
  prefix="$scratch/brimlock"
  # As an installer that runs with umask 000 would: the modes must not follow it.
  (umask 000 && cmake --install "$build_dir" --prefix "$prefix" >/dev/null)
  modes=$(cd "$prefix" && stat -c '%n %a' . etc logs modules journal pvBrimlock etc/base.conf | tr '\n' ' ')
  [ "$modes" = ". 755 etc 755 logs 755 modules 755 journal 755 pvBrimlock 755 etc/base.conf 600 " ] ||
    fail "modes after an install under umask 000: $modes"
  # Another user can replace neither the program nor the settings.
  if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    chmod 755 "$scratch"
    for target in pvBrimlock etc/base.conf; do
      if setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c \
        "echo planted > '$prefix/$target.planted' && mv -f '$prefix/$target.planted' '$prefix/$target'" 2>/dev/null; then
        fail "nobody replaced $target"
      fi
    done
    chmod 700 "$scratch"
  fi
  cmp -s "$prefix/pvBrimlock" "$build_dir/src/app/pvBrimlock" || fail "pvBrimlock is not the built one"
  cmp -s "$prefix/etc/base.conf" "$source_dir/packaging/base.conf" || fail "base.conf differs from packaging/base.conf"
  echo "url=http://127.0.0.1:9/" >> "$prefix/etc/base.conf"
  cmake --install "$build_dir" --prefix "$prefix" >/dev/null
  tail -n 1 "$prefix/etc/base.conf" | grep -qx 'url=http://127.0.0.1:9/' || fail "a second install replaced the edited base.conf"
  echo "cmake --install: PASSED"
  exit 0
fi

for tool in dpkg-deb dpkg-shlibdeps dpkg-gencontrol; do
  command -v "$tool" >/dev/null || skip "$tool is missing (package dpkg-dev)"
done
version=$(sed -n 's/^project(brimlock VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")

if [ "$mode" = lintian ]; then
  command -v lintian >/dev/null || skip "lintian is missing"
  bash "$source_dir/scripts/package.sh" --binary "$binary" --out "$scratch" --no-lintian >/dev/null
  options=(--fail-on error,warning)
  [ "$(id -u)" -ne 0 ] || options+=(--allow-root)
  lintian "${options[@]}" "$scratch"/*.deb
  echo "lintian: no error, no warning"
  exit 0
fi

arch=$(dpkg-architecture -qDEB_HOST_ARCH)
previous="$version~prev"
[ -n "$previous_binary" ] || fail "no program of the previous version given"

if [ "$mode" = version ]; then
  # A --version other than the program's is refused, and nothing is made.
  status=0
  bash "$source_dir/scripts/package.sh" --binary "$binary" --version 9.9.9 --out "$scratch/refused" --no-lintian \
    >"$scratch/out" 2>&1 || status=$?
  [ "$status" = 1 ] || fail "a package of version 9.9.9 from program $version: exit $status: $(cat "$scratch/out")"
  grep -qF "is version $version, not 9.9.9" "$scratch/out" || fail "the refusal says: $(cat "$scratch/out")"
  [ -z "$(ls "$scratch/refused" 2>/dev/null)" ] || fail "the refusal left: $(ls "$scratch/refused")"
  # Without --version the package takes its program's.
  made=$(bash "$source_dir/scripts/package.sh" --binary "$previous_binary" --out "$scratch/debs" --no-lintian |
    sed -n 's/^package: \(.*\.deb\)$/\1/p')
  [ "$made" = "$scratch/debs/brimlock-agent_${previous}_$arch.deb" ] || fail "made $made"
  [ "$(dpkg-deb -f "$made" Version)" = "$previous" ] || fail "its control names $(dpkg-deb -f "$made" Version)"
  echo "package version: PASSED"
  exit 0
fi

[ "$mode" = lifecycle ] || [ "$mode" = lifecycle-beside-install ] || fail "unknown mode $mode"
[ "$(id -u)" -eq 0 ] || skip "needs root for a private mount namespace"
unshare -m true 2>/dev/null || skip "mount namespaces are unavailable here"

if [ "$mode" = lifecycle-beside-install ]; then
  # The lifecycle on a host where the package is installed by other means: an outer
  # private mount namespace stands for that host (beside_install.sh). The lifecycle
  # must pass there, and leave that install as it was.
  deb=$(bash "$source_dir/scripts/package.sh" --binary "$binary" --out "$scratch/host" --no-lintian |
    sed -n 's/^package: \(.*\.deb\)$/\1/p')
  unshare -m bash "$source_dir/tests/package/beside_install.sh" "$scratch" "$deb" \
    bash "$0" lifecycle "$binary" "$source_dir" "$previous_binary"
  echo "package lifecycle beside an install: PASSED"
  exit 0
fi

bash "$source_dir/scripts/package.sh" --binary "$previous_binary" --version "$previous" --out "$scratch/debs" \
  --no-lintian >/dev/null
bash "$source_dir/scripts/package.sh" --binary "$binary" --version "$version" --out "$scratch/debs" --no-lintian >/dev/null

# The host's record of the package: the host may have it installed by other means.
host_record() { dpkg-query -W -f='${db:Status-Abbrev} ${Version}' brimlock-agent 2>/dev/null || echo none; }
before=$(host_record)
# The journal catalog that systemd's trigger compiles when the package ships one.
catalog_record() { stat -c '%Y %s' /var/lib/systemd/catalog/database 2>/dev/null || echo none; }
catalog_before=$(catalog_record)
# Names this run's mounts and the files it leaves.
tag="brimlock-lifecycle-$(basename "$scratch")"
unshare -m bash "$source_dir/tests/package/deb_lifecycle.sh" "$scratch" "$source_dir" \
  "$scratch/debs/brimlock-agent_${previous}_$arch.deb" "$scratch/debs/brimlock-agent_${version}_$arch.deb" "$tag"

# The namespace kept everything to itself: no mount of this run's, no file that
# carries its tag, and the host's record of the package as it was before.
! grep -qF "$tag" /proc/self/mountinfo || fail "mounts of the run appeared on the host: $(grep -F "$tag" /proc/self/mountinfo)"
for file in /opt/brimlock/etc/base.conf /opt/brimlock/modules/inside/admin/trystart.bat; do
  ! grep -qsF "$tag" "$file" || fail "$file of the run appeared on the host"
done
[ "$(host_record)" = "$before" ] || fail "the host's record of brimlock-agent was '$before' and is '$(host_record)'"
[ "$(catalog_record)" = "$catalog_before" ] || fail "the host's compiled journal catalog was written by the run"
echo "package lifecycle: PASSED"
