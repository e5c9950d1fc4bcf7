#!/usr/bin/env bash
# The console filters of scripts/test.sh (scripts/progress.sh): each line shows as
# soon as it arrives, not when the stage ends; build progress in tenths; the line
# of a quiet stage, never in the middle of a line.
#   tests/scripts/progress_test.sh SOURCE-TREE
set -uo pipefail
# shellcheck source=../../scripts/progress.sh
source "$1/scripts/progress.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/brimlock-progress.XXXXXX")
writer=""
trap '[ -z "$writer" ] || kill "$writer" 2>/dev/null; rm -rf "$work"' EXIT
bad=0
fail() { echo "FAIL: $*"; bad=1; }

# Feeds the filter LINES and then keeps its input open for 20 s: what it printed
# within 5 s must be EXPECTED. Filter and lines as words: FILTER... -- LINE...
shown_at_once() {
  local expected=$1 filter=() lines=()
  shift
  while [ "$1" != -- ]; do filter+=("$1"); shift; done
  shift
  lines=("$@")
  rm -f "$work/in" "$work/out"
  mkfifo "$work/in"
  "${filter[@]}" <"$work/in" >"$work/out" &
  local reader=$!
  { printf '%s\n' "${lines[@]}"; exec sleep 20; } >"$work/in" &
  writer=$!
  local waited=0
  while [ "$(cat "$work/out")" != "$expected" ] && [ "$waited" -lt 50 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  [ "$(cat "$work/out")" = "$expected" ] ||
    fail "${filter[*]} printed within 5 s:"$'\n'"$(cat "$work/out")"$'\n'"expected:"$'\n'"$expected"
  kill "$writer" 2>/dev/null
  wait "$writer" 2>/dev/null
  writer=""
  wait "$reader" 2>/dev/null
}

# Make's and ninja's steps, a tenth at a time, with the other lines passed through.
shown_at_once "  win32:   3%
  win32:  12%
[ RUN      ] WineMsiTest.Install
  win32:  47%
  win32: 100%" build_progress win32 pass -- \
  "[  3%] Building a" "[ 12%] Building b" "[ 15%] Building c" "[ RUN      ] WineMsiTest.Install" \
  "[38/80] Linking d" "[80/80] Linking e"
# Without "pass", the steps only.
shown_at_once "  ci:  50%" build_progress ci -- "[ 50%] Building a" "warning: not shown"
# keep_alive passes lines through at once.
shown_at_once "one
two" keep_alive 25 "$(date +%s)" -- one two

# A quiet stretch: the line of a quiet stage after it, a started line held whole.
out=$( (printf 'first\nhal'; sleep 1.6; printf 'f a line\n'; sleep 1.4) | keep_alive 1 "$(($(date +%s) - 65))")
# The second quiet second may or may not have passed before the input ends, and
# the first ends at 66 s or, rarely, 67 s after START.
[[ "$(echo "$out" | head -n 3 | paste -sd '|')" =~ ^first\|\ \ \.\.\.\ still\ running\ \ \ \(at\ 1m0[67]s\)\|half\ a\ line$ ]] ||
  fail "keep_alive printed:"$'\n'"$out"
# Input that ends without a line end still comes out.
out=$(printf 'last' | keep_alive 25 "$(date +%s)")
[ "$out" = last ] || fail "keep_alive lost an unfinished last line: '$out'"

[ "$bad" -eq 0 ] && echo "progress filters: ok"
exit "$bad"
