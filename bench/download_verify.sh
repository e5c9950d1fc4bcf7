#!/usr/bin/env bash
# Download and digest check of one package from a loopback HTTP server: the agent's
# downloadPackage + verifyPackage (bench program download_verify) beside
# `curl -o` of the same file followed by `openssl md5` of it, from the same server
# in the same run. The two take turns, the first of each pair alternating; before
# every timed run the previous output file is removed (the install deletes the
# package file after running it, so a download normally creates it) and dirty pages
# are written back, so that no run pays for the one before it. Prints the median
# wall time and CPU time of each side and the median of the pairwise ratios.
#
# Usage: bench/download_verify.sh BUILD_DIR [RUNS]
# Environment: DOWNLOAD_MIB (default 1024), DOWNLOAD_SYNC (default 1; 0 skips the
# write-back between runs), BENCH_SUMMARY (a file to append key=value figures to).
set -euo pipefail

build=${1:?usage: download_verify.sh BUILD_DIR [RUNS]}
runs=${2:-5}
mib=${DOWNLOAD_MIB:-1024}
sync_between=${DOWNLOAD_SYNC:-1}
ours=$build/bench/download_verify
server_bin=$build/bench/file_server

work=$(mktemp -d "${TMPDIR:-/tmp}/download-bench.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/served" "$work/ours" "$work/theirs"

echo "making a ${mib} MiB package in $work"
head -c $((mib << 20)) /dev/urandom >"$work/served/package.bin"
digest=$(openssl md5 -r "$work/served/package.bin" | cut -c1-32)

"$server_bin" --root "$work/served" --port-file "$work/port" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
[ -s "$work/port" ] || { echo "file server did not start" >&2; cat "$work/server.log" >&2; exit 1; }
uri="http://127.0.0.1:$(cat "$work/port")/package.bin"

run_ours() { "$ours" "$uri" "$digest" "$work/ours"; }
run_theirs() { curl -sS -f -o "$work/theirs/installer.exe" "$uri" && openssl md5 -r "$work/theirs/installer.exe"; }
prepare() {
  rm -f "$work/ours/installer.exe" "$work/theirs/installer.exe"
  if [ "$sync_between" = 1 ]; then sync; fi
}

# Both must get the right bytes before their times mean anything; this also warms
# the server's file into the page cache.
prepare
run_ours || { echo "download_verify failed" >&2; cat "$work/ours/logs/brimlock.log" >&2; exit 1; }
prepare
[ "$(run_theirs | cut -c1-32)" = "$digest" ] || { echo "curl -o + openssl md5 failed" >&2; exit 1; }
echo "digest $digest (both sides agree)"

# Appends "wall cpu" (seconds; cpu is user + system of the command and its children).
timed() {
  local out=$1 start end t0 t1
  shift
  prepare
  t0=$(awk '{ print $14 + $15 + $16 + $17 }' /proc/$$/stat)
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  t1=$(awk '{ print $14 + $15 + $16 + $17 }' /proc/$$/stat)
  awk -v ns=$((end - start)) -v ticks=$((t1 - t0)) -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%.4f %.3f\n", ns / 1e9, ticks / hz }' >>"$out"
}

: >"$work/ours.t"
: >"$work/theirs.t"
for ((i = 1; i <= runs; i++)); do
  if ((i % 2)); then
    timed "$work/ours.t" run_ours
    timed "$work/theirs.t" run_theirs
  else
    timed "$work/theirs.t" run_theirs
    timed "$work/ours.t" run_ours
  fi
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
wall_ours=$(cut -d' ' -f1 "$work/ours.t" | median)
wall_theirs=$(cut -d' ' -f1 "$work/theirs.t" | median)
cpu_ours=$(cut -d' ' -f2 "$work/ours.t" | median)
cpu_theirs=$(cut -d' ' -f2 "$work/theirs.t" | median)
ratio=$(paste -d' ' "$work/ours.t" "$work/theirs.t" | awk '{ print $1 / $3 }' | median)
range=$(paste -d' ' "$work/ours.t" "$work/theirs.t" | awk '{ print $1 / $3 }' | sort -n |
  awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f to %.3f", lo, hi }')

echo "median of $runs runs over ${mib} MiB:"
awk -v wo="$wall_ours" -v wt="$wall_theirs" -v co="$cpu_ours" -v ct="$cpu_theirs" -v mib="$mib" 'BEGIN {
  printf "  ours: downloadPackage + verifyPackage  %7.3f s wall  %7.1f MiB/s  %6.2f s cpu\n", wo, mib / wo, co
  printf "  curl -o + openssl md5                  %7.3f s wall  %7.1f MiB/s  %6.2f s cpu\n", wt, mib / wt, ct
}'
echo "  ours/pair wall time, median of pairwise ratios: $ratio (range $range)"
if [ -n "${BENCH_SUMMARY:-}" ]; then
  printf 'download_ours_s=%s\ndownload_pair_s=%s\ndownload_ratio=%s\ndownload_ratio_range=%s\n' \
    "$wall_ours" "$wall_theirs" "$ratio" "$range" >>"$BENCH_SUMMARY"
fi
