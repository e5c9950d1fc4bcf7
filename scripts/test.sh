#!/usr/bin/env bash
# Sets up a fresh machine, builds everything with warnings as errors, and runs the
# whole test suite: the Linux tests, then the Windows backend's tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
build=${BRIMLOCK_BUILD_DIR:-build/test}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIMLOCK_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900

if [ -x scripts/windows-tests.sh ]; then
  bash scripts/windows-tests.sh build/test-win32
fi
