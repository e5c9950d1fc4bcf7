#!/usr/bin/env bash
# Sets up a fresh machine, builds everything with warnings as errors, and runs the
# whole test suite: the Linux tests, the same tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer, a short run of each libFuzzer harness (clang), then the
# Windows backend's tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
passed=0
# Adds the count of a run's passed tests (its runner has already stopped the script
# on a failure).
count_passed() {
  local n
  n=$(grep -Eo "$1" "$2" | grep -Eo '[0-9]+' | tail -n 1 || true)
  passed=$((passed + ${n:-0}))
}

run_preset() {
  local log
  log=$(mktemp)
  cmake --preset "$1" >/dev/null
  if ! cmake --build --preset "$1" -j "$jobs" >"$log" 2>&1; then
    grep -E -B2 -A12 'error|Error' "$log" | head -n 200
    echo "build ($1) failed"
    exit 1
  fi
  ctest --preset "$1" -j "$jobs" | tee "$log"
  count_passed 'tests passed, 0 tests failed out of [0-9]+' "$log"
  rm -f "$log"
}

run_preset ci
if [ "${BRIMLOCK_SKIP_SANITIZE:-0}" != 1 ]; then
  run_preset sanitize
fi
if [ "${BRIMLOCK_SKIP_FUZZ:-0}" != 1 ]; then
  run_preset fuzz
fi
if [ -x scripts/windows-tests.sh ]; then
  wine_log=$(mktemp)
  bash scripts/windows-tests.sh build/test-win32 | tee "$wine_log"
  count_passed '\[  PASSED  \] [0-9]+ test' "$wine_log"
  rm -f "$wine_log"
fi
echo "total: $passed passed, 0 failed"
