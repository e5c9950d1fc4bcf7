#!/usr/bin/env bash
# Sets up a fresh machine, builds everything with warnings as errors, and runs the
# whole test suite: the Linux tests, the same tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer, a short run of each libFuzzer harness (clang), then the
# Windows backend's tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
run_preset() {
  local log
  log=$(mktemp)
  cmake --preset "$1" >/dev/null
  if ! cmake --build --preset "$1" -j "$jobs" >"$log" 2>&1; then
    grep -E -B2 -A12 'error|Error' "$log" | head -n 200
    echo "build ($1) failed"
    exit 1
  fi
  rm -f "$log"
  ctest --preset "$1" -j "$jobs"
}

run_preset ci
if [ "${BRIMLOCK_SKIP_SANITIZE:-0}" != 1 ]; then
  run_preset sanitize
fi
if [ "${BRIMLOCK_SKIP_FUZZ:-0}" != 1 ]; then
  run_preset fuzz
fi
if [ -x scripts/windows-tests.sh ]; then
  bash scripts/windows-tests.sh build/test-win32
fi
