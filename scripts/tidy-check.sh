#!/usr/bin/env bash
# Runs clang-tidy with .clang-tidy (and the looser files of tests/, bench/ and
# tools/) over every source file of a build's compile_commands.json, the ci
# preset's by default. Prints each finding once (a header's is seen by every file
# that includes it) and exits 1 when there is any.
#   bash scripts/tidy-check.sh [BUILD_DIRECTORY, default build/test]
# A Windows build directory works too (build/windows/agent, after
# scripts/windows-build.sh): clang then reads mingw-w64's headers.
# BRIMLOCK_JOBS sets the parallel clang-tidy runs (default: the processor count).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
jobs=${BRIMLOCK_JOBS:-$(nproc)}
# clang-tidy 14, the version .clang-tidy is written for (Debian's clang-tidy).
tidy=${CLANG_TIDY:-$(command -v clang-tidy-14 || command -v clang-tidy || true)}
runner=$(command -v run-clang-tidy-14 || command -v run-clang-tidy || true)
if [ -z "$tidy" ] || [ -z "$runner" ]; then
  echo "tidy-check: clang-tidy is not installed (scripts/setup.sh installs it)"
  exit 2
fi
if [ ! -s "$build/compile_commands.json" ]; then
  echo "tidy-check: no $build/compile_commands.json (cmake --preset ci writes it)"
  exit 2
fi

# clang finds mingw-w64's C headers by itself, but not g++'s C++ library headers:
# they are passed from the cross compiler's own search list.
extra=()
cross=$(grep -o '"command": "[^ "]*mingw32-g++[^ "]*' "$build/compile_commands.json" | head -n 1 | sed 's/.*"//' || true)
if [ -n "$cross" ]; then
  while read -r dir; do
    case $dir in */include/c++*) extra+=("-extra-arg=-isystem$dir") ;; esac
  done < <("$cross" -E -x c++ - -v </dev/null 2>&1 | sed -n '/^#include <...> search starts here/,/^End of search list/p')
fi

log=$(mktemp "${TMPDIR:-/tmp}/brimlock-tidy.XXXXXX")
trap 'rm -f "$log"' EXIT
status=0
# Our own files only: a cross build also compiles GoogleTest from its sources.
ours="^$(printf '%s' "$PWD" | sed 's/[][\\.^$*+?(){}|]/\\&/g')/(src|tests|bench|tools)/"
"$runner" -clang-tidy-binary "$tidy" -p "$build" -j "$jobs" -quiet "${extra[@]}" "$ours" >"$log" 2>&1 ||
  status=$?

# Each finding with the lines that show it (the source line, the caret, its
# notes), without run-clang-tidy's command lines and clang-tidy's counts.
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | awk '
  /^[^ ]+:[0-9]+:[0-9]+: (warning|error): / { show = !seen[$0]++; if (show) print; next }
  /^[^ ]*clang-tidy[^ ]* / || / warnings? generated\.$/ || / warnings? treated as errors$/ ||
    /^Suppressed [0-9]+ warnings/ || /^Use -header-filter=/ || /^Error while processing / { show = 0; next }
  show { print }
')
count=$(printf '%s\n' "$findings" | grep -cE '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' || true)
files=$(grep -cE "\"file\": \"${ours#^}" "$build/compile_commands.json" || true)
if [ -n "$findings" ]; then echo "$findings"; fi
if [ "$count" -gt 0 ]; then
  echo "tidy-check: $count findings in the $files files of $build/compile_commands.json"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  # No finding, and still a failure: clang-tidy could not compile a file.
  sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -v '^[^ ]*clang-tidy[^ ]* ' | tail -n 40
  echo "tidy-check: clang-tidy failed (status $status)"
  exit 1
fi
echo "tidy-check: no findings in the $files files of $build/compile_commands.json"
