#!/bin/sh
# Installer of the sample module, served by brimlock-devserver as a package.
# The agent runs a package with no arguments, so the server writes the module's
# installPath from the desired-state file into the line below before serving it.
# Lays out the module directory with the three scripts the agent runs:
#   admin/trystart.bat   exit 1 while the module runs (starting it when it does not)
#   admin/stop.bat       stops it, exit 0
#   admin/uninstall.bat  stops it and removes the module directory, exit 0
# The .bat names are what the agent looks for; on Linux it runs them with /bin/sh.
set -eu

INSTALL_PATH='@BRIMLOCK_INSTALL_PATH@'

case "$INSTALL_PATH" in
    /?*) ;;
    *) echo "sample installer: no absolute install path was baked in: $INSTALL_PATH" >&2; exit 2 ;;
esac

mkdir -p "$INSTALL_PATH/admin" "$INSTALL_PATH/bin" "$INSTALL_PATH/run"

# The module itself: a heartbeat every few seconds until it is told to stop.
cat > "$INSTALL_PATH/bin/sample-module" <<'EOF'
#!/bin/sh
here=$(cd "$(dirname "$0")/.." && pwd)
child=
trap '[ -n "$child" ] && kill "$child" 2>/dev/null; exit 0' TERM INT
while :; do
    date > "$here/run/heartbeat"
    sleep 5 &
    child=$!
    wait "$child"
done
EOF

# Shared by the three scripts: where the module lives and whether it runs. The
# pid file alone could name a reused pid, so the command line is checked too.
cat > "$INSTALL_PATH/admin/common.sh" <<'EOF'
here=$(cd "$(dirname "$0")/.." && pwd)
pidfile="$here/run/module.pid"
running() {
    [ -f "$pidfile" ] || return 1
    pid=$(cat "$pidfile")
    case "$pid" in ''|*[!0-9]*) return 1 ;; esac
    kill -0 "$pid" 2>/dev/null || return 1
    [ ! -r "/proc/$pid/cmdline" ] || grep -q sample-module "/proc/$pid/cmdline"
}
EOF

cat > "$INSTALL_PATH/admin/trystart.bat" <<'EOF'
#!/bin/sh
. "$(dirname "$0")/common.sh"
running && exit 1
mkdir -p "$here/run"
# Detached from the agent's standard streams: the agent waits for this script only.
"$here/bin/sample-module" </dev/null >>"$here/run/module.log" 2>&1 &
echo $! > "$pidfile"
sleep 1
running && exit 1
exit 0
EOF

cat > "$INSTALL_PATH/admin/stop.bat" <<'EOF'
#!/bin/sh
. "$(dirname "$0")/common.sh"
if running; then
    kill "$pid" 2>/dev/null || true
    tries=0
    while running && [ "$tries" -lt 50 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    running && kill -9 "$pid" 2>/dev/null
fi
rm -f "$pidfile"
exit 0
EOF

cat > "$INSTALL_PATH/admin/uninstall.bat" <<'EOF'
#!/bin/sh
. "$(dirname "$0")/common.sh"
/bin/sh "$here/admin/stop.bat"
case "$here" in
    /?*) rm -rf "$here" ;;
esac
exit 0
EOF

chmod 755 "$INSTALL_PATH/bin/sample-module" "$INSTALL_PATH/admin/trystart.bat" \
    "$INSTALL_PATH/admin/stop.bat" "$INSTALL_PATH/admin/uninstall.bat"
echo "sample module installed in $INSTALL_PATH"
