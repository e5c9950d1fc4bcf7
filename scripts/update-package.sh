#!/usr/bin/env bash
# Makes the agent's own update package, the file the control server hands out
# with the entry of moduleId 6 (status 1, its md5, and an installPath outside the
# agent's folder). The agent's update watcher runs it as the installer, with the
# agent's folder as its working directory and no arguments.
#
#   bash scripts/update-package.sh linux DEB [--install-path DIR] [--out DIR]
#   bash scripts/update-package.sh windows EXE [--msi MSI | --no-msi] [--install-path DIR] [--out DIR]
#
# linux: DEB is a package made by scripts/package.sh. The result,
# brimlock-agent-update_<version>.sh, is a shell script carrying the package: it
# lays out the module folder (admin/trystart.bat, which passes while the service
# is active and status.json is fresh, admin/stop.bat, which does nothing, and
# version.txt with the version) and
# installs the package with dpkg, keeping an edited etc/base.conf; the package's
# postinst restarts the service, so the new version starts. It keeps itself as
# journal/known-good/brimlock-agent-package-<version>.exe, the package that a
# rollback to that version runs, and its signature beside it when the agent left
# one beside the package (<package>.minisig).
# windows: EXE is a cross-built pvBrimlock.exe and MSI the installer of the same
# version (default: build/windows/brimlock-agent-<version>-x64.msi, as
# scripts/windows-build.sh leaves it). The result, brimlock-agent-update_<version>.exe,
# is the update installer (src/update/update_installer.cpp) with both appended, and the
# MSI's signature MSI.minisig when one lies beside the MSI (minisign -S -m MSI; with
# packageKeys set, a rollback runs a kept MSI only when its signature verifies): it
# lays out the same module folder; on a host installed from the MSI it keeps the MSI
# (and its signature beside it) as
# journal\known-good\brimlock-agent-package-<version>.msi and runs it with msiexec,
# so that Windows' record names the version that runs; on a copy from the zip it
# renames the running pvBrimlock.exe aside, puts the new one in its place and
# restarts the service through the service manager. --no-msi makes a package for
# zip copies only (on a host installed from the MSI it swaps the executable too,
# and Windows' record keeps naming the old version).
# With BRIMLOCK_SIGN_PFX and BRIMLOCK_SIGN_PASSWORD_FILE set, the Windows package
# is signed with Authenticode as a whole (scripts/sign-windows.sh); what it carries
# is signed when scripts/windows-build.sh built it with the same settings.
#
# The install path is the entry's installPath (Windows: a path such as
# 'C:\ProgramData\Brimlock Update'). By default it is the development
# server's placeholder, which that server replaces with the entry's installPath;
# where nothing replaced it, /opt/brimlock-update (Windows:
# C:\Program Files\BrimlockUpdate). Prints the package's path and its md5.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: $0 linux DEB | windows EXE [--msi MSI | --no-msi] [--install-path DIR] [--out DIR]" >&2
  exit 2
}
[ $# -ge 2 ] || usage
system=$1
input=$2
shift 2
install_path='@BRIMLOCK_INSTALL_PATH@'
out="$root/build/package"
msi=
with_msi=1
while [ $# -gt 0 ]; do
  case "$1" in
    --install-path) [ $# -ge 2 ] || usage; install_path=$2; shift 2 ;;
    --out) [ $# -ge 2 ] || usage; out=$2; shift 2 ;;
    --msi) [ $# -ge 2 ] || usage; msi=$2; shift 2 ;;
    --no-msi) with_msi=0; shift ;;
    *) usage ;;
  esac
done
[ -f "$input" ] || { echo "update-package: no file $input" >&2; exit 1; }
fail() { echo "update-package: $*" >&2; exit 1; }
placeholder='@BRIMLOCK_INSTALL_PATH@'
# A path given must be one the system can open as it is; the placeholder is left for
# the development server to fill in.
if [ "$install_path" != "$placeholder" ]; then
  case "$install_path" in *[[:cntrl:]]*) fail "the install path may hold no control character" ;; esac
  case "$system" in
  linux)
    case "$install_path" in /*) ;; *) fail "the install path must be absolute: $install_path" ;; esac ;;
  windows)
    case "$install_path" in
      [A-Za-z]:[\\/]* | '\\'[!\\]*) ;;
      *) fail "the install path must be absolute (C:\\... or \\\\server\\share\\...): $install_path" ;;
    esac
    case "$install_path" in
      *[\<\>\"\|\?\*]*) fail "the install path may hold none of < > \" | ? *: $install_path" ;;
      ?:*:*) fail "the install path may hold no colon after its drive: $install_path" ;;
    esac ;;
  esac
fi
mkdir -p "$out"
# A text as one single-quoted shell word.
shell_word() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }

linux_header() {
  # $1 version, $2 size of the package in bytes
  cat <<HEADER
#!/bin/sh
# Update of the Brimlock agent to version $1: installs the Debian package it
# carries (the last $2 bytes of this file) with dpkg, so that the package
# database stays true; the package's postinst restarts the service.
set -e
# What this makes (the module folder, its scripts, the kept copy) is the agent's
# and root's alone to change, whatever umask it was started with.
umask 022
install_path=$(shell_word "$install_path")
case "\$install_path" in @BRIMLOCK*) install_path=/opt/brimlock-update ;; esac
# Where the local policy forbids restarting services (policy-rc.d, as in image
# builds), dpkg would install a version that the postinst does not start, and the
# update would roll back at its deadline with the package database naming the
# version that does not run: nothing is installed, and the watcher rolls back at
# once (the installer's result 101).
if command -v policy-rc.d >/dev/null 2>&1; then
  policy=0
  policy-rc.d BrimlockSvc.service try-restart || policy=\$?
  if [ "\$policy" -eq 101 ]; then
    echo "brimlock-agent update: policy-rc.d forbids restarting BrimlockSvc; version $1 is not installed" >&2
    exit 101
  fi
fi
# The agent's update watcher runs this file in the agent's folder.
agent_folder=\$(pwd)
work=\$(mktemp -d)
trap 'rm -rf "\$work"' EXIT
tail -c $2 "\$0" > "\$work/brimlock-agent_$1.deb"
mkdir -p "\$install_path/admin"
{
  echo '#!/bin/sh'
  echo '# 1 when the agent runs: its service is active and its status file is fresh.'
  echo 'systemctl is-active --quiet BrimlockSvc.service || exit 0'
  echo "[ -n \"\\\$(find '\$agent_folder/status.json' -mmin -15 2>/dev/null)\" ] || exit 0"
  echo 'exit 1'
} > "\$install_path/admin/trystart.bat"
{
  echo '#!/bin/sh'
  echo '# The agent is stopped and started by its service manager, not here.'
  echo 'exit 0'
} > "\$install_path/admin/stop.bat"
echo '$1' > "\$install_path/version.txt"
# This file is kept beside the known-good copy, so that a later update that fails
# can put version $1 back through dpkg (the watcher runs the kept package of the
# version it rolls back to). Kept: this version's and the running version's, each
# with the signature that the agent checked it by (the agent leaves it beside this
# file, named as minisign names it); with packageKeys set, a rollback runs a kept
# package only when that signature verifies against the keys of the time.
kept="\$agent_folder/journal/known-good"
running=\$(dpkg-query -W -f='\${Version}' brimlock-agent 2>/dev/null || true)
mkdir -p "\$kept"
for old in "\$kept"/brimlock-agent-package-*.exe; do
  case "\$old" in
    "\$kept/brimlock-agent-package-\$running.exe" | "\$kept/brimlock-agent-package-$1.exe") ;;
    *) rm -f "\$old" "\$old.minisig" ;;
  esac
done
if [ "\$(cd "\$(dirname "\$0")" && pwd)/\$(basename "\$0")" != "\$kept/brimlock-agent-package-$1.exe" ]; then
  rm -f "\$kept/brimlock-agent-package-$1.exe.minisig"
  cp "\$0" "\$kept/brimlock-agent-package-$1.exe.tmp"
  mv "\$kept/brimlock-agent-package-$1.exe.tmp" "\$kept/brimlock-agent-package-$1.exe"
  if [ -f "\$0.minisig" ]; then
    cp "\$0.minisig" "\$kept/brimlock-agent-package-$1.exe.minisig.tmp"
    mv "\$kept/brimlock-agent-package-$1.exe.minisig.tmp" "\$kept/brimlock-agent-package-$1.exe.minisig"
  fi
fi
DEBIAN_FRONTEND=noninteractive dpkg --force-confdef --force-confold -i "\$work/brimlock-agent_$1.deb"
exit 0
HEADER
}

case "$system" in
linux)
  version=$(dpkg-deb -f "$input" Version)
  package=$(dpkg-deb -f "$input" Package)
  if [ "$package" != brimlock-agent ]; then
    echo "update-package: $input is not a brimlock-agent package" >&2
    exit 1
  fi
  result="$out/brimlock-agent-update_${version}.sh"
  { linux_header "$version" "$(stat -c %s "$input")"; cat "$input"; } > "$result.tmp"
  chmod 755 "$result.tmp"
  mv "$result.tmp" "$result"
  ;;
windows)
  installer="${BRIMLOCK_UPDATE_INSTALLER:-$root/build/windows/agent/src/update/brimlock-update-installer.exe}"
  [ -f "$installer" ] || { echo "update-package: no update installer $installer (scripts/windows-build.sh makes it)" >&2; exit 1; }
  version=$(sed -n 's/^project(brimlock VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
  result="$out/brimlock-agent-update_${version}.exe"
  carried_msi=/dev/null
  carried_signature=/dev/null
  if [ "$with_msi" -eq 1 ]; then
    [ -n "$msi" ] || msi="$root/build/windows/brimlock-agent-$version-x64.msi"
    [ -f "$msi" ] || fail "no MSI $msi (scripts/windows-build.sh makes it; --no-msi for zip copies only)"
    # An installer database is a compound file; the update installer checks its
    # version against its own before msiexec runs it.
    [ "$(head -c 8 "$msi" | od -An -tx1 | tr -d ' \n')" = d0cf11e0a1b11ae1 ] || fail "$msi is not an MSI"
    carried_msi=$msi
    if [ -f "$msi.minisig" ]; then carried_signature=$msi.minisig; fi
  fi
  # The installer finds what it carries from the end (src/update/update_installer.h):
  # the text BRIMLOCKUPDATE4, the MSI signature's, the MSI's and before it the
  # executable's size as 8 little-endian bytes each, the MSI's signature, the MSI,
  # the executable, and before it the install
  # path between a marker and a NUL. The path's length moves nothing found from the
  # end, so the development server may put a path of any length in place of the
  # placeholder.
  path_bytes=$(printf '%s' "$install_path" | wc -c)
  [ "$path_bytes" -le 1023 ] || fail "the install path is longer than 1023 bytes"
  for carried in "$installer" "$input" "$carried_msi" "$carried_signature"; do
    if grep -q -F "$placeholder" "$carried"; then
      fail "$carried holds the text $placeholder, which the development server would replace"
    fi
  done
  {
    cat "$installer"
    printf '<BRIMLOCK-INSTALL-PATH>%s\0' "$install_path"
    cat "$input" "$carried_msi" "$carried_signature"
    python3 -c 'import struct,sys; sys.stdout.buffer.write(struct.pack("<QQQ", *map(int, sys.argv[1:])))' \
      "$(stat -c %s "$input")" "$(stat -L -c %s "$carried_msi")" "$(stat -L -c %s "$carried_signature")"
    printf 'BRIMLOCKUPDATE4'
  } > "$result.tmp"
  # Signed as a whole when the build signs (scripts/sign-windows.sh): the
  # installer then finds its trailer before the signature. The development server's
  # fill-in of the placeholder changes the bytes, so a signed package names its
  # place with --install-path.
  bash "$root/scripts/sign-windows.sh" "$result.tmp" >/dev/null
  mv "$result.tmp" "$result"
  ;;
*)
  usage ;;
esac
echo "$result"
md5sum "$result" | cut -d' ' -f1
