#!/usr/bin/env bash
# Memory of the real agent while idle and while it installs a large package end to
# end: download, digest check, stop, backup, installer and the five-minute start
# supervision. For each package size a fresh instance of pvBrimlock runs in console
# mode against the development control server (loopback only), its clock sixty
# times faster under libfaketime so the supervision takes five seconds; the package
# comes from the bench file server. memory_sampler reads /proc every few ms.
# First, on the real clock (no libfaketime, whose own pages would count):
#   floor         library_floor: libcurl and jsoncpp loaded and used once, nothing else
#   agent idle    pvBrimlock after its first CheckModules exchange
# Then for each package size, on the fast clock:
#   idle before   a few iterations with an empty answer, before the install
#   install       from the answer with status 1 until the module's marker exists;
#                 the peak is also the kernel's VmHWM, reset when the phase starts
#   idle after    a few iterations watching the installed module
# Prints RSS and private memory (Private_Clean + Private_Dirty) in MiB.
#
# Usage: bench/memory.sh BUILD_DIR
# Environment: MEMORY_SIZES_MIB (default "64 1024"), MEMORY_IDLE_MS (default 3000),
# MEMORY_SPEED (clock factor, default 60), BENCH_AGENT_SETTINGS (base.conf lines
# added to the agent's, e.g. packageKeys=RW...), BENCH_SUMMARY (a file to append key=value
# figures to, sizes in KiB).

# The figures are variables that read_figures sets by name.
# shellcheck disable=SC2154
set -euo pipefail

build=${1:?usage: memory.sh BUILD_DIR}
sizes=${MEMORY_SIZES_MIB:-64 1024}
idle_ms=${MEMORY_IDLE_MS:-3000}
speed=${MEMORY_SPEED:-60}
sampler=$build/bench/memory_sampler
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/memory-bench.XXXXXX")
files_pid=
floor_pid=
# shellcheck source=bench/agent_instance.sh
. "$here/agent_instance.sh"
cleanup() {
  stop_everything
  if [ -n "$floor_pid" ]; then kill "$floor_pid" 2>/dev/null || true; wait "$floor_pid" 2>/dev/null || true; fi
  if [ -n "$files_pid" ]; then kill "$files_pid" 2>/dev/null || true; wait "$files_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/served"
"$build/bench/file_server" --root "$work/served" --port-file "$work/files.port" >"$work/files.log" 2>&1 &
files_pid=$!
for _ in $(seq 100); do [ -s "$work/files.port" ] && break; sleep 0.05; done
[ -s "$work/files.port" ] || { echo "file server did not start" >&2; exit 1; }
files_port=$(cat "$work/files.port")
start_control_server

# A package that the agent can run: a shell installer that lays out a module whose
# probe always reads as running, then exits before the random bytes that pad the
# file to its size.
make_package() {
  local file=$1 mib=$2 module=$3
  cat >"$file" <<EOF
#!/bin/sh
p='$module'
mkdir -p "\$p/admin"
printf '#!/bin/sh\nexit 1\n' >"\$p/admin/trystart.bat"
printf '#!/bin/sh\nexit 0\n' >"\$p/admin/stop.bat"
printf '#!/bin/sh\nexit 0\n' >"\$p/admin/uninstall.bat"
exit 0
EOF
  local header
  header=$(stat -c %s "$file")
  head -c $(((mib << 20) - header)) /dev/urandom >>"$file"
}

write_state() {
  local status=$1 uri=$2 md5=$3 module=$4
  cat >"$work/state.json.new" <<EOF
{"modules":[{"status":$status,"moduleId":101,"fileId":1,"name":"bench","installPath":"$module","uri":"$uri","md5":"$md5"}]}
EOF
  mv "$work/state.json.new" "$work/state.json"
}

# KEY=VALUE lines of the sampler into variables prefixed with $1.
read_figures() {
  local prefix=$1 key value
  while IFS='=' read -r key value; do
    printf -v "${prefix}_${key}" '%s' "$value"
  done
}

mib() { if [ "$1" = - ]; then printf '%7s' -; else awk -v k="$1" 'BEGIN { printf "%7.2f", k / 1024 }'; fi; }

# One line of the table: package, phase, four sizes in KiB (or -), a remark.
row() {
  printf '%-10s %-12s %s  %s  %s  %s  %s\n' "$1" "$2" "$(mib "$3")" "$(mib "$4")" "$(mib "$5")" "$(mib "$6")" "${7:-}" \
    >>"$work/table.txt"
}

echo '{"modules":[]}' >"$work/state.json"
"$build/bench/library_floor" "http://127.0.0.1:$server_port/latest/meta-data/uuid" "$work/floor.ready" &
floor_pid=$!
for _ in $(seq 200); do [ -e "$work/floor.ready" ] && break; sleep 0.05; done
[ -e "$work/floor.ready" ] || { echo "library_floor did not get ready" >&2; exit 1; }
read_figures floor < <("$sampler" "$floor_pid" --every 5 --for "$idle_ms")
kill "$floor_pid"
wait "$floor_pid" 2>/dev/null || true
floor_pid=

make_instance "$work/instance-real-clock"
start_agent "$work/instance-real-clock"
wait_for_log "$work/instance-real-clock" "check modules succ." 1 60
read_figures real < <("$sampler" "$agent_pid" --every 5 --for "$idle_ms")
stop_agent

row "none" "floor" "$floor_rss_median" "$floor_rss_max" "$floor_private_median" "$floor_dirty_median" \
  "libcurl and jsoncpp alone (library_floor), real clock"
row "none" "agent idle" "$real_rss_median" "$real_rss_max" "$real_private_median" "$real_dirty_median" \
  "real clock"
if [ -n "${BENCH_SUMMARY:-}" ]; then
  printf 'memory_%s=%s\n' floor_rss "$floor_rss_median" floor_private "$floor_private_median" \
    floor_dirty "$floor_dirty_median" real_rss "$real_rss_median" real_private "$real_private_median" \
    real_dirty "$real_dirty_median" >>"$BENCH_SUMMARY"
fi

for size in $sizes; do
  instance=$work/instance-$size
  module=$work/module-$size
  package=$work/served/package-$size.bin
  echo '{"modules":[]}' >"$work/state.json"
  make_package "$package" "$size" "$module"
  md5=$(openssl md5 -r "$package" | cut -c1-32)
  cat "$package" >/dev/null  # the server's reads come from the page cache
  make_instance "$instance"
  start_agent "$instance" "$speed"
  wait_for_log "$instance" "check modules succ." 2 60

  read_figures before < <("$sampler" "$agent_pid" --every 5 --for "$idle_ms")

  reports=$(grep -c 'SendLogs module=101 file=1 status=0 ' "$work/server.log" || true)
  echo 5 >"/proc/$agent_pid/clear_refs"  # VmHWM from here on is the install's peak
  write_state 1 "http://127.0.0.1:$files_port/package-$size.bin" "$md5" "$module"
  "$sampler" "$agent_pid" --every 5 --until-file "$instance/modules/bench" --timeout 600000 >"$work/install.txt" &
  sampler_pid=$!
  # Once installed the module is only watched, so the next answer installs nothing.
  for _ in $(seq 12000); do [ -e "$instance/modules/bench" ] && break; sleep 0.05; done
  write_state 0 "http://127.0.0.1:$files_port/package-$size.bin" "$md5" "$module"
  wait "$sampler_pid" || { echo "the install of the $size MiB package did not finish" >&2; tail -n 20 "$instance/logs/brimlock.log" >&2; exit 1; }
  read_figures install <"$work/install.txt"
  [ "$(grep -c 'SendLogs module=101 file=1 status=0 ' "$work/server.log" || true)" -gt "$reports" ] ||
    { echo "the install of the $size MiB package did not report success" >&2; tail -n 20 "$instance/logs/brimlock.log" >&2; exit 1; }

  checks=$(grep -c -F "check modules succ." "$instance/logs/brimlock.log")
  wait_for_log "$instance" "check modules succ." $((checks + 1)) 60
  read_figures after < <("$sampler" "$agent_pid" --every 5 --for "$idle_ms")
  stop_agent
  rm -rf "$module" "$module.BRIMLOCK"

  row "$size MiB" "idle before" "$before_rss_median" "$before_rss_max" "$before_private_median" \
    "$before_dirty_median" "fast clock from here on"
  row "" "install" "$install_rss_median" "$install_hwm" "$install_private_max" "$install_dirty_max" \
    "$install_samples samples over $(awk -v ms="$install_milliseconds" 'BEGIN { printf "%.1f", ms / 1000 }') s; RSS max is VmHWM"
  row "" "idle after" "$after_rss_median" "$after_rss_max" "$after_private_median" "$after_dirty_median"
  row "" "peak - idle" - $((install_hwm - before_rss_median)) $((install_private_max - before_private_median)) \
    $((install_dirty_max - before_dirty_median)) "highest while installing minus the median idle before"
  if [ -n "${BENCH_SUMMARY:-}" ]; then
    printf 'memory_%s_%s=%s\n' "$size" idle_rss "$before_rss_median" "$size" idle_private "$before_private_median" \
      "$size" idle_dirty "$before_dirty_median" "$size" after_rss "$after_rss_median" \
      "$size" after_private "$after_private_median" "$size" after_dirty "$after_dirty_median" "$size" peak_rss "$install_hwm" \
      "$size" peak_private "$install_private_max" "$size" peak_dirty "$install_dirty_max" >>"$BENCH_SUMMARY"
  fi
  rm -f "$package"
done

echo "memory in MiB: RSS median and highest; private (clean + dirty) and private dirty: median while idle,"
echo "highest while installing"
printf '  %-10s %-12s %7s  %7s  %7s  %7s\n' package phase "RSS med" "RSS max" private dirty
sed 's/^/  /' "$work/table.txt"
