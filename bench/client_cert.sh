#!/usr/bin/env bash
# The exchange's cost with the host's client certificate against without, TLS
# session reuse off (the agent as it is) and on: client_cert_bench against two
# brimlock-devservers on loopback, one that requires a client certificate
# (--client-ca) and one that does not, with certificates made by openssl here.
# The four combinations take turns, ROUNDS times; the medians are printed.
#
# usage: bench/client_cert.sh BUILD [COUNT] [ROUNDS]
set -euo pipefail
build=$(cd "${1:?usage: client_cert.sh BUILD [COUNT] [ROUNDS]}" && pwd)
count=${2:-300}
rounds=${3:-5}
bench=$build/bench/client_cert_bench
server=$build/tools/devserver/brimlock-devserver

dir=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

new="openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
(
  cd "$dir"
  $new -x509 -days 2 -subj /CN=bench-ca -keyout ca.key -out ca.pem
  $new -subj /CN=127.0.0.1 -keyout server.key -out server.csr
  echo subjectAltName=IP:127.0.0.1 > server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext -out server.pem
  $new -subj /O=Fleet/CN=bench-host -keyout host.key -out host.csr
  echo extendedKeyUsage=clientAuth > host.ext
  openssl x509 -req -in host.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile host.ext -out host.pem
  chmod 600 host.key
) >/dev/null 2>&1

# In this shell, not in a command substitution's: the cleanup must know its pid.
start_server() {  # name, extra options...
  local name=$1
  shift
  "$server" --tls-cert "$dir/server.pem" --tls-key "$dir/server.key" --port-file "$dir/$name.port" "$@" \
    </dev/null >/dev/null 2>"$dir/$name.err" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$dir/$name.port" ] && break; sleep 0.05; done
}
start_server plain
plain_port=$(cat "$dir/plain.port")
start_server cert --client-ca "$dir/ca.pem"
cert_port=$(cat "$dir/cert.port")

declare -A runs
for round in $(seq "$rounds"); do
  for reuse in 0 1; do
    for cert in no yes; do
      if [ "$cert" = yes ]; then
        args=(--url "https://127.0.0.1:$cert_port/" --cert "$dir/host.pem" --key "$dir/host.key")
      else
        args=(--url "https://127.0.0.1:$plain_port/")
      fi
      line=$(cd "$dir" && "$bench" "${args[@]}" --ca "$dir/ca.pem" --count "$count" --reuse "$reuse" 2>/dev/null)
      echo "round $round: $line"
      ms=$(sed -n 's/.* \([0-9.]*\) ms each$/\1/p' <<<"$line")
      runs[$cert,$reuse]+="$ms "
    done
  done
done

median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
echo
echo "median ms per exchange over $rounds rounds of $count exchanges:"
for reuse in 0 1; do
  without=$(median <<<"${runs[no,$reuse]}")
  with=$(median <<<"${runs[yes,$reuse]}")
  label=$([ "$reuse" = 1 ] && echo on || echo off)
  echo "  session reuse $label: without certificate $without, with $with, with/without $(awk -v a="$with" -v b="$without" 'BEGIN {printf "%.2f", a / b}')"
done
