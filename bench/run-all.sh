#!/usr/bin/env bash
# Runs every benchmark of this folder against one Release build and prints each
# one's own report, then a table of the figures beside their goals. Takes about ten
# minutes with the defaults and needs some 4 GiB free in TMPDIR (default /tmp).
#
# Usage: bench/run-all.sh [BUILD_DIR]   (default build-bench; built when missing)
# Environment: BENCH_RUNS (runs of the timed comparisons, default 9); each
# benchmark's own variables (see the top of each script) pass through.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-bench}
runs=${BENCH_RUNS:-9}
if [ ! -x "$build/src/app/pvBrimlock" ] || [ ! -x "$build/bench/download_verify" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
fi

summary=$(mktemp "${TMPDIR:-/tmp}/bench-summary.XXXXXX")
logs=$(mktemp -d "${TMPDIR:-/tmp}/bench-logs.XXXXXX")
trap 'rm -rf "$summary" "$logs"' EXIT
export BENCH_SUMMARY=$summary

section() { printf '\n== %s\n' "$1"; }

section "1. MD5 of a cached file: ours (4096-byte reads) beside openssl md5 and md5sum"
bash bench/md5_file.sh "$build/bench/md5_file" "$runs" | tee "$logs/md5.txt"

section "2. Download and digest check from a loopback HTTP server"
bash bench/download_verify.sh "$build" "$runs" | tee "$logs/download.txt"

section "2b. A signed package: the agent's download and checks beside curl -o, openssl md5 and minisign -V"
bash bench/signed_download.sh "$build" "$runs" | tee "$logs/signed.txt"

section "3. Memory of the agent, idle and installing"
bash bench/memory.sh "$build" | tee "$logs/memory.txt"

section "4. CPU time of an idle agent"
bash bench/idle_cpu.sh "$build" | tee "$logs/idle.txt"

section "5. One CheckModules exchange against the number of answer entries"
mkdir -p "$logs/check"
"$build/bench/check_modules_bench" --sizes 1,100,1000,10000 --runs "$runs" --workdir "$logs/check" |
  tee "$logs/check.txt"

section "6. Peak memory of one exchange against the shape of its answer"
mkdir -p "$logs/answers"
"$build/bench/answer_memory" --mib 15.9 --workdir "$logs/answers"
"$build/bench/answer_memory" --mib 64 --shapes zeros,string --workdir "$logs/answers"

# The figures of md5_file.sh come from its own report; the others from the summary.
value() { awk -F= -v k="$1" '$1 == k { v = $2 } END { print v }' "$summary"; }
md5_ratio=$(awk '/ours\/openssl time/ { print $NF }' "$logs/md5.txt")
md5_openssl=$(awk '/^  openssl md5 .* MiB\/s/ { print $5; exit }' "$logs/md5.txt")
md5_ours=$(awk '/^  ours .* MiB\/s/ { print $4; exit }' "$logs/md5.txt")
md5_ipb=$(awk '/^  ours .* per byte/ { print $3 }' "$logs/md5.txt")
kib_mib() { awk -v k="$1" 'BEGIN { printf "%.2f", k / 1024 }'; }
per_entry() { awk -v n="$1" '$1 == n { print $3 }' "$logs/check.txt"; }
median_ms() { awk -v n="$1" '$1 == n { print $2 }' "$logs/check.txt"; }

section "Figures against goals"
{
  printf '| # | figure | measured | goal |\n|---|---|---|---|\n'
  printf '| 1 | MD5 throughput, ours / openssl md5 | %s / %s MiB/s = %s | at least 0.95 |\n' \
    "$md5_ours" "$md5_openssl" "$(awk -v o="$md5_ours" -v s="$md5_openssl" 'BEGIN { printf "%.3f", o / s }')"
  printf '| 1 | MD5 time, ours / openssl md5 | %s | |\n' "$md5_ratio"
  printf '| 1 | MD5 instructions per byte, ours (callgrind) | %s | at most 10.5 |\n' "${md5_ipb:--}"
  printf '| 2 | download + digest check, %s MiB: ours / (curl -o + openssl md5) | %s s / %s s: ratio %s (%s) | at most 0.95 |\n' \
    "${DOWNLOAD_MIB:-1024}" "$(value download_ours_s)" "$(value download_pair_s)" "$(value download_ratio)" "$(value download_ratio_range)"
  printf '| 2b | signed %s MiB package: agent (MD5 + signature) / (curl -o + openssl md5 + minisign -V) | %s s / %s s: ratio %s (%s); agent without keys %s s | at most 0.8 |\n' \
    "${DOWNLOAD_MIB:-1024}" "$(value signed_ours_s)" "$(value signed_chain_s)" "$(value signed_ratio)" "$(value signed_ratio_range)" "$(value signed_plain_s)"
  printf '| 3 | agent idle (real clock): RSS, private (private dirty) | %s MiB, %s MiB (%s MiB) | RSS below 12 MiB, private below 4 MiB |\n' \
    "$(kib_mib "$(value memory_real_rss)")" "$(kib_mib "$(value memory_real_private)")" "$(kib_mib "$(value memory_real_dirty)")"
  printf '| 3 | floor: libcurl + jsoncpp alone, idle: RSS, private (private dirty) | %s MiB, %s MiB (%s MiB) | |\n' \
    "$(kib_mib "$(value memory_floor_rss)")" "$(kib_mib "$(value memory_floor_private)")" "$(kib_mib "$(value memory_floor_dirty)")"
  for size in ${MEMORY_SIZES_MIB:-64 1024}; do
    printf '| 3 | %s MiB install (fast clock): idle before, VmHWM while installing, idle after | %s, %s (+%s), %s MiB RSS; private dirty %s, %s (+%s), %s MiB | peak at most 1 MiB above idle |\n' \
      "$size" "$(kib_mib "$(value "memory_${size}_idle_rss")")" "$(kib_mib "$(value "memory_${size}_peak_rss")")" \
      "$(kib_mib $(($(value "memory_${size}_peak_rss") - $(value "memory_${size}_idle_rss"))))" \
      "$(kib_mib "$(value "memory_${size}_after_rss")")" \
      "$(kib_mib "$(value "memory_${size}_idle_dirty")")" "$(kib_mib "$(value "memory_${size}_peak_dirty")")" \
      "$(kib_mib $(($(value "memory_${size}_peak_dirty") - $(value "memory_${size}_idle_dirty"))))" \
      "$(kib_mib "$(value "memory_${size}_after_dirty")")"
  done
  for clock in real_clock fast_clock; do
    printf '| 4 | idle CPU, %s: %s s, %s iterations, %s exchanges | %s ms (%s wake-ups) | effectively zero |\n' \
      "${clock/_/ }" "$(value "idle_${clock}_seconds")" "$(value "idle_${clock}_iterations")" \
      "$(value "idle_${clock}_exchanges")" \
      "$(awk -v ns="$(value "idle_${clock}_cpu_ns")" 'BEGIN { printf "%.3f", ns / 1e6 }')" "$(value "idle_${clock}_wakeups")"
  done
  for n in 1 100 1000 10000; do
    printf '| 5 | one CheckModules exchange, %s entries | %s ms (%s us per entry) | linear; 10000 under 1 s |\n' \
      "$n" "$(median_ms "$n")" "$(per_entry "$n")"
  done
}
