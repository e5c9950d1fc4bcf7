#!/usr/bin/env bash
# Makes the Windows zip of the agent from a cross-built pvBrimlock.exe:
#
#   bash scripts/package-zip.sh EXE [OUT_DIR]
#
# leaves OUT_DIR/brimlock-agent-<version>-win64.zip (OUT_DIR defaults to
# build/package) with pvBrimlock.exe (stripped), etc\base.conf (the Debian
# package's commented defaults, with CRLF line ends) and the empty folders logs\,
# modules\ and journal\, each with an entry of its own so that unzipping creates
# it. The version is the one in the top-level CMakeLists.txt. The last line of the
# output is the zip's path.
set -euo pipefail
umask 022
root=$(cd "$(dirname "$0")/.." && pwd)

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 EXE [OUT_DIR]" >&2
  exit 2
fi
exe=$1
out=${2:-$root/build/package}
strip=x86_64-w64-mingw32-strip
for tool in zip "$strip"; do
  if ! command -v "$tool" >/dev/null; then
    echo "package-zip: $tool is missing; run scripts/setup.sh" >&2
    exit 2
  fi
done
version=$(sed -n 's/^project(brimlock VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d "$out/.zip.XXXXXX")
trap 'rm -rf "$stage"' EXIT
# The same tree gives the same zip: fixed times (the last commit's, also in the
# executable's header), fixed order, no extra attributes.
date_epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}
mkdir -p "$stage/etc" "$stage/logs" "$stage/modules" "$stage/journal"
SOURCE_DATE_EPOCH=$date_epoch "$strip" --strip-unneeded -o "$stage/pvBrimlock.exe" "$exe"
# Stripping drops a signature: signed here when the build signs.
bash "$root/scripts/sign-windows.sh" "$stage/pvBrimlock.exe" >&2
sed 's/\r*$/\r/' "$root/packaging/base.conf" > "$stage/etc/base.conf"
find "$stage" -exec touch -h -d "@$date_epoch" {} +
zip_file="$out/brimlock-agent-$version-win64.zip"
rm -f "$zip_file"
(cd "$stage" && TZ=UTC zip -q -X "$zip_file" pvBrimlock.exe etc/ etc/base.conf logs/ modules/ journal/)
echo "$zip_file"
