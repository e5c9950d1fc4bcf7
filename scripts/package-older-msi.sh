#!/usr/bin/env bash
# Makes an MSI of an older version from a cross-built pvBrimlock.exe, for the tests
# of an upgrade (the Wine tests and the Windows check kit):
#   bash scripts/package-older-msi.sh EXE ACTIONS_DLL OUT_DIR
# The program gets a marker section (.brimold), so that an upgrade shows the program
# replaced, and says it is version 0.0.1 (its version text, of the same length,
# written over), so that an update from it and a rollback to it name the package of
# that version. The last line of the output is the MSI's path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 3 ] || { echo "usage: $0 EXE ACTIONS_DLL OUT_DIR" >&2; exit 2; }
exe=$1
actions=$2
out=$3
version=$(sed -n 's/^project(brimlock VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
mkdir -p "$out"
work=$(mktemp -d "$out/.older.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "older build" >"$work/marker.txt"
x86_64-w64-mingw32-objcopy --add-section .brimold="$work/marker.txt" \
  --set-section-flags .brimold=readonly,data "$exe" "$work/pvBrimlock.exe" 2>/dev/null
python3 - "$work/pvBrimlock.exe" "$version" <<'PATCH'
import re, sys
path, version = sys.argv[1], sys.argv[2].encode()
older = b"0.0.1"
assert len(older) == len(version)
program = open(path, "rb").read()
patched, count = re.subn(rb"(?<![0-9.])" + re.escape(version) + rb"\x00", older + b"\x00", program)
assert count > 0, "no version text in the program"
open(path, "wb").write(patched)
PATCH
bash "$root/scripts/package-msi.sh" "$work/pvBrimlock.exe" "$actions" "$out" 0.0.1 | tail -n 1
