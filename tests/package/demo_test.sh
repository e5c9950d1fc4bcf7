#!/usr/bin/env bash
# The fast demo (scripts/demo.sh with BRIMLOCK_DEMO_FAST=1) stopped as Ctrl-C stops
# it, with this build's agent and development server: the agent ends with exit code
# 0, and the demo leaves none of libfaketime's shared clock state behind.
#
#   bash demo_test.sh AGENT SERVER SOURCE_DIR
set -euo pipefail
agent=$1
server=$2
source=$3
skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAILED: $*"; [ -f "$work/demo.out" ] && sed 's/^/  | /' "$work/demo.out"; exit 1; }
command -v minisign >/dev/null || skip "no minisign"
command -v setsid >/dev/null || skip "no setsid"
compgen -G "/usr/lib/*/faketime/libfaketimeMT.so.1" >/dev/null || skip "no libfaketime"

work=$(mktemp -d)
demo=
finish() {
    if [ -n "$demo" ]; then kill -KILL -- "-$demo" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap finish EXIT
instance=$work/instance

# A session of its own, as a terminal's: Ctrl-C is SIGINT to its process group. The
# demo runs as a terminal's foreground job does, with SIGINT at its default (this
# script's background jobs start with it ignored, which no trap could undo).
BRIMLOCK_DEMO_FAST=1 BRIMLOCK_DEMO_SPEED=60 BRIMLOCK_DEMO_INSTANCE=$instance \
    BRIMLOCK_DEMO_AGENT=$agent BRIMLOCK_DEMO_SERVER=$server \
    setsid env --default-signal=INT bash "$source/scripts/demo.sh" </dev/null >"$work/demo.out" 2>&1 &
demo=$!

# The agent holds agent.lock with its process id; the install is under way once
# the first poll succeeded. Bounded: 120 s, for a sanitizer build on busy cores.
polled=0
for _ in $(seq 1200); do
    if grep -q "check modules succ" "$instance/logs/brimlock.log" 2>/dev/null; then polled=1; break; fi
    kill -0 "$demo" 2>/dev/null || break
    sleep 0.1
done
[ "$polled" = 1 ] || fail "the demo's agent never polled"
agent_pid=$(tr -dc 0-9 <"$instance/agent.lock")
[ -n "$agent_pid" ] || fail "no process id in agent.lock"
[ -e "/dev/shm/faketime_shm_$agent_pid" ] || fail "the agent made no shared clock state: nothing to check"

kill -INT -- "-$demo"
for _ in $(seq 300); do
    kill -0 "$demo" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$demo" 2>/dev/null && fail "the demo did not end within 30 s of Ctrl-C"
wait "$demo" || true
demo=

grep -q "^demo: the agent ended with exit code 0$" "$work/demo.out" || fail "the agent did not end with exit code 0"
for left in "/dev/shm/faketime_shm_$agent_pid" "/dev/shm/sem.faketime_sem_$agent_pid"; do
    [ ! -e "$left" ] || { rm -f "$left"; fail "the demo left $left"; }
done
echo "ok: the demo's agent ended with 0 and left no shared clock state"
