#!/usr/bin/env bash
# Runs one libFuzzer harness on a fresh copy of its seed corpus, in a temporary
# working directory that also takes the agent's log, so that neither the repository's
# corpus nor the caller's directory changes. Prints the executions; on a crash, the
# report and the saved input, and exits nonzero.
#
# Usage: run_fuzzer.sh HARNESS SEEDS FINDINGS RUNS SECONDS [LIBFUZZER-FLAG...]
#   HARNESS   the harness binary
#   SEEDS     its seed corpus folder
#   FINDINGS  where a crashing input is saved (crash-<sha1>, leak-..., timeout-...)
#   RUNS      executions (-runs); SECONDS bounds the run's time (-max_total_time), 0: none
set -euo pipefail

if [ $# -lt 5 ]; then
  sed -n '7,11p' "$0" >&2
  exit 2
fi
harness=$(realpath "$1")
seeds=$(realpath "$2")
mkdir -p "$3"
findings=$(realpath "$3")
runs=$4
seconds=$5
shift 5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/logs"
cp -R "$seeds"/. "$work/corpus/"

name=$(basename "$harness")
status=0
# Standard output is closed: the ResetState texts go there. Inputs longer than 4 KiB
# add nothing the answers and the configuration file do not already have.
(cd "$work" && "$harness" -runs="$runs" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$findings/" "$@" corpus) \
  >"$work/output" 2>&1 || status=$?

executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/output" | tail -n 1)
if [ "$status" -ne 0 ]; then
  tail -n 60 "$work/output"
  echo "$name: FAILED (exit $status) after ${executions:-?} executions; inputs in $findings:"
  ls -1 "$findings"
  exit 1
fi
echo "$name: ${executions:-?} executions, no crash"
grep -E '^(#[0-9]+[[:space:]]+DONE|Done [0-9]+ runs)' "$work/output" | tail -n 2
