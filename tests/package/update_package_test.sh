#!/usr/bin/env bash
# The agent's update package for Linux (scripts/update-package.sh linux): made from
# a package of this build, it must carry that package byte for byte, lay out the
# module folder with a working probe, and hand the package to dpkg, failing when
# dpkg fails. dpkg and systemctl are stand-ins that record what they were asked;
# the real dpkg path is the package's own (see package_test.sh).
#
#   bash update_package_test.sh PVBRIMLOCK SOURCE_DIR
set -euo pipefail
agent=$1
source=$2
for tool in dpkg-deb fakeroot; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The package names its program's version.
deb=$(bash "$source/scripts/package.sh" --binary "$agent" --no-lintian --out "$work/deb" |
  sed -n 's/^package: \(.*\.deb\)$/\1/p')
version=$(dpkg-deb -f "$deb" Version)
made=$(bash "$source/scripts/update-package.sh" linux "$deb" --out "$work/out")
update=$(echo "$made" | sed -n 1p)
md5=$(echo "$made" | sed -n 2p)
[ "$update" = "$work/out/brimlock-agent-update_$version.sh" ] || { echo "FAIL: made $update"; exit 1; }
[ "$md5" = "$(md5sum "$update" | cut -d' ' -f1)" ] || { echo "FAIL: printed md5 $md5"; exit 1; }

# Stand-ins: dpkg keeps the package it was given and its options; systemctl says
# the service is active; policy-rc.d answers POLICY_EXIT.
mkdir -p "$work/bin" "$work/agent"
cat > "$work/bin/dpkg" <<'STUB'
#!/bin/sh
echo "$@" > "$STUB_DIR/dpkg.args"
for last; do :; done
cp "$last" "$STUB_DIR/dpkg.deb"
exit "${DPKG_EXIT:-0}"
STUB
printf '#!/bin/sh\nexit 0\n' > "$work/bin/systemctl"
# The local policy allows restarts unless POLICY_EXIT says otherwise (the machine's
# own policy-rc.d, if any, is not asked).
printf '#!/bin/sh\nexit "${POLICY_EXIT:-0}"\n' > "$work/bin/policy-rc.d"
chmod 755 "$work/bin/dpkg" "$work/bin/systemctl" "$work/bin/policy-rc.d"
export STUB_DIR="$work"

# The watcher runs the package with the agent's folder as working directory.
module="$work/module"
sed "s|@BRIMLOCK_INSTALL_PATH@|$module|" "$update" > "$work/installer.exe"
chmod 755 "$work/installer.exe"
# The agent leaves the signature it checked the package by beside it: kept with it.
printf 'signature of the package\n' > "$work/installer.exe.minisig"
# Started under umask 000, it still makes nothing another user could change.
(cd "$work/agent" && umask 000 && PATH="$work/bin:$PATH" "$work/installer.exe")
kept_package="$work/agent/journal/known-good/brimlock-agent-package-$version.exe"
cmp -s "$kept_package" "$work/installer.exe" || { echo "FAIL: the package did not keep itself"; exit 1; }
cmp -s "$kept_package.minisig" "$work/installer.exe.minisig" ||
  { echo "FAIL: the package did not keep its signature beside it"; exit 1; }
modes=$(cd "$work" && stat -c '%n %a' module module/admin module/admin/trystart.bat module/admin/stop.bat \
  module/version.txt agent/journal agent/journal/known-good | tr '\n' ' ')
[ "$modes" = "module 755 module/admin 755 module/admin/trystart.bat 644 module/admin/stop.bat 644 \
module/version.txt 644 agent/journal 755 agent/journal/known-good 755 " ] || { echo "FAIL: modes under umask 000: $modes"; exit 1; }
cmp -s "$work/dpkg.deb" "$deb" || { echo "FAIL: dpkg got another package than the one made"; exit 1; }
grep -q -- "--force-confold" "$work/dpkg.args" || { echo "FAIL: dpkg may replace an edited base.conf: $(cat "$work/dpkg.args")"; exit 1; }
[ "$(cat "$module/version.txt")" = "$version" ] || { echo "FAIL: version.txt"; exit 1; }
status=0
sh "$module/admin/stop.bat" || status=$?
[ $status -eq 0 ] || { echo "FAIL: stop.bat ended with $status"; exit 1; }

# The probe: 1 while the service is active and status.json is fresh, else 0.
probe() { status=0; PATH="$work/bin:$PATH" sh "$module/admin/trystart.bat" || status=$?; echo $status; }
[ "$(probe)" = 0 ] || { echo "FAIL: the probe passed without a status file"; exit 1; }
: > "$work/agent/status.json"
[ "$(probe)" = 1 ] || { echo "FAIL: the probe failed with a fresh status file"; exit 1; }
touch -d '-1 hour' "$work/agent/status.json"
[ "$(probe)" = 0 ] || { echo "FAIL: the probe passed with a stale status file"; exit 1; }

# A failing dpkg fails the installer: the watcher then rolls back. Run without a
# signature beside it, the package leaves none of an earlier keep beside its copy.
rm "$work/installer.exe.minisig"
status=0
(cd "$work/agent" && DPKG_EXIT=2 PATH="$work/bin:$PATH" "$work/installer.exe") || status=$?
[ $status -ne 0 ] || { echo "FAIL: the installer succeeded although dpkg failed"; exit 1; }
[ ! -e "$kept_package.minisig" ] || { echo "FAIL: an earlier signature stayed beside the kept package"; exit 1; }

# A policy that forbids restarts: nothing is installed, and the result says why.
rm -f "$work/dpkg.args"
status=0
(cd "$work/agent" && POLICY_EXIT=101 PATH="$work/bin:$PATH" "$work/installer.exe" 2>/dev/null) || status=$?
[ $status -eq 101 ] || { echo "FAIL: under a forbidding policy the installer ended with $status"; exit 1; }
[ ! -e "$work/dpkg.args" ] || { echo "FAIL: dpkg ran under a forbidding policy"; exit 1; }

# Without the development server's substitution the default install path is used.
grep -q "install_path=/opt/brimlock-update" "$update" || { echo "FAIL: no default install path"; exit 1; }

# A path given is quoted for the shell, whatever it holds.
odd="$work/it's a \$path \"with\" \\ \`marks\`"
made=$(bash "$source/scripts/update-package.sh" linux "$deb" --install-path "$odd" --out "$work/odd")
(cd "$work/agent" && PATH="$work/bin:$PATH" "$(echo "$made" | sed -n 1p)" >/dev/null)
[ "$(cat "$odd/version.txt")" = "$version" ] || { echo "FAIL: the module folder of an odd path"; exit 1; }

# Windows: an absolute Windows path goes in as it is; others are refused. (Any file
# stands in for the update installer here.)
windows_made() {
  BRIMLOCK_UPDATE_INSTALLER=$agent bash "$source/scripts/update-package.sh" windows "$agent" --no-msi \
    --install-path "$1" --out "$work/win" 2>/dev/null
}
for good in 'C:\ProgramData\BrimlockUpdate' 'D:\Brimlock Update (x64)\it'"'"'s' '\\server\share\update' 'C:/forward/slashes'; do
  made=$(windows_made "$good") || { echo "FAIL: refused the Windows path $good"; exit 1; }
  grep -q -F -a "<BRIMLOCK-INSTALL-PATH>$good" "$(echo "$made" | sed -n 1p)" ||
    { echo "FAIL: the package does not carry the path $good"; exit 1; }
done
for bad in 'relative\path' '/opt/brimlock-update' 'C:\a<b' 'C:\a|b' 'C:\a"b' 'C:\a?b' 'C:\a*b' 'C:\a:b' \
  "C:\\a$(printf '\t')b"; do
  if windows_made "$bad" >/dev/null; then echo "FAIL: took the Windows path $bad"; exit 1; fi
done

# The MSI is carried after the executable, both sizes in the trailer; a file that
# is no installer database is refused, and so is a package without the MSI unless
# --no-msi says so.
printf '\320\317\021\340\241\261\032\341 installer database' > "$work/agent.msi"
windows_with() {
  local out
  out=$(BRIMLOCK_UPDATE_INSTALLER=$agent bash "$source/scripts/update-package.sh" windows "$agent" "$@" \
    --out "$work/win" 2>/dev/null) || return 1
  echo "$out" | sed -n 1p
}
# The MSI's signature beside it, when there is one, is carried after the MSI.
layout() {
  python3 - "$@" <<'CHECK'
import struct, sys
package, exe, msi, signature = (open(p, "rb").read() for p in sys.argv[1:])
exe_size, msi_size, signature_size = struct.unpack("<QQQ", package[-39:-15])
assert package[-15:] == b"BRIMLOCKUPDATE4"
assert (exe_size, msi_size, signature_size) == (len(exe), len(msi), len(signature))
end = len(package) - 39
assert package[end - signature_size:end] == signature
end -= signature_size
assert package[end - msi_size:end] == msi and package[end - msi_size - exe_size:end - msi_size] == exe
CHECK
}
made=$(windows_with --msi "$work/agent.msi") || { echo "FAIL: refused an MSI"; exit 1; }
layout "$made" "$agent" "$work/agent.msi" /dev/null || { echo "FAIL: the layout of a package with an MSI"; exit 1; }
printf 'untrusted comment: signature of the MSI\n' > "$work/agent.msi.minisig"
made=$(windows_with --msi "$work/agent.msi") || { echo "FAIL: refused a signed MSI"; exit 1; }
layout "$made" "$agent" "$work/agent.msi" "$work/agent.msi.minisig" ||
  { echo "FAIL: the layout of a package with a signed MSI"; exit 1; }
if windows_with --msi "$agent" >/dev/null; then echo "FAIL: took an executable as the MSI"; exit 1; fi
if windows_with --msi "$work/none.msi" >/dev/null; then echo "FAIL: took a missing MSI"; exit 1; fi

# Only the agent's own package is wrapped.
mkdir -p "$work/other/DEBIAN"
printf 'Package: other\nVersion: 1\nArchitecture: all\nMaintainer: x <x@example.invalid>\nDescription: x\n' \
  > "$work/other/DEBIAN/control"
fakeroot dpkg-deb --build "$work/other" "$work/other.deb" >/dev/null
if bash "$source/scripts/update-package.sh" linux "$work/other.deb" --out "$work/out" 2>/dev/null; then
  echo "FAIL: another package was wrapped"
  exit 1
fi
echo "update package: ok"
