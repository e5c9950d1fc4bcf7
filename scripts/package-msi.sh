#!/usr/bin/env bash
# Makes the Windows installer of the agent from a cross-built pvBrimlock.exe and
# the installer's custom actions, brimlock_msi_actions.dll:
#
#   bash scripts/package-msi.sh EXE ACTIONS_DLL [OUT_DIR [VERSION]]
#
# leaves OUT_DIR/brimlock-agent-<version>-x64.msi (OUT_DIR defaults to
# build/package), built with wixl from packaging/msi/brimlock-agent.wxs. The
# version is the one in the top-level CMakeLists.txt; the tests give another one
# to build an older package. The last line of the output is the package's path.
set -euo pipefail
umask 022
root=$(cd "$(dirname "$0")/.." && pwd)

if [ $# -lt 2 ] || [ $# -gt 4 ]; then
  echo "usage: $0 EXE ACTIONS_DLL [OUT_DIR [VERSION]]" >&2
  exit 2
fi
exe=$1
actions=$2
out=${3:-$root/build/package}
version=${4:-$(sed -n 's/^project(brimlock VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")}
strip=x86_64-w64-mingw32-strip
for tool in wixl "$strip"; do
  if ! command -v "$tool" >/dev/null; then
    echo "package-msi: $tool is missing; run scripts/setup.sh" >&2
    exit 2
  fi
done
if ! [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "package-msi: version $version is not major.minor.build" >&2
  exit 2
fi
# The upgrade table takes every older product and the same version (a repair that
# replaces it); wixl has no inclusive upper bound, so the bound is the next build.
IFS=. read -r major minor patch <<<"$version"
upgrade_below="$major.$minor.$((patch + 1))"

mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d "$out/.msi.XXXXXX")
trap 'rm -rf "$stage"' EXIT
# wixl finds sources by relative names only.
"$strip" --strip-unneeded -o "$stage/pvBrimlock.exe" "$exe"
"$strip" --strip-unneeded -o "$stage/brimlock_msi_actions.dll" "$actions"
# Stripping drops a signature: what the package holds is signed here, when the
# build signs (scripts/sign-windows.sh does nothing without a signing key).
bash "$root/scripts/sign-windows.sh" "$stage/pvBrimlock.exe" "$stage/brimlock_msi_actions.dll" >&2
cp "$root/packaging/msi/brimlock-agent.wxs" "$stage/"
msi="$out/brimlock-agent-$version-x64.msi"
rm -f "$msi"
(cd "$stage" && wixl -a x64 -D Version="$version" -D UpgradeBelow="$upgrade_below" \
  -D Exe=pvBrimlock.exe -D Actions=brimlock_msi_actions.dll -o "$msi" brimlock-agent.wxs)
bash "$root/scripts/sign-windows.sh" "$msi" >&2
echo "$msi"
