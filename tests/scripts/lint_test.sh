#!/usr/bin/env bash
# The checks of the stage lint on a small tree of their own, with the project's
# .clang-format and .clang-tidy: scripts/format-check.sh lists a file that is not
# formatted and exits 1, and passes once scripts/format.sh has formatted it;
# scripts/tidy-check.sh prints a finding in a header once although two files
# include it, exits 1, and passes on the same files without it.
#   tests/scripts/lint_test.sh SOURCE-TREE
set -uo pipefail
source_tree=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/brimlock-lint.XXXXXX")
trap 'rm -rf "$work"' EXIT
bad=0
fail() { echo "FAIL: $*"; bad=1; }

mkdir -p "$work/scripts" "$work/src" "$work/build"
cp "$source_tree"/scripts/format.sh "$source_tree"/scripts/format-check.sh "$source_tree"/scripts/format-files.sh \
  "$source_tree"/scripts/tidy-check.sh "$work/scripts/"
cp "$source_tree/.clang-format" "$source_tree/.clang-tidy" "$work/"
# format_files walks these folders.
mkdir -p "$work/tests" "$work/bench" "$work/tools"

# --- the format check
printf '#include <cstdio>\n\nint  answer( ) {return 42;}\n' >"$work/src/answer.cpp"
printf '#include <cstdio>\n\nint formatted() { return 1; }\n' >"$work/src/formatted.cpp"
status=0
out=$(bash "$work/scripts/format-check.sh" 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "format-check exit status $status, expected 1: $out"
[ "$(echo "$out" | head -n 1)" = "src/answer.cpp" ] || fail "format-check did not list src/answer.cpp first: $out"
echo "$out" | grep -q 'formatted.cpp' && fail "format-check listed a formatted file: $out"
echo "$out" | grep -qx 'format-check: 1 of 2 files are not formatted (bash scripts/format.sh formats them)' ||
  fail "format-check's count: $out"
bash "$work/scripts/format.sh" || fail "format.sh failed"
[ "$(cat "$work/src/answer.cpp")" = $'#include <cstdio>\n\nint answer() { return 42; }' ] ||
  fail "format.sh wrote: $(cat "$work/src/answer.cpp")"
status=0
out=$(bash "$work/scripts/format-check.sh" 2>&1) || status=$?
if [ "$status" -ne 0 ] || [ "$out" != "format-check: 2 files formatted" ]; then
  fail "format-check after format.sh: status $status: $out"
fi

# --- the clang-tidy check: a header with an unchecked fclose, included twice
compile_commands() {
  local first=1 file
  echo "["
  for file in "$@"; do
    [ "$first" = 1 ] || echo ","
    first=0
    printf '{"directory": "%s", "file": "%s", "command": "c++ -std=c++17 -I%s -c %s"}' \
      "$work/build" "$work/src/$file" "$work/src" "$work/src/$file"
  done
  echo "]"
}
rm -f "$work/src/answer.cpp" "$work/src/formatted.cpp"
cat >"$work/src/closing.h" <<'EOF'
#pragma once
#include <cstdio>

inline void finish(std::FILE* file) { std::fclose(file); }
EOF
printf '#include "closing.h"\n\nvoid one(std::FILE* file) { finish(file); }\n' >"$work/src/one.cpp"
printf '#include "closing.h"\n\nvoid two(std::FILE* file) { finish(file); }\n' >"$work/src/two.cpp"
compile_commands one.cpp two.cpp >"$work/build/compile_commands.json"
status=0
out=$(BRIMLOCK_JOBS=2 bash "$work/scripts/tidy-check.sh" "$work/build" 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "tidy-check exit status $status, expected 1: $out"
[ "$(echo "$out" | grep -c 'closing.h:4:39: error: the value returned by this function should be used \[cert-err33-c')" = 1 ] ||
  fail "tidy-check did not print the header's finding once: $out"
echo "$out" | grep -q 'clang-tidy-14 \|warnings generated' && fail "tidy-check printed clang-tidy's own lines: $out"
echo "$out" | grep -qx "tidy-check: 1 findings in the 2 files of $work/build/compile_commands.json" ||
  fail "tidy-check's count: $out"

sed -i 's/{ std::fclose(file); }/{ (void)std::fclose(file); }/' "$work/src/closing.h"
status=0
out=$(BRIMLOCK_JOBS=2 bash "$work/scripts/tidy-check.sh" "$work/build" 2>&1) || status=$?
if [ "$status" -ne 0 ] || [ "$out" != "tidy-check: no findings in the 2 files of $work/build/compile_commands.json" ]; then
  fail "tidy-check without the finding: status $status: $out"
fi

# A file clang cannot compile fails the check too.
printf 'int broken( {\n' >"$work/src/two.cpp"
status=0
out=$(BRIMLOCK_JOBS=2 bash "$work/scripts/tidy-check.sh" "$work/build" 2>&1) || status=$?
if [ "$status" -ne 1 ] || ! echo "$out" | grep -q 'two.cpp:1:.*error: .*\[clang-diagnostic-error\]'; then
  fail "tidy-check on a file that does not compile: status $status: $out"
fi

[ "$bad" -eq 0 ] && echo "lint checks: ok"
exit "$bad"
