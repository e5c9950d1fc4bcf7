#!/usr/bin/env bash
# Runs inside the private mount namespace that package_test.sh makes: scratch mounts
# over the host's paths first, then the package's life from a first install to the
# purge, with assertions after each step.
#
#   deb_lifecycle.sh SCRATCH SOURCE_DIR PREVIOUS_DEB CURRENT_DEB TAG
#
# TAG names this run's mounts and is written into the files it leaves in /opt, so
# that package_test.sh can tell a leak of this run's from the package installed on
# the host by other means.
set -euo pipefail

scratch=$1
source_dir=$2
previous_deb=$3
current_deb=$4
tag=$5

fail() {
  echo "FAILED: $*" >&2
  [ ! -s "$scratch/dpkg.out" ] || { echo "--- last dpkg output:" >&2; cat "$scratch/dpkg.out" >&2; }
  exit 1
}

# --- Scratch copies of everything dpkg and the maintainer scripts write.
layers="$scratch/layers"
mkdir -p "$layers"
mount -t tmpfs "$tag" "$layers"
overlay() {
  local name
  name=$(echo "$1" | tr / _)
  mkdir -p "$layers/$name.upper" "$layers/$name.work"
  mount -t overlay "$tag" -o "lowerdir=$1,upperdir=$layers/$name.upper,workdir=$layers/$name.work" "$1"
}
# /var/lib holds dpkg's database and the compiled journal catalog that systemd's
# trigger writes; /usr/lib the catalog the package ships.
overlay /var/lib
overlay /usr/share
overlay /usr/sbin
overlay /usr/lib
for dir in /opt /etc/systemd /run; do mount -t tmpfs "$tag" "$dir"; done
mkdir -p /etc/systemd/system
# The host may have the package installed by other means; that install is not this
# run's, and its files are not in the empty /opt: the scratch database forgets it,
# so that the run begins with a first install.
if dpkg-query -W brimlock-agent >/dev/null 2>&1; then
  awk 'BEGIN { RS = ""; ORS = "\n\n" } $0 !~ /^Package: brimlock-agent\n/' /var/lib/dpkg/status >"$scratch/status"
  cat "$scratch/status" >/var/lib/dpkg/status
  rm -f /var/lib/dpkg/info/brimlock-agent.*
fi

state="$scratch/state"
mkdir -p "$state" "$scratch/bin"
cat > "$scratch/bin/systemctl" <<EOF
#!/bin/sh
echo "\$*" >> "$state/calls"
verb=
for a in "\$@"; do case "\$a" in -*) ;; *) verb=\$a; break;; esac; done
case "\$verb" in
  is-active) if [ -e "$state/active" ]; then echo active; exit 0; fi; echo inactive; exit 3;;
  is-enabled) echo enabled;;
  start) touch "$state/active";;
  stop) rm -f "$state/active";;
  restart|try-restart) [ ! -e "$state/active" ] || echo "\$verb" >> "$state/restarts";;
esac
exit 0
EOF
chmod 755 "$scratch/bin/systemctl"
# The local policy: the file "$state/policy" holds policy-rc.d's exit status.
cat > /usr/sbin/policy-rc.d <<EOF
#!/bin/sh
exit "\$(cat "$state/policy" 2>/dev/null || echo 0)"
EOF
chmod 755 /usr/sbin/policy-rc.d
export PATH="$scratch/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
unset BRIMLOCK_UNIT_DIR

agent_dir=/opt/brimlock
unit=/etc/systemd/system/BrimlockSvc.service

# --- Helpers.
run_dpkg() {
  rm -f "$state/calls" "$state/restarts"
  if ! dpkg --log="$scratch/dpkg.log" "$@" </dev/null >"$scratch/dpkg.out" 2>&1; then
    fail "dpkg $*"
  fi
  # pvBrimlock's service commands exit with 0 whatever happened; anything else is
  # a crash (or a sanitizer's report).
  ! grep -q "ended with status" "$scratch/dpkg.out" || fail "a service command crashed"
  [ -z "${BRIMLOCK_TEST_VERBOSE:-}" ] || { echo "--- dpkg $*"; cat "$scratch/dpkg.out"; calls; }
}
# The stand-in's calls, one a line, or nothing.
calls() { cat "$state/calls" 2>/dev/null || true; }
# Whether the stand-in was asked for VERB on the agent's unit.
called() { calls | grep -Eq "(^| )$1( .*)? BrimlockSvc\.service$"; }
expect_output() { grep -qF -- "$1" "$scratch/dpkg.out" || fail "dpkg's output lacks: $1"; }
expect_mode() {
  local got
  got=$(stat -c '%a %U:%G %F' "$1")
  [ "$got" = "$2" ] || fail "$1 is '$got', not '$2'"
}
package_status() { dpkg-query -W -f='${db:Status-Status} ${Version}' brimlock-agent 2>/dev/null || echo not-installed; }
systemd_running() { if [ "$1" = yes ]; then mkdir -p /run/systemd/system; else rm -rf /run/systemd; fi; }

# --- Without a running systemd the scripts leave the service alone, in one line each.
systemd_running no
run_dpkg -i "$current_deb"
[ "$(grep -c 'systemd is not running' "$scratch/dpkg.out")" = 1 ] || fail "install: not one line about systemd"
[ ! -e "$unit" ] || fail "install without systemd created the unit"
[ -z "$(calls)" ] || fail "install without systemd ran systemctl: $(calls)"
run_dpkg --purge brimlock-agent
expect_output "systemd is not running"
[ ! -e "$agent_dir" ] || fail "purge left $(find "$agent_dir")"

# --- A first install where the local policy forbids starting services.
systemd_running yes
echo 101 > "$state/policy"
run_dpkg -i "$current_deb"
[ -e "$unit" ] || fail "install did not create the unit"
! called start || fail "the service was started against the policy"
expect_output "policy-rc.d forbids starting services"
run_dpkg --purge brimlock-agent
[ ! -e "$unit" ] || fail "removal left the unit"
rm "$state/policy"

# --- First install of the previous version: files, modes, unit, service started;
# under umask 000, as a tool that runs dpkg may leave it: the modes must not follow.
umask 000
run_dpkg -i "$previous_deb"
umask 022
expect_mode "$unit" "644 root:root regular file"
expect_output "service [BrimlockSvc] installed successfully"
expect_output "service [BrimlockSvc] started successfully"
expect_mode "$agent_dir" "755 root:root directory"
expect_mode "$agent_dir/pvBrimlock" "755 root:root regular file"
expect_mode "$agent_dir/etc/base.conf" "600 root:root regular file"
for dir in logs modules journal; do expect_mode "$agent_dir/$dir" "755 root:root directory"; done
cmp -s "$agent_dir/etc/base.conf" "$source_dir/packaging/base.conf" || fail "base.conf differs from packaging/base.conf"
! readelf -S "$agent_dir/pvBrimlock" | grep -q '\.symtab' || fail "pvBrimlock is not stripped"
grep -qx 'ExecStart="/opt/brimlock/pvBrimlock"' "$unit" || fail "the unit does not start /opt/brimlock/pvBrimlock: $(cat "$unit")"
called enable || fail "install did not enable the unit: $(calls)"
[ -e "$state/active" ] || fail "install did not start the service: $(calls)"

# Every setting of the README's table has its default in the packaged file.
settings=$(sed -n '/^## Configuration/,/^## /s/^| `\([A-Za-z]*\)` |.*/\1/p' "$source_dir/README.md")
[ -n "$settings" ] || fail "no settings found in README.md"
for key in $settings; do
  grep -q "^;$key=" "$agent_dir/etc/base.conf" || fail "base.conf has no default line for $key"
done

# --- Upgrade while running: the edited conffile stays, the agent is restarted.
printf 'url=http://127.0.0.1:9/\n; %s\n' "$tag" >> "$agent_dir/etc/base.conf"
edited=$(cat "$agent_dir/etc/base.conf")
unit_before=$(cat "$unit")
run_dpkg -i "$current_deb"
[ "$(package_status)" = "installed $(dpkg-deb -f "$current_deb" Version)" ] || fail "after the upgrade: $(package_status)"
[ "$(cat "$agent_dir/etc/base.conf")" = "$edited" ] || fail "the upgrade replaced the edited base.conf"
expect_mode "$agent_dir/etc/base.conf" "600 root:root regular file"
[ "$(cat "$unit")" = "$unit_before" ] || fail "the upgrade changed the unit"
[ "$(cat "$state/restarts" 2>/dev/null)" = try-restart ] || fail "the running agent was not restarted: $(calls)"
! called stop && ! called disable || fail "the upgrade stopped or disabled the service: $(calls)"

# --- Upgrade while stopped (the same version again): it stays stopped.
rm "$state/active"
run_dpkg -i "$current_deb"
[ ! -e "$state/active" ] && [ ! -e "$state/restarts" ] || fail "the stopped service was started: $(calls)"
! called start || fail "the stopped service was started: $(calls)"
[ -e "$unit" ] || fail "the upgrade removed the unit"

# --- The agent's own update package (what the update watcher runs, in the agent's
# folder): back on the previous version, running, then the package made from the
# current one goes in through dpkg, keeps the edited settings and restarts the agent.
run_dpkg -i "$previous_deb"
touch "$state/active"
update=$(bash "$source_dir/scripts/update-package.sh" linux "$current_deb" --out "$scratch/update" \
  --install-path /opt/brimlock-self | sed -n 1p)
# Where the local policy forbids restarts, the update package installs nothing.
echo 101 > "$state/policy"
status=0
(cd "$agent_dir" && "$update" </dev/null >"$scratch/dpkg.out" 2>&1) || status=$?
rm "$state/policy"
[ "$status" -eq 101 ] || fail "the update package under a forbidding policy ended with $status"
[ "$(package_status)" = "installed $(dpkg-deb -f "$previous_deb" Version)" ] ||
  fail "the update package under a forbidding policy installed: $(package_status)"
grep -q "policy-rc.d forbids restarting BrimlockSvc" "$scratch/dpkg.out" || fail "no line for the forbidding policy"
rm -f "$state/calls" "$state/restarts"
(cd "$agent_dir" && "$update" </dev/null >"$scratch/dpkg.out" 2>&1) || fail "the update package failed"
[ "$(package_status)" = "installed $(dpkg-deb -f "$current_deb" Version)" ] || fail "after the update package: $(package_status)"
[ "$(cat "$agent_dir/etc/base.conf")" = "$edited" ] || fail "the update package replaced the edited base.conf"
[ "$(cat "$state/restarts" 2>/dev/null)" = try-restart ] || fail "the update package did not restart the agent: $(calls)"
[ -f /opt/brimlock-self/admin/trystart.bat ] && [ -f /opt/brimlock-self/admin/stop.bat ] || fail "no module folder"
# It keeps itself for a rollback to its version; a later update to another version
# keeps its own, and the kept one puts this version back through dpkg, as the
# watcher's rollback runs it.
current_version=$(dpkg-deb -f "$current_deb" Version)
previous_version=$(dpkg-deb -f "$previous_deb" Version)
kept="$agent_dir/journal/known-good/brimlock-agent-package-$current_version.exe"
cmp -s "$update" "$kept" || fail "the update package did not keep itself as $kept"
later=$(bash "$source_dir/scripts/update-package.sh" linux "$previous_deb" --out "$scratch/later" \
  --install-path /opt/brimlock-self | sed -n 1p)
(cd "$agent_dir" && "$later" </dev/null >"$scratch/dpkg.out" 2>&1) || fail "the later update package failed"
[ "$(package_status)" = "installed $previous_version" ] || fail "after the later update: $(package_status)"
[ -f "$agent_dir/journal/known-good/brimlock-agent-package-$previous_version.exe" ] && [ -f "$kept" ] ||
  fail "kept: $(ls "$agent_dir/journal/known-good")"
(cd "$agent_dir" && "$kept" </dev/null >"$scratch/dpkg.out" 2>&1) || fail "the kept package failed"
[ "$(package_status)" = "installed $current_version" ] || fail "after the kept package: $(package_status)"
[ "$(cat "$agent_dir/etc/base.conf")" = "$edited" ] || fail "the kept package replaced the edited base.conf"
rm -rf /opt/brimlock-self

# --- What the agent writes while it runs, and a module installed inside its folder.
touch "$state/active"
echo "log" > "$agent_dir/logs/brimlock.log"
echo "log" > "$agent_dir/logs/brimlock2.log"
touch "$agent_dir/modules/sample" "$agent_dir/status.json" "$agent_dir/status.json.tmp" "$agent_dir/installer.exe" \
  "$agent_dir/agent.lock"
echo "sample" > "$agent_dir/journal/5e8ff9bf55ba3508199d22e984129be6"
# What an update of the agent leaves: its record and the folder of its known-good copy.
touch "$agent_dir/journal/update" "$agent_dir/journal/update.lock" "$agent_dir/journal/update-watcher.lock"
mkdir -p "$agent_dir/journal/known-good"
echo "old agent" > "$agent_dir/journal/known-good/pvBrimlock"
mkdir -p "$agent_dir/modules/inside/admin"
echo "module file of $tag" > "$agent_dir/modules/inside/admin/trystart.bat"

# --- Removal stops and uninstalls the service and keeps the settings.
run_dpkg -r brimlock-agent
called stop || fail "removal did not stop the service: $(calls)"
called disable || fail "removal did not disable the unit: $(calls)"
[ ! -e "$state/active" ] || fail "the service still runs after removal"
[ ! -e "$unit" ] || fail "removal left the unit"
[ ! -e "$agent_dir/pvBrimlock" ] || fail "removal left pvBrimlock"
[ "$(cat "$agent_dir/etc/base.conf")" = "$edited" ] || fail "removal lost the edited base.conf"
[ -e "$agent_dir/logs/brimlock.log" ] || fail "removal (not purge) took the log"
[ ! -e "$agent_dir/journal/known-good" ] || fail "removal left the update's known-good copy"
mkdir -p "$agent_dir/journal/known-good"

# --- Installed again after the removal: a first install for the service.
run_dpkg -i "$current_deb"
[ -e "$unit" ] && [ -e "$state/active" ] || fail "reinstall after removal did not install and start: $(calls)"
[ "$(cat "$agent_dir/etc/base.conf")" = "$edited" ] || fail "reinstall lost the edited base.conf"

# --- Purge: only the module's own directory is left.
run_dpkg --purge brimlock-agent
[ ! -e "$unit" ] || fail "purge left the unit"
[ "$(package_status)" = not-installed ] || fail "dpkg still knows the package: $(package_status)"
left=$(cd /opt && find brimlock 2>/dev/null | LC_ALL=C sort | tr '\n' ' ' || true)
[ "$left" = "brimlock brimlock/modules brimlock/modules/inside brimlock/modules/inside/admin brimlock/modules/inside/admin/trystart.bat " ] ||
  fail "purge left: $left"
[ ! -e /usr/share/doc/brimlock-agent ] || fail "purge left the documentation"
echo "lifecycle: install, upgrades, removal, reinstall and purge as expected"
