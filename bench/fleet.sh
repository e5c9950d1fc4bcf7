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
# With FLEET_UPDATE_SIZE=N it then gives N agents, each as a service under the
# tests' stand-in for systemd (tests/e2e/service_standin.cpp, which starts an agent
# again when it exits and takes systemctl's requests) and in a mount namespace of
# its own (so that one installPath is a folder of each host's own), an update of
# themselves at once: the entry with moduleId 6 and an installer that renames a new
# executable over the agent's and has the service restarted. The agents' clocks run
# FLEET_UPDATE_SPEED (default 30) times faster (libfaketime), so the five-minute
# checks take ten seconds. For that run:
#   on new        agents whose folder holds the new executable, and those that
#                 reported install succ. for module 6
#   gap           the longest time without a running agent on one host (real ms,
#                 from an exit to the next start in the stand-in's events)
#   span          real seconds from the first start to the last install succ.
#   server CPU    the server's processor time over the run, per agent
# The update run needs root (mount namespaces) and the test build's stand-in; without
# them it exits with 77 (skipped). It exits with 1 when an agent did not report
# install succ. within the limit.
#
# Usage: bench/fleet.sh BUILD_DIR
# Environment: FLEET_SIZES (default "100 500"; empty: the update run alone), FLEET_SPLAY (default 60),
# FLEET_GRACE (seconds to wait beyond the splay, default 60), FLEET_UPDATE_SIZE
# (default none), FLEET_UPDATE_SPEED, FLEET_UPDATE_LIMIT (real seconds, default 300),
# BENCH_SUMMARY (a file to append key=value figures to).
set -euo pipefail

build=${1:?usage: fleet.sh BUILD_DIR}
sizes=${FLEET_SIZES-100 500}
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
# What the agents of the update run started and left (their watchers, in sessions
# of their own): the processes whose command line names a folder of that run.
stop_update_leftovers() {
  local dir cmdline
  for dir in /proc/[0-9]*; do
    cmdline=$({ tr '\0' ' ' <"$dir/cmdline"; } 2>/dev/null || true)
    case "$cmdline" in *"$work/ufleet/"*) kill -9 "${dir#/proc/}" 2>/dev/null || true ;; esac
  done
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
  stop_update_leftovers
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

[ -z "$sizes" ] || printf '%-6s %-7s %9s %9s %6s %7s %10s %9s %9s %12s %9s\n' agents splay busiest/s mean/s span \
  ratio private-MiB pss-MiB rss-MiB server-cpu-ms us/start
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

# --- A fleet-wide update of the agent itself.
update_size=${FLEET_UPDATE_SIZE:-}
[ -n "$update_size" ] || exit 0
update_speed=${FLEET_UPDATE_SPEED:-30}
update_limit=${FLEET_UPDATE_LIMIT:-300}
standin=$build/tests/e2e/brimlock-service-standin
[ -x "$standin" ] || { echo "the update run needs $standin (a build with the tests)" >&2; exit 77; }
[ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null || { echo "the update run needs root and mount namespaces" >&2; exit 77; }
faketime=
for candidate in /usr/lib/*/faketime/libfaketimeMT.so.1 /usr/lib/faketime/libfaketimeMT.so.1; do
  [ -f "$candidate" ] && { faketime=$candidate; break; }
done
[ -n "$faketime" ] || { echo "the update run needs libfaketime" >&2; exit 77; }

mkdir -p "$work/packages" "$work/mnt"
cp "$work/pvBrimlock" "$work/new-agent"
printf '\n#fleet-update\n' >>"$work/new-agent"
cat >"$work/packages/update.sh" <<EOF
#!/bin/sh
P='@BRIMLOCK_INSTALL_PATH@'
mkdir -p "\$P/admin"
printf 'exit 1\n' > "\$P/admin/trystart.bat"
cp '$work/new-agent' ./pvBrimlock.new && chmod 755 ./pvBrimlock.new && mv ./pvBrimlock.new ./pvBrimlock || exit 3
systemctl try-restart BrimlockSvc.service
exit 0
EOF
cat >"$work/state.json" <<EOF
{"modules":[{"status":1,"moduleId":6,"fileId":2,"name":"brimlock-agent","installPath":"$work/mnt/module","package":"update.sh"}]}
EOF
log=$work/update-server.log
rm -f "$work/server.port"
"$server_binary" --port 0 --port-file "$work/server.port" --state "$work/state.json" --packages "$work/packages" \
  --password bench-password >"$log" 2>&1 &
server_pid=$!
for _ in $(seq 200); do [ -s "$work/server.port" ] && break; sleep 0.05; done
server_port=$(cat "$work/server.port")

systemctl_script() {
  cat <<EOF
#!/bin/sh
D='$1'
block=1
while [ \$# -gt 0 ]; do case "\$1" in --no-block) block=0 ;; --quiet|-q) ;; *) break ;; esac; shift; done
case "\$1" in
  is-active) s=\$(cat "\$D/state" 2>/dev/null); echo "\${s:-inactive}"; [ "\$s" = active ]; exit \$? ;;
  start|stop|restart|try-restart)
    id=\$\$.\$(date +%s%N)
    echo "\$1" > "\$D/tmp.\$id"; mv "\$D/tmp.\$id" "\$D/req.\$id"
    [ \$block = 0 ] && exit 0
    n=0
    while [ ! -f "\$D/done.\$id" ]; do n=\$((n + 1)); [ \$n -gt 3000 ] && exit 1; sleep 1; done
    rm -f "\$D/done.\$id"; exit 0 ;;
esac
exit 0
EOF
}

for ((i = 0; i < update_size; i++)); do
  dir=$work/ufleet/$i
  mkdir -p "$dir/etc" "$dir/logs" "$dir/svc/bin" "$dir/svc/units"
  cp "$work/pvBrimlock" "$dir/pvBrimlock"
  echo "[Service]" >"$dir/svc/units/BrimlockSvc.service"
  systemctl_script "$dir/svc" >"$dir/svc/bin/systemctl"
  chmod 755 "$dir/svc/bin/systemctl"
  cat >"$dir/etc/base.conf" <<EOF
[All]
checktime=5
interval=60
timeout=$((60 * update_speed))
url=http://127.0.0.1:$server_port/
password=bench-password
metadataHost=127.0.0.1:$server_port
EOF
done
before=$(cpu_ns "$server_pid")
started=$SECONDS
for ((i = 0; i < update_size; i++)); do
  dir=$work/ufleet/$i
  # The stand-in runs on the real clock; the agent, its watcher and the scripts on
  # the fast one. The module folder's parent is a tmpfs of the host's own, whose
  # root is 1777 unless told otherwise: an installPath below a folder that others
  # may write to is refused.
  PATH="$dir/svc/bin:$PATH" BRIMLOCK_UNIT_DIR="$dir/svc/units" unshare -m sh -c \
    'mount -t tmpfs -o mode=0755 fleet-module "$0" && exec "$@"' "$work/mnt" \
    "$standin" "$dir/svc" /usr/bin/env "LD_PRELOAD=$faketime" "FAKETIME=+0 x$update_speed" "$dir/pvBrimlock" \
    >"$dir/standin.log" 2>&1 &
  agent_pids+=($!)
done
# Hosts whose update is committed and reported (the server hears install succ.
# again at every later poll of the same entry, so its log counts more).
succeeded() {
  { grep -l '^outcome=0$' $(grep -l '^state=reported$' "$work"/ufleet/*/journal/update 2>/dev/null) 2>/dev/null ||
    true; } | wc -l
}
while [ "$(succeeded)" -lt "$update_size" ] && [ $((SECONDS - started)) -lt "$update_limit" ]; do sleep 0.5; done
span=$((SECONDS - started))
after=$(cpu_ns "$server_pid")
reported=$(succeeded)
on_new=0
for ((i = 0; i < update_size; i++)); do
  cmp -s "$work/ufleet/$i/pvBrimlock" "$work/new-agent" && on_new=$((on_new + 1))
done
# From the request that stops the old agent (or its exit, when nobody asked) to the
# next start.
gap=$(for f in "$work"/ufleet/*/svc/events; do
  awk '$2 == "request" && e == 0 { e = $1 } $2 == "exit" && e == 0 { e = $1 }
       $2 == "start" && e > 0 { g = $1 - e; if (g > m) m = g; e = 0 } END { print m + 0 }' "$f"
done | sort -n | tail -n 1)
cpu_ms=$(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.1f", (a - b) / 1e6 }')
per_agent=$(awk -v a="$after" -v b="$before" -v n="$update_size" 'BEGIN { printf "%.1f", (a - b) / 1e6 / n }')
printf '\n%-7s %-7s %-9s %-9s %-8s %-13s %-12s\n' agents on-new reported gap-ms span-s server-cpu-ms ms/agent
printf '%-7s %-7s %-9s %-9s %-8s %-13s %-12s\n' "$update_size" "$on_new" "$reported" "$gap" "$span" "$cpu_ms" "$per_agent"
summary_line "fleet_update_${update_size}=on_new:$on_new reported:$reported gap_ms:$gap span_s:$span server_cpu_ms:$cpu_ms"
stop_agents
stop_update_leftovers
stop_server
if [ "$reported" -lt "$update_size" ]; then
  echo "only $reported of $update_size agents reported install succ. within $update_limit s" >&2
  for ((i = 0; i < update_size; i++)); do
    { grep -h -m 3 '\]\[ERROR\] ' "$work/ufleet/$i/logs/brimlock.log" 2>/dev/null || true; } |
      sed "s/^/  agent $i: /" >&2
  done
  exit 1
fi
