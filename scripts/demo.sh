#!/usr/bin/env bash
# Shows the agent at work on this machine: installs the packages that building needs,
# builds the agent and the development control server, sets up an instance folder,
# starts the server with the sample module and runs the agent in console mode, with
# both logs shown live, until Ctrl-C stops the agent, the module and the server.
#
#   bash scripts/demo.sh                         real time: the first install takes
#                                                a little over five minutes
#   BRIMLOCK_DEMO_FAST=1 bash scripts/demo.sh    the agent's clock runs ten times
#                                                faster (libfaketime)
#
# Optional: BRIMLOCK_DEMO_SPEED (the factor of the fast clock, default 10),
# BRIMLOCK_DEMO_BUILD (build folder, default build/demo), BRIMLOCK_DEMO_INSTANCE
# (instance folder, default instance/ at the top of the tree; git ignores it),
# BRIMLOCK_DEMO_AGENT and BRIMLOCK_DEMO_SERVER (a pvBrimlock and a
# brimlock-devserver already built: both given, nothing is installed or built).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BRIMLOCK_DEMO_BUILD:-build/demo}
instance=${BRIMLOCK_DEMO_INSTANCE:-instance}
fast=${BRIMLOCK_DEMO_FAST:-0}
speed=${BRIMLOCK_DEMO_SPEED:-10}
# The install path that tools/devserver/sample/state.json names; each run puts the
# module in a folder of its own instead (see below).
sample_path=/tmp/brimlock-demo/modules/sample
module_root=
module_path=
password=dev-password

say() { printf 'demo: %s\n' "$*"; }

case "$speed" in '' | *[!0-9]* | 0) say "BRIMLOCK_DEMO_SPEED must be a whole number above 0"; exit 2 ;; esac

# Stops the sample module wherever an install left it (its directory or the backup).
stop_sample_module() {
    local dir
    [ -n "$module_path" ] || return 0
    for dir in "$module_path" "$module_path.BRIMLOCK"; do
        if [ -f "$dir/admin/stop.bat" ]; then /bin/sh "$dir/admin/stop.bat" >/dev/null 2>&1 || true; fi
    done
}

agent_binary=${BRIMLOCK_DEMO_AGENT:-}
server_binary=${BRIMLOCK_DEMO_SERVER:-}
if [ -z "$agent_binary" ] || [ -z "$server_binary" ]; then
    # The demo needs no Windows cross toolchain.
    BRIMLOCK_WINDOWS=${BRIMLOCK_WINDOWS:-0} bash scripts/setup.sh

    say "building in $build"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBRIMLOCK_TESTS=OFF -DBRIMLOCK_BENCH=OFF >/dev/null
    cmake --build "$build" -j "$(nproc)" --target pvBrimlock brimlock-devserver >/dev/null
    agent_binary=$build/src/app/pvBrimlock
    server_binary=$build/tools/devserver/brimlock-devserver
fi

preload=
if [ "$fast" = 1 ]; then
    for candidate in /usr/lib/*/faketime/libfaketimeMT.so.1 /usr/lib/faketime/libfaketimeMT.so.1; do
        if [ -f "$candidate" ]; then preload=$candidate; break; fi
    done
    if [ -z "$preload" ]; then say "BRIMLOCK_DEMO_FAST needs libfaketime (package faketime)"; exit 1; fi
fi

# Every run starts from scratch: a fresh instance folder and no module installed. A
# folder of that name that this script did not make is left alone.
if [ -e "$instance" ] && [ ! -f "$instance/.brimlock-demo" ]; then
    say "$instance exists and was not made by this script; remove it or set BRIMLOCK_DEMO_INSTANCE"
    exit 1
fi
rm -rf "$instance"
mkdir -p "$instance/etc" "$instance/logs" "$instance/devserver"
touch "$instance/.brimlock-demo"
cp "$agent_binary" "$instance/pvBrimlock"
( umask 077 && printf '%s\n' "$password" > "$instance/devserver/password" )

agent_pid=
server_pid=
viewer_pids=()
# libfaketime keeps the fast clock's start time, shared by the agent and all it
# starts, in /dev/shm/faketime_shm_<id> and the semaphore sem.faketime_sem_<id>,
# named after the id of the tree's first process, the agent. Nothing removes them
# when the agent is stopped, and a later process with that id would take over the
# old start time, so the demo removes them: any left under the id before the agent
# starts, and the agent's once it and its module have stopped.
clock_owner=
remove_clock_share() {
    rm -f "/dev/shm/faketime_shm_$1" "/dev/shm/sem.faketime_sem_$1"
}
cleanup() {
    # A second Ctrl-C must not cut the cleanup short and leave the module running.
    trap - EXIT
    trap "" INT TERM
    echo
    say "stopping the agent, the sample module and the server"
    if [ -n "$agent_pid" ]; then
        kill "$agent_pid" 2>/dev/null || true
        local status=0
        wait "$agent_pid" 2>/dev/null || status=$?
        say "the agent ended with exit code $status"
    fi
    stop_sample_module
    if [ -n "$clock_owner" ]; then remove_clock_share "$clock_owner"; fi
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    # Lets the viewers print the last lines before they go.
    sleep 0.5
    for pid in "${viewer_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    # The folder this run made, by the name mktemp gave it.
    if [ -n "$module_root" ]; then rm -rf -- "$module_root"; fi
    say "the instance folder $instance stays for a look: logs/brimlock.log, devserver/"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The module goes into a folder made for this run, owned by the user running the
# demo and closed to everyone else (mode 0700), so that two demos at once, or a
# demo beside the tests, never share a module folder, and no other user can plant
# a script there that the agent would run.
module_root=$(mktemp -d /tmp/brimlock-demo.XXXXXX)
module_path=$module_root/modules/sample
sed "s|\"$sample_path\"|\"$module_path\"|" tools/devserver/sample/state.json >"$instance/devserver/state.json"
grep -q "\"$module_path\"" "$instance/devserver/state.json" || { say "cannot set the module's path"; exit 1; }

# The sample package is signed with a key made for this run, and the agent pins that
# key (packageKeys): its log shows the signature check before the installer runs. A
# signature covers the file as served, so the module's path is written into a copy
# here rather than by the server.
mkdir -p "$instance/devserver/packages" "$instance/devserver/keys"
sed "s|@BRIMLOCK_INSTALL_PATH@|$module_path|" tools/devserver/sample/sample-module.sh \
    >"$instance/devserver/packages/sample-module.sh"
minisign -G -W -f -p "$instance/devserver/keys/demo.pub" -s "$instance/devserver/keys/demo.sec" \
    </dev/null >/dev/null 2>&1 || { say "minisign cannot make a key"; exit 1; }
minisign -S -s "$instance/devserver/keys/demo.sec" -m "$instance/devserver/packages/sample-module.sh" \
    -t "sample module, signed by scripts/demo.sh" </dev/null >/dev/null || { say "minisign cannot sign"; exit 1; }
package_key=$(sed -n 2p "$instance/devserver/keys/demo.pub")

"$server_binary" --port 0 --port-file "$instance/devserver/port" \
    --password-file "$instance/devserver/password" \
    --state "$instance/devserver/state.json" --packages "$instance/devserver/packages" \
    --record "$instance/devserver/requests.jsonl" >"$instance/devserver/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
    [ -s "$instance/devserver/port" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
done
if [ ! -s "$instance/devserver/port" ]; then
    say "the development server did not start:"
    cat "$instance/devserver/server.log"
    exit 1
fi
port=$(cat "$instance/devserver/port")

( umask 077 && cat >"$instance/etc/base.conf" <<EOF
; Made by scripts/demo.sh: the development control server on loopback.
[All]
checktime=5
interval=60
timeout=30
url=http://127.0.0.1:$port/
metadataHost=127.0.0.1:$port
password=$password
packageKeys=$package_key
EOF
)

cat <<EOF

demo: instance folder   $instance/  (pvBrimlock, etc/base.conf, logs/brimlock.log, modules/)
demo: control server    http://127.0.0.1:$port/  (output: $instance/devserver/server.log,
                        every request as JSON: $instance/devserver/requests.jsonl)
demo: desired state     $instance/devserver/state.json, read on every poll: status 0 only
                        watches the module, -1 removes it, a wrong md5 fails the digest check
demo: the module        $module_path
demo: signed package    $instance/devserver/packages/sample-module.sh and its .minisig, key
                        in $instance/devserver/keys/; the log shows "signature check succ"
EOF
if [ "$fast" = 1 ]; then
    say "clock           $speed times faster: the install takes about $((310 / speed)) s, an iteration $((60 / speed)) s"
else
    say "clock           real time: the install takes a little over five minutes, an iteration 60 s"
fi
say "Ctrl-C stops the agent, the module and the server"
echo

# Both logs, live: [server] lines are the requests as the server saw them, [agent]
# lines the agent's own log file.
tail -n +1 -F "$instance/devserver/server.log" 2>/dev/null > >(sed -u 's/^/[server] /') &
viewer_pids+=($!)
tail -n +1 -F "$instance/logs/brimlock.log" 2>/dev/null > >(sed -u 's/^/[agent]  /') &
viewer_pids+=($!)

# Console mode: no argument. The agent runs in the background so that Ctrl-C reaches
# this script's trap at once; the trap then stops it.
if [ -n "$preload" ]; then
    # The subshell's id is the agent's after the exec.
    (cd "$instance" && remove_clock_share "$BASHPID" && LD_PRELOAD=$preload FAKETIME="+0 x$speed" exec ./pvBrimlock) &
    clock_owner=$!
else
    (cd "$instance" && exec ./pvBrimlock) &
fi
agent_pid=$!
set +e
wait "$agent_pid"
status=$?
set -e
agent_pid=
say "the agent ended with exit code $status"
exit "$status"
