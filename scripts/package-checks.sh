#!/usr/bin/env bash
# Makes the Windows check kit, brimlock-windows-checks-<version>.zip: what a tester
# or an operator runs on a real Windows host to check what the tests under Wine
# cannot show (packaging/checks/README.txt says how):
#   bash scripts/package-checks.sh EXE ACTIONS_DLL PLATFORM_TESTS_EXE MSI OUT_DIR
# It holds run-checks.cmd and README.txt at its root (with CR LF line ends), the
# platform tests of the Win32 backend (checks\brimlock_platform_tests.exe, which
# hold the checks and write the report) with the TLS server of the certificate
# rows (checks\tls-server.ps1), the real pvBrimlock.exe and MSI, and an
# MSI of an older version made here (older\) for the upgrade row. The last line of
# the output is the zip's path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 5 ] || { echo "usage: $0 EXE ACTIONS_DLL PLATFORM_TESTS_EXE MSI OUT_DIR" >&2; exit 2; }
exe=$1
actions=$2
tests=$3
msi=$4
out=$5
version=$(sed -n 's/^project(brimlock VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d "$out/.checks.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/checks" "$stage/older"
for text in run-checks.cmd README.txt; do
  sed 's/\r*$/\r/' "$root/packaging/checks/$text" >"$stage/$text"
done
cp "$tests" "$stage/checks/brimlock_platform_tests.exe"
sed 's/\r*$/\r/' "$root/packaging/checks/tls-server.ps1" >"$stage/checks/tls-server.ps1"
# The test program is signed like the agent when the build signs, so that a host
# that runs signed code only runs the kit too.
bash "$root/scripts/sign-windows.sh" "$stage/checks/brimlock_platform_tests.exe" >&2
cp "$exe" "$stage/pvBrimlock.exe"
cp "$msi" "$stage/brimlock-agent-x64.msi"
older=$(bash "$root/scripts/package-older-msi.sh" "$exe" "$actions" "$stage/.older" | tail -n 1)
mv "$older" "$stage/older/brimlock-agent-x64.msi"
rm -rf "$stage/.older"
zip_file="$out/brimlock-windows-checks-$version.zip"
rm -f "$zip_file"
(cd "$stage" && zip -q -X -r "$zip_file" run-checks.cmd README.txt checks pvBrimlock.exe brimlock-agent-x64.msi older)
echo "$zip_file"
