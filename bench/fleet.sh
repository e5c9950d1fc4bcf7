#!/usr/bin/env bash
# A fleet on one machine: N real agents, each in its own instance folder, started
# at once (as after a fleet-wide reboot) against one development control server on
# 127.0.0.1, once with startSplay=0 and once with startSplay=SPLAY. For each run:
#   arrivals      first polls (CheckModules) per second as the server logged them:
#                 the busiest second, the mean over the seconds from the first to the
#                 last, and their ratio
#   memory        summed over the agents once all have polled: private memory
#                 (Private_Clean + Private_Dirty), PSS and RSS
#   server CPU    the server's processor time (all its threads, schedstat) from
#                 before the first agent starts until the last first poll, per agent
#                 start: one metadata request, one start-up report and one poll
# Everything is bounded: each run ends after SPLAY + FLEET_GRACE seconds at most,
# and every agent and the server are stopped on the way out.
#
# Usage: bench/fleet.sh BUILD_DIR
# Environment: FLEET_SIZES (default "100 500"), FLEET_SPLAY (default 60),
# FLEET_GRACE (seconds to wait beyond the splay, default 60), BENCH_SUMMARY (a file
# to append key=value figures to).
set -euo pipefail

build=${1:?usage: fleet.sh BUILD_DIR}
sizes=${FLEET_SIZES:-100 500}
splay=${FLEET_SPLAY:-60}
grace=${FLEET_GRACE:-60}
agent_binary=$build/src/app/pvBrimlock
server_binary=$build/tools/devserver/brimlock-devserver
[ -x "$agent_binary" ] && [ -x "$server_binary" ] || { echo "build $build first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/fleet-bench.XXXXXX")
server_pid=
agent_pids=()

stop_agents() {
  local pid
  for pid in "${agent_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${agent_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  agent_pids=()
}
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}
cleanup() {
  stop_agents
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

# Run time of all the process's threads, in nanoseconds.
cpu_ns() {
  local total=0 task ns
  for task in /proc/"$1"/task/*/schedstat; do
    read -r ns _ <"$task" || continue
    total=$((total + ns))
  done
  echo "$total"
}

start_server() {
  local log=$1
  echo '{"modules":[]}' >"$work/state.json"
  rm -f "$work/server.port"
  "$server_binary" --port 0 --port-file "$work/server.port" --state "$work/state.json" \
    --password bench-password >"$log" 2>&1 &
  server_pid=$!
  local _
  for _ in $(seq 200); do [ -s "$work/server.port" ] && break; sleep 0.05; done
  [ -s "$work/server.port" ] || { echo "control server did not start" >&2; cat "$log" >&2; return 1; }
  server_port=$(cat "$work/server.port")
}

# Instance folders with a hard link of the agent (an agent's folder is that of the
# path it was started by, so each finds its own etc/, logs/ and status.json).
make_fleet() {
  local n=$1 splay_seconds=$2 i dir
  rm -rf "$work/fleet"
  for ((i = 0; i < n; i++)); do
    dir=$work/fleet/$i
    mkdir -p "$dir/etc" "$dir/logs"
    ln "$work/pvBrimlock" "$dir/pvBrimlock"
    cat >"$dir/etc/base.conf" <<EOF
[All]
checktime=5
interval=60
timeout=60
url=http://127.0.0.1:$server_port/
password=bench-password
metadataHost=127.0.0.1:$server_port
startSplay=$splay_seconds
EOF
  done
}

polls() { grep -c '] CheckModules ' "$1" 2>/dev/null || true; }

# Busiest second, mean per second from the first to the last poll, and the span,
# from the server's "[2026-01-01T10:00:00.123Z] CheckModules ..." lines.
arrival_figures() {
  # Seconds of the day are enough: a run lasts minutes.
  grep '] CheckModules ' "$1" | sed 's/^\[\([^]]*\)\].*/\1/' | cut -c12-19 | sort | uniq -c |
    awk '{ n = $1; split($2, hms, ":"); s = hms[1] * 3600 + hms[2] * 60 + hms[3];
           if (first == "" || s < first) first = s; if (s > last) last = s;
           if (n > busiest) busiest = n; total += n }
         END { span = last - first + 1; mean = total / span;
               printf "%d %.2f %d %.2f\n", busiest, mean, span, busiest / mean }'
}

# Private (clean + dirty), PSS and RSS of all running agents, in MiB.
memory_figures() {
  local pid
  for pid in "${agent_pids[@]}"; do cat "/proc/$pid/smaps_rollup" 2>/dev/null || true; done |
    awk '/^Private_(Clean|Dirty):/ { private += $2 } /^Pss:/ { pss += $2 } /^Rss:/ { rss += $2 }
         END { printf "%.1f %.1f %.1f\n", private / 1024, pss / 1024, rss / 1024 }'
}

cp "$agent_binary" "$work/pvBrimlock"
summary_line() { [ -n "${BENCH_SUMMARY:-}" ] && echo "$1" >>"$BENCH_SUMMARY" || true; }

printf '%-6s %-7s %9s %9s %6s %7s %10s %9s %9s %12s %9s\n' agents splay busiest/s mean/s span ratio \
  private-MiB pss-MiB rss-MiB server-cpu-ms us/start
for n in $sizes; do
  for s in 0 "$splay"; do
    log=$work/server-$n-$s.log
    start_server "$log"
    make_fleet "$n" "$s"
    before=$(cpu_ns "$server_pid")
    for ((i = 0; i < n; i++)); do
      (cd "$work/fleet/$i" && exec ./pvBrimlock >console.log 2>&1) &
      agent_pids+=($!)
    done
    deadline=$((SECONDS + s + grace))
    while [ "$(polls "$log")" -lt "$n" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
    after=$(cpu_ns "$server_pid")
    arrived=$(polls "$log")
    sleep 1
    read -r private pss rss < <(memory_figures)
    if [ "$arrived" -lt "$n" ]; then
      echo "only $arrived of $n agents polled within $((s + grace)) s" >&2
    fi
    read -r busiest mean span ratio < <(arrival_figures "$log")
    cpu_ms=$(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.1f", (a - b) / 1e6 }')
    per_start=$(awk -v a="$after" -v b="$before" -v n="$arrived" 'BEGIN { printf "%.0f", (a - b) / 1e3 / n }')
    printf '%-6s %-7s %9s %9s %6s %7s %10s %9s %9s %12s %9s\n' "$n" "$s" "$busiest" "$mean" "$span" "$ratio" \
      "$private" "$pss" "$rss" "$cpu_ms" "$per_start"
    summary_line "fleet_${n}_${s}=busiest:$busiest mean:$mean ratio:$ratio private:$private pss:$pss cpu_us_per_start:$per_start"
    stop_agents
    stop_server
  done
done
