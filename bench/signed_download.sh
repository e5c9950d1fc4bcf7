#!/usr/bin/env bash
# A signed package from a loopback HTTP server: the agent's downloadPackage +
# verifyPackage with packageKeys set (bench program download_verify: the download,
# one read of the file for its MD5 and its BLAKE2b-512, the fetch of the .minisig
# and its check) beside the chain a user would run instead: `curl -o`, then
# `openssl md5`, then `minisign -V`, from the same server in the same run. The
# agent without keys (download and MD5 only) runs too, for the cost of the
# signature. They take turns, the order rotating each run; before every timed run
# the previous output files are removed and dirty pages written back (sync).
# Prints the median wall time of each and the median and range of the pairwise
# ratios agent/chain.
#
# Usage: bench/signed_download.sh BUILD_DIR [RUNS]
# Environment: DOWNLOAD_MIB (default 1024), DOWNLOAD_SYNC (default 1), BENCH_SUMMARY
# (a file to append key=value figures to).
set -euo pipefail

build=${1:?usage: signed_download.sh BUILD_DIR [RUNS]}
runs=${2:-5}
mib=${DOWNLOAD_MIB:-1024}
sync_between=${DOWNLOAD_SYNC:-1}
ours=$build/bench/download_verify
server_bin=$build/bench/file_server

work=$(mktemp -d "${TMPDIR:-/tmp}/signed-bench.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/served" "$work/ours" "$work/plain" "$work/chain" "$work/keys"

echo "making a ${mib} MiB package in $work, signed with a new key"
head -c $((mib << 20)) /dev/urandom >"$work/served/package.bin"
digest=$(openssl md5 -r "$work/served/package.bin" | cut -c1-32)
minisign -G -W -f -p "$work/keys/bench.pub" -s "$work/keys/bench.sec" </dev/null >/dev/null 2>&1
minisign -S -s "$work/keys/bench.sec" -m "$work/served/package.bin" -t "bench package" </dev/null >/dev/null
key=$(sed -n 2p "$work/keys/bench.pub")

"$server_bin" --root "$work/served" --port-file "$work/port" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
[ -s "$work/port" ] || { echo "file server did not start" >&2; cat "$work/server.log" >&2; exit 1; }
base="http://127.0.0.1:$(cat "$work/port")"
uri="$base/package.bin"

run_ours() { "$ours" "$uri" "$digest" "$work/ours" "$key"; }
run_plain() { "$ours" "$uri" "$digest" "$work/plain"; }
# The chain as a script would run it: each step must pass before the next.
run_chain() {
  curl -sS -f -o "$work/chain/installer.exe" "$uri" &&
    curl -sS -f -o "$work/chain/installer.exe.minisig" "$uri.minisig" &&
    [ "$(openssl md5 -r "$work/chain/installer.exe" | cut -c1-32)" = "$digest" ] &&
    minisign -q -V -m "$work/chain/installer.exe" -P "$key"
}
prepare() {
  rm -f "$work"/{ours,plain,chain}/installer.exe "$work/chain/installer.exe.minisig"
  if [ "$sync_between" = 1 ]; then sync; fi
}

# Each must pass before its time means anything; this also warms the page cache.
prepare
run_ours || { echo "download_verify with keys failed" >&2; cat "$work/ours/logs/brimlock.log" >&2; exit 1; }
grep -q "signature check succ" "$work/ours/logs/brimlock.log" || { echo "no signature check" >&2; exit 1; }
prepare
run_plain || { echo "download_verify failed" >&2; exit 1; }
prepare
run_chain || { echo "curl -o + openssl md5 + minisign -V failed" >&2; exit 1; }
echo "digest $digest, signature verified by both"

# Appends the wall time in seconds.
timed() {
  local out=$1 start end
  shift
  prepare
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.4f\n", ns / 1e9 }' >>"$out"
}

: >"$work/ours.t"
: >"$work/plain.t"
: >"$work/chain.t"
for ((i = 0; i < runs; i++)); do
  case $((i % 3)) in
    0) order="ours chain plain" ;;
    1) order="chain plain ours" ;;
    2) order="plain ours chain" ;;
  esac
  for side in $order; do timed "$work/$side.t" "run_$side"; done
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
wall_ours=$(median <"$work/ours.t")
wall_plain=$(median <"$work/plain.t")
wall_chain=$(median <"$work/chain.t")
ratios=$(paste -d' ' "$work/ours.t" "$work/chain.t" | awk '{ print $1 / $2 }')
ratio=$(echo "$ratios" | median)
range=$(echo "$ratios" | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f to %.3f", lo, hi }')
spread() { sort -n "$1" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f to %.3f", lo, hi }'; }

echo "median of $runs runs over ${mib} MiB:"
awk -v wo="$wall_ours" -v wp="$wall_plain" -v wc="$wall_chain" -v mib="$mib" \
  -v so="$(spread "$work/ours.t")" -v sp="$(spread "$work/plain.t")" -v sc="$(spread "$work/chain.t")" 'BEGIN {
  printf "  agent, MD5 and signature check           %7.3f s wall  %7.1f MiB/s  (%s s)\n", wo, mib / wo, so
  printf "  agent, MD5 only (no packageKeys)         %7.3f s wall  %7.1f MiB/s  (%s s)\n", wp, mib / wp, sp
  printf "  curl -o, openssl md5, minisign -V        %7.3f s wall  %7.1f MiB/s  (%s s)\n", wc, mib / wc, sc
}'
echo "  agent/chain wall time, median of pairwise ratios: $ratio (range $range)"
if [ -n "${BENCH_SUMMARY:-}" ]; then
  printf 'signed_ours_s=%s\nsigned_plain_s=%s\nsigned_chain_s=%s\nsigned_ratio=%s\nsigned_ratio_range=%s\n' \
    "$wall_ours" "$wall_plain" "$wall_chain" "$ratio" "$range" >>"$BENCH_SUMMARY"
fi
