#!/usr/bin/env bash
# The Windows agent under Wine: builds pvBrimlock.exe and the Windows tests with
# scripts/windows-build.sh, creates a fresh Wine prefix in a temporary folder, and
# runs there
#   1. the platform tests of the Win32 backend (brimlock_platform_tests.exe) and the
#      static libsodium's checks of minisign signatures (brimlock_sodium_tests.exe);
#   the check kit (brimlock-windows-checks-<version>.zip) as a tester runs it, its
#   run-checks.cmd from the unpacked zip, counted as one check;
#   2. the end-to-end tests of the real pvBrimlock.exe (brimlock_wine_tests, a Linux
#      program of the native build that starts the agent, the development server
#      and Wine's programs; tests/wine), the installer (brimlock-agent-*-x64.msi)
#      among them, with an older version of it made here; in two shards at once, each
#      in a copy of the prefix, on six processors and more (BRIMLOCK_WINE_SHARDS=N
#      sets the number).
#   scripts/windows-tests.sh [Windows build directory, default build/windows]
# The native build is BRIMLOCK_NATIVE_BUILD (default build/test, the ci preset); the
# two programs it needs are built there when they are missing.
# Ends with "windows-tests: N passed, N failed, N skipped" (nonzero exit on a failure).
# Installs nothing: scripts/setup.sh lists the compilers, Wine and minisign.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build/windows}")
native=$(realpath -m "${BRIMLOCK_NATIVE_BUILD:-$root/build/test}")
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

for tool in x86_64-w64-mingw32-g++-posix "$wine" "$wineserver"; do
  if ! command -v "$tool" >/dev/null; then
    echo "windows-tests: $tool is missing; run scripts/setup.sh" >&2
    exit 2
  fi
done

# The build's own lines go on to standard error, so a long first build shows its
# steps; its last line is the path of the exe.
exe=$(bash "$root/scripts/windows-build.sh" "$build" | tee /dev/stderr | tail -n 1)
installer=$build/agent/tests/wine/installer/brimlock_test_installer.exe
if [ ! -f "$native/CMakeCache.txt" ]; then
  cmake --preset ci >/dev/null
fi
cmake --build "$native" -j "${BRIMLOCK_JOBS:-6}" --target brimlock_wine_tests brimlock-devserver >/dev/null

# The prefix and the Wine server's socket folder (under TMPDIR) both live in one
# temporary folder, removed afterwards.
work=$(mktemp -d "${TMPDIR:-/tmp}/brimlock-wine.XXXXXX")
mkdir "$work/prefix" "$work/tmp"
export WINEPREFIX=$work/prefix
export TMPDIR=$work/tmp
cleanup() {
  local prefix
  for prefix in "$work"/prefix "$work"/shard*/prefix; do
    if [ -d "$prefix" ]; then WINEPREFIX=$prefix "$wineserver" -k >/dev/null 2>&1 || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The installer's tests: the package of the build, and the same agent as an older
# version (with a marker section, so that an upgrade shows the program replaced).
version=$(sed -n 's/^project(brimlock VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
msi=$build/brimlock-agent-$version-x64.msi
actions=$build/agent/src/msi_actions/brimlock_msi_actions.dll
mkdir "$work/msi"
msi_older=$(bash "$root/scripts/package-older-msi.sh" "$exe" "$actions" "$work/msi/older" | tail -n 1)
# A package of this version whose program is no agent (the test installer, which
# creates no service): its install fails after the upgrade removed the older one.
msi_broken=$(bash "$root/scripts/package-msi.sh" "$installer" "$actions" "$work/msi/broken" "$version" | tail -n 1)

export WINEDEBUG=-all
# No Mono or Gecko: the tests need neither, and installing them would ask for downloads.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

echo "windows-tests: creating a Wine prefix in $WINEPREFIX"
if ! timeout 120 "$wine" wineboot -i >/dev/null 2>&1; then
  echo "windows-tests: 0 passed, 1 failed, 0 skipped (no Wine prefix)"
  exit 1
fi
# Until the first session has ended, the service manager is still busy with it and a
# test service may miss its start-up time.
timeout 60 "$wineserver" -w || true
# Every Wine session starts the prefix's automatic services, and the end-to-end tests
# start each session on a clock 30 times faster, on which the service manager gives
# a service about a real second to start. Plug and Play (with the device drivers it
# loads) and the event log are slow to start and needed by no test: they stay off.
for service in PlugPlay Eventlog; do
  "$wine" reg add "HKLM\\System\\CurrentControlSet\\Services\\$service" /v Start /t REG_DWORD /d 4 /f >/dev/null 2>&1
done
timeout 60 "$wineserver" -w || true
# This 64-bit Wine has no 32-bit half, so its prefix update never completes and would
# run again at every start; the prefix was made a moment ago and needs none.
echo disable >"$WINEPREFIX/.update-timestamp"

passed=0 failed=0 skipped=0
# Adds the counts of one GoogleTest program's output.
count() {
  local n
  n=$(grep -Eo '^\[  PASSED  \] [0-9]+' "$1" | grep -Eo '[0-9]+$' | tail -n 1 || true)
  passed=$((passed + ${n:-0}))
  n=$(grep -Eo '^\[  FAILED  \] [0-9]+ test' "$1" | grep -Eo '[0-9]+' | tail -n 1 || true)
  failed=$((failed + ${n:-0}))
  n=$(grep -Eo '^\[  SKIPPED \] [0-9]+' "$1" | grep -Eo '[0-9]+$' | tail -n 1 || true)
  skipped=$((skipped + ${n:-0}))
}

status=0
log=$work/run.log
timeout 300 "$wine" "$build/agent/tests/platform/brimlock_platform_tests.exe" | tee "$log" || status=1
count "$log"
"$wineserver" -k >/dev/null 2>&1 || true
"$wineserver" -w >/dev/null 2>&1 || true

# The check kit as a tester runs it on a real host: run-checks.cmd from the unpacked
# zip. Under Wine it runs every row in one process; the rows that need real Windows
# say so in its report. One check: it exits with 0, and its report has a line for
# every row and no failing one.
mkdir "$work/kit"
unzip -q "$build/brimlock-windows-checks-$version.zip" -d "$work/kit"
kit_status=0
(cd "$work/kit" && env -u GTEST_FILTER timeout 300 "$wine" cmd /c run-checks.cmd) >"$work/kit-run.log" 2>&1 || kit_status=$?
kit_rows=$(grep -c -E '^(pass|FAIL|skipped) ' "$work/kit/checks-report.txt" 2>/dev/null || true)
kit_tests=$(sed -n 's/^\[==========\] \([0-9]*\) tests\{0,1\} from .* ran\..*/\1/p' "$work/kit-run.log" | tail -n 1)
if [ "$kit_status" -eq 0 ] && [ -n "$kit_tests" ] && [ "${kit_rows:-0}" -eq "$kit_tests" ] &&
  ! grep -q '^FAIL ' "$work/kit/checks-report.txt"; then
  echo "windows-tests: the check kit: $kit_rows rows, $(grep -c '^skipped ' "$work/kit/checks-report.txt") skipped, none failed"
  passed=$((passed + 1))
else
  echo "windows-tests: the check kit FAILED (exit $kit_status, ${kit_rows:-0} rows of ${kit_tests:-none}):"
  cat "$work/kit-run.log" "$work/kit/checks-report.txt" 2>/dev/null | tail -n 40
  failed=$((failed + 1))
  status=1
fi
"$wineserver" -k >/dev/null 2>&1 || true
"$wineserver" -w >/dev/null 2>&1 || true

# The static libsodium against signatures that Debian's minisign makes here.
bash "$root/tests/wine/sodium/make_fixtures.sh" "$work/sodium"
BRIMLOCK_SODIUM_FIXTURES=Z:$work/sodium \
  timeout 120 "$wine" "$build/agent/tests/wine/sodium/brimlock_sodium_tests.exe" | tee "$log" || status=1
count "$log"

# The end-to-end tests in shards, each in a prefix of its own (the first in the one
# made above, the others in copies of it): a test ends every Wine process of its
# prefix, and its service and products live there. Each shard's Wine server keeps
# a core busy on the faked clock, so small machines run one.
shards=${BRIMLOCK_WINE_SHARDS:-$([ "$(nproc)" -ge 6 ] && echo 2 || echo 1)}
"$wineserver" -k >/dev/null 2>&1 || true
"$wineserver" -w >/dev/null 2>&1 || true
export BRIMLOCK_WINE_AGENT=$exe BRIMLOCK_WINE_INSTALLER=$installer \
  BRIMLOCK_WINE_UPDATE_INSTALLER=$build/agent/src/update/brimlock-update-installer.exe \
  BRIMLOCK_WINE_EVENT_TEXT=$build/agent/tests/wine/event_text/brimlock_event_text.exe \
  BRIMLOCK_WINE_MSI=$msi BRIMLOCK_WINE_MSI_OLDER=$msi_older BRIMLOCK_WINE_MSI_BROKEN=$msi_broken
runs=() prefixes=()
# All copies first, while no Wine runs in the prefix.
for ((shard = 0; shard < shards; shard++)); do
  place=$work/shard$shard
  mkdir -p "$place/tmp"
  prefixes[shard]=$WINEPREFIX
  if [ "$shard" -gt 0 ]; then
    cp -a "$WINEPREFIX" "$place/prefix"
    prefixes[shard]=$place/prefix
  fi
  : >"$place/run.log"  # there before tail opens it
done
for ((shard = 0; shard < shards; shard++)); do
  place=$work/shard$shard
  # Its lines go to the console as they come, whole (GoogleTest writes a line at
  # a time), and to the shard's log.
  WINEPREFIX=${prefixes[shard]} TMPDIR=$place/tmp GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
    timeout 900 "$native/tests/wine/brimlock_wine_tests" >"$place/run.log" 2>&1 &
  runs+=($!)
  tail -n +1 -f --pid=$! "$place/run.log" &
done
for ((shard = 0; shard < shards; shard++)); do
  wait "${runs[$shard]}" || status=1
  WINEPREFIX=${prefixes[shard]} "$wineserver" -k >/dev/null 2>&1 || true
  count "$work/shard$shard/run.log"
  grep -q '^\[==========\] .* ran\.' "$work/shard$shard/run.log" || failed=$((failed + 1))
done
wait
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
  failed=1  # a program that ended with a failure its summary does not show
fi

echo "windows-tests: $passed passed, $failed failed, $skipped skipped"
exit "$status"
