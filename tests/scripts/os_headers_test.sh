#!/usr/bin/env bash
# scripts/check-os-headers.sh on small trees: an OS header outside src/platform/
# fails the check and is named; the platform's own, the tests' and our own
# headers of the same name ("platform/process.h") pass.
#   tests/scripts/os_headers_test.sh SOURCE-TREE
set -uo pipefail
check=$1/scripts/check-os-headers.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/brimlock-os-headers.XXXXXX")
trap 'rm -rf "$work"' EXIT
bad=0

# A tree with one file at PATH holding LINE: the check's status must be EXPECTED.
case_of() {
  local expected=$1 path=$2 line=$3 tree status
  tree=$(mktemp -d "$work/tree.XXXXXX")
  mkdir -p "$tree/src/agent" "$(dirname "$tree/$path")"
  echo '#include <string>' >"$tree/src/agent/plain.cpp"
  printf '%s\n' "$line" >"$tree/$path"
  output=$(bash "$check" "$tree" 2>&1)
  status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "FAIL: $path with '$line': status $status, not $expected: $output"
    bad=1
  elif [ "$expected" -ne 0 ] && ! grep -qF "$path:1:$line" <<<"$output"; then
    echo "FAIL: $path with '$line' is not named: $output"
    bad=1
  fi
}

case_of 1 src/msi_actions/msi_actions.cpp '#include <windows.h>'
case_of 1 src/msi_actions/msi_actions.cpp '#include <msiquery.h>'
case_of 1 src/app/main.cpp '#include <sys/stat.h>'
case_of 1 src/app/main.cpp '#  include "unistd.h"'
case_of 1 src/deploy/x.h '#include <process.h>'
case_of 1 src/deploy/x.h '#include <systemd/sd-journal.h>'
case_of 0 src/platform/win32/files.cpp '#include <windows.h>'
case_of 0 src/platform/posix/files.cpp '#include <sys/stat.h>'
case_of 0 tests/platform/win32/x_test.cpp '#include <windows.h>'
case_of 0 src/deploy/x.cpp '#include "platform/process.h"'
case_of 0 src/deploy/x.cpp '#include <csignal>'
case_of 0 src/deploy/x.cpp '// #include <windows.h> is for the platform alone'

[ "$bad" -eq 0 ] && echo "os headers check: every case as expected"
exit "$bad"
