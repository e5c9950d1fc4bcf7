#!/usr/bin/env bash
# CPU time of an idle agent: the real pvBrimlock in console mode with an empty
# watch list, against the development control server on loopback, whose answers
# list no module. Measured from the process's own accounting (the run time of its
# threads in /proc/PID/task/*/schedstat, in nanoseconds) and its voluntary context
# switches, which count how often it woke up, over two spans after start-up:
#   real clock    IDLE_SECONDS of real time (one iteration a minute)
#   fast clock    IDLE_FAST_SECONDS of real time under libfaketime at IDLE_SPEED
#                 times, so every second of it holds IDLE_SPEED / 60 iterations,
#                 a CheckModules exchange in every fifth
# An agent that waits by sleeping uses some microseconds per iteration; one that
# polls or spins uses a share of a processor.
#
# Usage: bench/idle_cpu.sh BUILD_DIR
# Environment: IDLE_SECONDS (default 60), IDLE_FAST_SECONDS (default 10),
# IDLE_SPEED (default 600), BENCH_SUMMARY (a file to append key=value figures to).
set -euo pipefail

build=${1:?usage: idle_cpu.sh BUILD_DIR}
seconds=${IDLE_SECONDS:-60}
fast_seconds=${IDLE_FAST_SECONDS:-10}
speed=${IDLE_SPEED:-600}
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/idle-bench.XXXXXX")
# shellcheck source=bench/agent_instance.sh
. "$here/agent_instance.sh"
trap 'stop_everything; rm -rf "$work"' EXIT

start_control_server

# Nanoseconds on a processor, summed over the process's threads.
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ sum += $1 } END { printf "%d\n", sum }'; }
wakeups() { awk '/^voluntary_ctxt_switches/ { print $2 }' /proc/"$1"/status; }

# measure LABEL SECONDS [SPEED]: one fresh agent, idle for SECONDS after its first
# CheckModules exchange.
measure() {
  local label=$1 span=$2 clock=${3:-} instance=$work/instance-${1// /-} cpu0 cpu1 wake0 wake1 checks0 checks1
  make_instance "$instance"
  start_agent "$instance" "$clock"
  wait_for_log "$instance" "check modules succ." 1 60
  checks0=$(grep -c -F "check modules succ." "$instance/logs/brimlock.log")
  cpu0=$(cpu_ns "$agent_pid")
  wake0=$(wakeups "$agent_pid")
  sleep "$span"
  cpu1=$(cpu_ns "$agent_pid")
  wake1=$(wakeups "$agent_pid")
  checks1=$(grep -c -F "check modules succ." "$instance/logs/brimlock.log")
  stop_agent
  local iterations key=${label// /_}
  iterations=$(awk -v s="$span" -v f="${clock:-1}" 'BEGIN { printf "%d", s * f / 60 }')
  if [ -n "${BENCH_SUMMARY:-}" ]; then
    printf 'idle_%s_%s=%s\n' "$key" seconds "$span" "$key" cpu_ns $((cpu1 - cpu0)) "$key" iterations "$iterations" \
      "$key" exchanges $((checks1 - checks0)) "$key" wakeups $((wake1 - wake0)) >>"$BENCH_SUMMARY"
  fi
  awk -v label="$label" -v s="$span" -v it="$iterations" -v ns=$((cpu1 - cpu0)) -v w=$((wake1 - wake0)) \
    -v c=$((checks1 - checks0)) 'BEGIN {
      per = it > 0 ? sprintf("%8.1f", ns / 1e3 / it) : "       -"
      printf "  %-11s %5d s  %5d iterations  %4d exchanges  %8.3f ms cpu  %s us per iteration  %.5f%% of a cpu  %5d wake-ups\n",
        label, s, it, c, ns / 1e6, per, ns / 1e7 / s, w
    }'
}

echo "idle agent, empty watch list (cpu: run time of all its threads):"
measure "real clock" "$seconds"
measure "fast clock" "$fast_seconds" "$speed"
