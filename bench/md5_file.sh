#!/usr/bin/env bash
# Hashes one cached file of pseudo-random bytes with our md5_file (read as the
# package check reads it: fread of 4096 bytes into one Md5) beside `openssl md5`
# and `md5sum`, several runs in turn, and prints the median wall times and the
# ratios, then the best run of each with the spread (fastest to slowest), and the
# ratio of the best runs, which the machine's load touches least. Then counts instructions per byte of ours and of `openssl md5` under
# callgrind on a smaller file (whole process, start-up included).
#
# Usage: bench/md5_file.sh BUILD_DIR/bench/md5_file [RUNS]
# Environment: MD5_FILE_MIB (default 1024), MD5_CALLGRIND_MIB (default 64; 0 counts no
# instructions).
set -euo pipefail

ours=${1:?usage: md5_file.sh PATH/TO/md5_file [RUNS]}
runs=${2:-5}
file_mib=${MD5_FILE_MIB:-1024}
callgrind_mib=${MD5_CALLGRIND_MIB:-64}

work=$(mktemp -d "${TMPDIR:-/tmp}/md5-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "making a ${file_mib} MiB file in $work"
head -c $((file_mib << 20)) /dev/urandom >"$work/big"
cat "$work/big" >/dev/null  # into the page cache before the first timed run

# The three must agree before their times mean anything.
digest_ours=$("$ours" "$work/big" | cut -c1-32)
digest_openssl=$(openssl md5 -r "$work/big" | cut -c1-32)
digest_md5sum=$(md5sum "$work/big" | cut -c1-32)
if [ "$digest_ours" != "$digest_openssl" ] || [ "$digest_ours" != "$digest_md5sum" ]; then
  echo "digests differ: ours $digest_ours, openssl $digest_openssl, md5sum $digest_md5sum" >&2
  exit 1
fi
echo "digest $digest_ours (all three agree)"

# Wall seconds of one run, output discarded.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.4f\n", ns / 1e9 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/ours.t"
: >"$work/openssl.t"
: >"$work/md5sum.t"
for ((i = 1; i <= runs; i++)); do
  seconds "$ours" "$work/big" >>"$work/ours.t"
  seconds openssl md5 "$work/big" >>"$work/openssl.t"
  seconds md5sum "$work/big" >>"$work/md5sum.t"
done
t_ours=$(median <"$work/ours.t")
t_openssl=$(median <"$work/openssl.t")
t_md5sum=$(median <"$work/md5sum.t")
echo "median of $runs runs over ${file_mib} MiB (wall seconds):"
awk -v o="$t_ours" -v s="$t_openssl" -v m="$t_md5sum" -v mib="$file_mib" 'BEGIN {
  printf "  ours        %7.3f s  %7.1f MiB/s\n", o, mib / o
  printf "  openssl md5 %7.3f s  %7.1f MiB/s  ours/openssl time %.3f\n", s, mib / s, o / s
  printf "  md5sum      %7.3f s  %7.1f MiB/s  ours/md5sum time %.3f\n", m, mib / m, o / m
}'

best() { sort -n | head -n 1; }
worst() { sort -n | tail -n 1; }
echo "best of $runs runs (spread: fastest to slowest):"
awk -v o="$(best <"$work/ours.t")" -v O="$(worst <"$work/ours.t")" \
    -v s="$(best <"$work/openssl.t")" -v S="$(worst <"$work/openssl.t")" \
    -v m="$(best <"$work/md5sum.t")" -v M="$(worst <"$work/md5sum.t")" -v mib="$file_mib" 'BEGIN {
  printf "  ours        %7.3f s  %7.1f MiB/s  (%.3f to %.3f s)\n", o, mib / o, o, O
  printf "  openssl md5 %7.3f s  %7.1f MiB/s  (%.3f to %.3f s)  ours/openssl throughput %.3f\n", s, mib / s, s, S, s / o
  printf "  md5sum      %7.3f s  %7.1f MiB/s  (%.3f to %.3f s)  ours/md5sum throughput %.3f\n", m, mib / m, m, M, m / o
}'

if [ "$callgrind_mib" -eq 0 ]; then
  exit 0
fi
if ! command -v valgrind >/dev/null; then
  echo "valgrind not installed: no instruction counts"
  exit 0
fi
head -c $((callgrind_mib << 20)) "$work/big" >"$work/small"
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/Collected :/ { print $NF }'
}
i_ours=$(instructions "$ours" "$work/small")
i_openssl=$(instructions openssl md5 "$work/small")
echo "instructions under callgrind over ${callgrind_mib} MiB:"
awk -v o="$i_ours" -v s="$i_openssl" -v bytes=$((callgrind_mib << 20)) 'BEGIN {
  printf "  ours        %12d  %6.2f per byte\n", o, o / bytes
  printf "  openssl md5 %12d  %6.2f per byte  ours/openssl %.3f\n", s, s / bytes, o / s
}'
