# shellcheck shell=bash
# shellcheck disable=SC2154  # build and work come from the script that sources this
# Shared by memory.sh and idle_cpu.sh (sourced, not run): an instance folder of the
# real agent beside the development control server, everything on loopback.
#
# The caller sets `build` (the build folder) and `work` (a temporary folder it
# removes) and calls stop_everything on exit. Functions:
#   start_control_server          devserver with $work/state.json; sets server_port
#   make_instance DIR             copy of pvBrimlock with etc/base.conf for that server
#   start_agent DIR [SPEED]       runs it in console mode, the clock SPEED times faster
#                                 under libfaketime when SPEED is given; sets agent_pid
#   wait_for_log DIR TEXT N S     until the agent's log holds TEXT N times, S seconds at most
#   stop_agent                    ends the agent started last

server_pid=
agent_pid=
server_port=

faketime_library() {
  local candidate
  for candidate in /usr/lib/*/faketime/libfaketimeMT.so.1 /usr/lib/faketime/libfaketimeMT.so.1; do
    if [ -f "$candidate" ]; then
      echo "$candidate"
      return 0
    fi
  done
  echo "libfaketime is missing (Debian package faketime)" >&2
  return 1
}

start_control_server() {
  [ -f "$work/state.json" ] || echo '{"modules":[]}' >"$work/state.json"
  rm -f "$work/server.port"
  "$build/tools/devserver/brimlock-devserver" --port 0 --port-file "$work/server.port" \
    --state "$work/state.json" --password bench-password >"$work/server.log" 2>&1 &
  server_pid=$!
  local _
  for _ in $(seq 200); do [ -s "$work/server.port" ] && break; sleep 0.05; done
  [ -s "$work/server.port" ] || { echo "control server did not start" >&2; cat "$work/server.log" >&2; return 1; }
  server_port=$(cat "$work/server.port")
}

# The transfer limit is long because a faster clock shortens it too: at 60 times,
# 3600 fake seconds are one real minute for a 1 GiB download.
make_instance() {
  local dir=$1
  mkdir -p "$dir/etc" "$dir/logs"
  cp "$build/src/app/pvBrimlock" "$dir/pvBrimlock"
  cat >"$dir/etc/base.conf" <<EOF
[All]
checktime=5
interval=60
timeout=3600
url=http://127.0.0.1:$server_port/
password=bench-password
metadataHost=127.0.0.1:$server_port
EOF
  # More settings, one a line (packageKeys, for the idle memory of an agent that
  # checks signatures).
  if [ -n "${BENCH_AGENT_SETTINGS:-}" ]; then printf '%s\n' "$BENCH_AGENT_SETTINGS" >>"$dir/etc/base.conf"; fi
  # An installed agent's binary is long on disk; fresh dirty pages of the copy would
  # count as the process's own dirty memory.
  sync "$dir/pvBrimlock"
}

start_agent() {
  local dir=$1 speed=${2:-}
  if [ -n "$speed" ]; then
    local preload
    preload=$(faketime_library) || return 1
    (cd "$dir" && LD_PRELOAD=$preload FAKETIME="+0 x$speed" exec ./pvBrimlock >"$dir/console.log" 2>&1) &
  else
    (cd "$dir" && exec ./pvBrimlock >"$dir/console.log" 2>&1) &
  fi
  agent_pid=$!
}

wait_for_log() {
  local dir=$1 text=$2 count=$3 seconds=$4 i found
  for ((i = 0; i < seconds * 20; i++)); do
    found=$(grep -c -F -- "$text" "$dir/logs/brimlock.log" 2>/dev/null || true)
    if [ "${found:-0}" -ge "$count" ]; then return 0; fi
    kill -0 "$agent_pid" 2>/dev/null || { echo "the agent ended" >&2; cat "$dir/console.log" >&2; return 1; }
    sleep 0.05
  done
  echo "no \"$text\" in the agent's log after $seconds s" >&2
  tail -n 20 "$dir/logs/brimlock.log" >&2 || true
  return 1
}

stop_agent() {
  if [ -n "$agent_pid" ]; then
    kill "$agent_pid" 2>/dev/null || true
    wait "$agent_pid" 2>/dev/null || true
    agent_pid=
  fi
}

stop_everything() {
  stop_agent
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}
