#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer harness for RUNS executions
# (default 1000000, no time bound) on a fresh copy of its seed corpus, one after the
# other. Prints the executions of each harness and any crash; the crashing inputs
# are kept under build/fuzz/tests/fuzz/findings/<harness>/. Exits nonzero when a
# harness crashed. See tests/fuzz/README.md.
#
# Usage: scripts/fuzz-long.sh [RUNS [HARNESS...]]
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-1000000}
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
  sed -n '2,8p' "$0" >&2
  exit 2
fi
shift || true
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  harnesses=(check_modules_answer send_logs_answer reset_state_answer metadata_answer profile)
fi

bash scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null

fuzz=tests/fuzz
bin=build/fuzz/tests/fuzz
failed=0
for h in "${harnesses[@]}"; do
  flags=()
  case "$h" in
    *_answer) [ "$h" = metadata_answer ] || flags=(-dict="$PWD/$fuzz/answer.dict") ;;
  esac
  if ! bash "$fuzz/run_fuzzer.sh" "$bin/${h}_fuzzer" "$fuzz/corpus/$h" "$bin/findings/$h" "$runs" 0 \
      ${flags[@]+"${flags[@]}"}; then
    failed=1
  fi
done
exit "$failed"
