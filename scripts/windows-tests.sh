#!/usr/bin/env bash
# Cross-builds the platform layer and its tests for Windows (cmake/mingw-w64.cmake)
# and runs the Windows test program under Wine in a fresh, temporary prefix.
#   scripts/windows-tests.sh [build directory, default build-win32]
# Installs nothing: scripts/setup.sh lists the compilers and Wine.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-win32}")
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

for tool in x86_64-w64-mingw32-g++-posix "$wine" "$wineserver"; do
  if ! command -v "$tool" >/dev/null; then
    echo "windows-tests: $tool is missing; run scripts/setup.sh" >&2
    exit 2
  fi
done

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)" --target brimlock_platform_tests

# The prefix and the Wine server's socket folder (under TMPDIR) both live in one
# temporary folder, removed afterwards.
work=$(mktemp -d "${TMPDIR:-/tmp}/brimlock-wine.XXXXXX")
mkdir "$work/prefix" "$work/tmp"
export WINEPREFIX=$work/prefix
export TMPDIR=$work/tmp
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

export WINEDEBUG=-all
# No Mono or Gecko: the tests need neither, and installing them would ask for downloads.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

echo "windows-tests: creating a Wine prefix in $WINEPREFIX"
if ! timeout 120 "$wine" wineboot -i >/dev/null 2>&1; then
  echo "windows-tests: FAILED (no Wine prefix)"
  exit 1
fi
# Until the first session has ended, the service manager is still busy with it and a
# test service may miss its start-up time.
timeout 60 "$wineserver" -w || true

status=0
timeout 300 "$wine" "$build/tests/platform/brimlock_platform_tests.exe" || status=$?
if [ "$status" -eq 0 ]; then
  echo "windows-tests: PASSED"
else
  echo "windows-tests: FAILED (exit status $status)"
fi
exit "$status"
