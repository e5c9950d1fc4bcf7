#!/usr/bin/env bash
# Sets up a fresh machine, builds everything with warnings as errors, and runs the
# whole test suite: the Linux tests, the layout and clang-tidy's checks of the
# sources, the Debian package as it ships (its Release
# build with the distribution's hardening flags, and lintian), the same tests built
# with AddressSanitizer and UndefinedBehaviorSanitizer, a short run of each libFuzzer
# harness (clang), then the Windows backend's tests under Wine.
#
# Each stage starts with a header (the time since the start) and ends with its
# outcome and duration; within a stage, 25 s without output print
#   ... still running   (at 5m20s)
# A failing stage does not stop the others, so the closing count covers everything
# that ran:
#   total: N passed, N failed
#   skipped: N
# A stage that fails without a failing test of its own (setup, a build, a crashed
# test program) counts as one failure. The exit status is nonzero on any failure.
#
# A new stage is a function that returns nonzero when it failed and adds what its
# tests gave with count_junit (a CTest run), count_gtest (a GTest program's output)
# or add_counts; run_stage NAME FUNCTION [ARGS] runs it with its header and times.
#
# Settings: BRIMLOCK_JOBS (parallel jobs, default: the processor count),
# BRIMLOCK_SKIP_LINT=1, BRIMLOCK_SKIP_PACKAGE=1, BRIMLOCK_SKIP_SANITIZE=1,
# BRIMLOCK_SKIP_FUZZ=1, BRIMLOCK_SKIP_WINE=1.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=${BRIMLOCK_JOBS:-$(nproc)}
started=$(date +%s)
passed=0
failed=0
skipped=0
stage_lines=()
logs=$(mktemp -d "${TMPDIR:-/tmp}/brimlock-test.XXXXXX")
trap 'rm -rf "$logs"' EXIT
# build_progress, keep_alive and quiet_line.
# shellcheck source=scripts/progress.sh
source scripts/progress.sh

duration() {
  local seconds=$(($(date +%s) - $1))
  printf '%dm%02ds' $((seconds / 60)) $((seconds % 60))
}

# Adds a run's counts to the totals: passed, failed, skipped.
add_counts() {
  passed=$((passed + $1))
  failed=$((failed + $2))
  skipped=$((skipped + $3))
}

# Counts a CTest run from its JUnit file (ctest --output-junit), test by test: a
# GTest skip is a CTest skip there (gtest_discover_tests marks "[  SKIPPED ]" as
# skipped), and so is a disabled test; a test that did not run for another reason
# (its program missing, say) is a failure, as CTest itself counts it.
count_junit() {
  local file=$1 counts
  if [ ! -s "$file" ]; then
    return 1
  fi
  counts=$(awk '
    function close_case() { if (notrun) failed++; notrun = 0 }
    /<testcase / {
      close_case()
      if ($0 ~ /status="run"/) passed++
      else if ($0 ~ /status="fail"/) failed++
      else if ($0 ~ /status="disabled"/) skipped++
      else notrun = 1
      next
    }
    notrun && /<skipped/ {
      if ($0 ~ /SKIP_REGULAR_EXPRESSION_MATCHED|SKIP_RETURN_CODE/) skipped++; else failed++
      notrun = 0
    }
    END { close_case(); print passed + 0, failed + 0, skipped + 0 }
  ' "$file")
  # shellcheck disable=SC2086 # three numbers
  set -- $counts
  add_counts "$1" "$2" "$3"
  echo "  counted: $1 passed, $2 failed, $3 skipped"
}

# Counts a GTest program's run from its output (the summary lines at its end);
# returns 1 when there is no summary (the program did not finish).
count_gtest() {
  local file=$1 ran ok bad skips
  ran=$(sed -n 's/^\[==========\] \([0-9]*\) tests\{0,1\} from .* ran\..*/\1/p' "$file" | tail -n 1)
  if [ -z "$ran" ]; then
    return 1
  fi
  ok=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$file" | tail -n 1)
  bad=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below.*/\1/p' "$file" | tail -n 1)
  skips=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\{0,1\}, listed below.*/\1/p' "$file" | tail -n 1)
  add_counts "${ok:-0}" "${bad:-0}" "${skips:-0}"
  echo "  counted: ${ok:-0} passed, ${bad:-0} failed, ${skips:-0} skipped"
}

# The lines that frame a stage and close the run, in one place: the README check
# renders its samples through them.
header_line() { echo "==> $1   (at $2)"; }
footer_line() { echo "<== $1: $2 in $3"; }
closing_lines() {
  echo "total: $1 passed, $2 failed"
  echo "skipped: $3"
}

# Runs one stage: NAME COMMAND... The command returns nonzero when the stage failed.
# Returns the stage's status, so a stage that needs an earlier one can follow it
# with &&.
run_stage() {
  local name=$1 began status
  shift
  began=$(date +%s)
  echo
  header_line "$name" "$(duration "$started")"
  local failed_before=$failed
  # In this shell, so that its counts add up; a quiet stretch of 25 s gets a line.
  "$@" > >(keep_alive 25 "$started") 2>&1
  status=$?
  wait $!
  local outcome=ok
  if [ "$status" -ne 0 ]; then
    outcome=FAILED
    # A failure that no failing test accounts for still counts.
    [ "$failed" -gt "$failed_before" ] || failed=$((failed + 1))
  fi
  footer_line "$name" "$outcome" "$(duration "$began")"
  stage_lines+=("$(printf '  %-18s %-7s %s' "$name" "$outcome" "$(duration "$began")")")
  return "$status"
}

stage_setup() {
  bash scripts/setup.sh
}

# Configures and builds a preset, showing the progress; on a failure, the errors.
stage_build() {
  local preset=$1 log=$logs/build-$1.log
  if ! cmake --preset "$preset" >"$log" 2>&1 ||
    ! cmake --build --preset "$preset" -j "$jobs" 2>&1 | tee -a "$log" | build_progress "$preset"; then
    grep -E -B2 -A12 'error|Error' "$log" | head -n 200
    echo "build ($preset) failed"
    return 1
  fi
}

# Runs a preset's tests and counts them.
stage_tests() {
  local preset=$1 junit=$logs/tests-$1.xml status=0
  ctest --preset "$preset" -j "$jobs" --output-junit "$junit" || status=$?
  if ! count_junit "$junit"; then
    echo "  no results from ctest ($preset)"
    return 1
  fi
  return "$status"
}

# The sources against .clang-format (scripts/format-check.sh) and clang-tidy's
# checks over the ci build's compile_commands.json (scripts/tidy-check.sh); both
# run, and either failing fails the stage.
stage_lint() {
  local status=0
  bash scripts/format-check.sh || status=1
  BRIMLOCK_JOBS=$jobs bash scripts/tidy-check.sh build/test || status=1
  return "$status"
}

# The shipped package: scripts/package.sh builds it and ends with lintian.
stage_package() {
  local log=$logs/package.log
  # Its Release build shows its progress like the others.
  if ! BRIMLOCK_JOBS=$jobs bash scripts/package.sh 2>&1 | tee "$log" | build_progress package; then
    tail -n 40 "$log"
    return 1
  fi
  tail -n 2 "$log"
}

# scripts/windows-tests.sh runs two GoogleTest programs (the platform tests and the
# agent's end-to-end tests under Wine) and ends with the sum of both:
#   windows-tests: N passed, N failed, N skipped
stage_wine() {
  local log=$logs/wine.log status=0 counts
  BRIMLOCK_JOBS=$jobs bash scripts/windows-tests.sh build/windows 2>&1 | build_progress win32 pass | tee "$log" ||
    status=$?
  counts=$(sed -n 's/^windows-tests: \([0-9]*\) passed, \([0-9]*\) failed, \([0-9]*\) skipped$/\1 \2 \3/p' "$log" | tail -n 1)
  if [ -z "$counts" ]; then
    echo "  the Windows tests did not finish"
    return 1
  fi
  # shellcheck disable=SC2086 # three numbers
  add_counts $counts
  echo "  counted: $(echo "$counts" | awk '{print $1 " passed, " $2 " failed, " $3 " skipped"}')"
  return "$status"
}

# The README's statements against what the programs do, so that they do not go
# stale: the help text, the version line, the unit that `install` writes and the
# exit codes of the ci build's pvBrimlock (run in a folder of its own whose
# settings point at a closed loopback port, so nothing leaves the machine);
# this script's stage header, stage end and closing lines in docs/testing.md, each
# rendered again through the function that prints it; and, where their builds are
# there, lintian's info tags and the size of pvBrimlock.exe in docs/building.md.
stage_readme() {
  local agent=build/test/src/app/pvBrimlock bad=0 ok=0 sample rendered
  check() {
    if [ "$2" = "$3" ]; then ok=$((ok + 1)); else
      bad=$((bad + 1))
      printf '  %s differs
  documented: %s
  printed:    %s
' "$1" "${2//$'\n'/$'\n              '}" \
        "${3//$'\n'/$'\n              '}"
    fi
  }
  # The first fenced block after a heading: FILE HEADING-PATTERN.
  block() { awk -v h="$2" '$0 ~ h { on = 1 } on && /^```/ { if (inside) exit; inside = 1; next } inside' "$1"; }
  # The exit status the README's table gives a command: its row's first number.
  documented_status() { sed -n "s/^| \`$1\` | \([0-9]*\).*/\1/p" README.md; }

  check "README.md: the help text" "$(block README.md '^## Command line')" "$("$agent" help)"
  # shellcheck disable=SC2016 # the backquotes are the README's
  sample=$(sed -n 's/^- `pvBrimlock version` prints `\([^`]*\)`.*/\1/p' README.md)
  check "README.md: the version line" "$sample" "$("$agent" version)"
  sample=$(sed -n 's/^#   -> build\/package\/brimlock-agent_\([^_]*\)_amd64\.deb$/\1/p' README.md | head -n 1)
  check "README.md: the quick start's package version" "pvBrimlock $sample" "$("$agent" version)"

  # The agent in a folder of its own, with a stand-in systemctl and unit directory.
  local place=$logs/readme status
  mkdir -p "$place/bin" "$place/units" "$place/agent/etc" "$place/agent/logs"
  printf '#!/bin/sh\nexit 0\n' >"$place/bin/systemctl"
  chmod 755 "$place/bin/systemctl"
  cp "$agent" "$place/agent/pvBrimlock"
  printf '[All]\nmetadataHost=127.0.0.1:0\nurl=http://127.0.0.1:0/\ntimeout=5\n' >"$place/agent/etc/base.conf"
  local run=(env "PATH=$place/bin:$PATH" "BRIMLOCK_UNIT_DIR=$place/units" "$place/agent/pvBrimlock")
  "${run[@]}" install >/dev/null 2>&1
  rendered=$(sed "s#^ExecStart=\"$place/agent/pvBrimlock\"\$#ExecStart=\"/opt/brimlock/pvBrimlock\"#" \
    "$place/units/BrimlockSvc.service" 2>/dev/null)
  check "README.md: the unit" "$(block README.md '^### What the unit contains')" "$rendered"

  status=0; "$agent" help >/dev/null || status=$?
  check "README.md: help's exit status" "$(documented_status help)" "$status"
  status=0; "$agent" version >/dev/null || status=$?
  check "README.md: version's exit status" "$(documented_status version)" "$status"
  # The second uninstall finds no unit: an error line, and still the documented status.
  "${run[@]}" uninstall >/dev/null 2>&1
  status=0; rendered=$("${run[@]}" uninstall 2>&1) || status=$?
  # shellcheck disable=SC2016 # the backquotes are the README's
  check "README.md: a failed service command's exit status" \
    "$(documented_status 'install`, `uninstall`, `start`, `stop') ERROR" "$status ${rendered%%:*}"
  status=0; rendered=$("${run[@]}" status 2>&1) || status=$?
  check "README.md: status without a status file" "3 no status file" "$status ${rendered% *}"
  # reset when the metadata host does not answer: 1, and nothing on the console.
  # shellcheck disable=SC2016 # the backquotes are the README's
  sample=$(grep -c '^| `reset` | 0 once .*; 1 when the agent cannot obtain its instance uuid.*then `reset` prints nothing' README.md)
  status=0; rendered=$("${run[@]}" reset 2>&1) || status=$?
  check "README.md: reset without its uuid" "1 row, exit 1, printed ''" "$sample row, exit $status, printed '$rendered'"

  # reset refused by the development server for a wrong password: the line the
  # reset row gives for it.
  local server=build/test/tools/devserver/brimlock-devserver port=""
  # shellcheck disable=SC2016 # the backquotes are the README's
  sample=$(sed -n 's/^| `reset` | .*as a wrong password gives `\([^`]*\)`.*/\1/p' README.md)
  rendered=""
  if [ -x "$server" ]; then
    "$server" --port 0 --port-file "$place/port" --password right >"$place/server.log" 2>&1 &
    local server_pid=$!
    for _ in $(seq 50); do [ -s "$place/port" ] && break; sleep 0.1; done
    port=$(cat "$place/port" 2>/dev/null)
    mkdir -p "$place/refused/etc"
    cp "$agent" "$place/refused/pvBrimlock"
    printf '[All]\nmetadataHost=127.0.0.1:%s\nurl=http://127.0.0.1:%s/\ntimeout=5\npassword=wrong\n' \
      "$port" "$port" >"$place/refused/etc/base.conf"
    rendered=$(cd "$place/refused" && timeout 30 ./pvBrimlock reset 2>&1)
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  check "README.md: reset refused for a wrong password" "$sample" "$rendered"

  # The settings line of "Pin the key", from an agent with that key in a folder of
  # its own (closed loopback ports again): the fields after its "... ".
  local key line
  key=$(block README.md '^### Pin the key' | sed -n 's/^packageKeys=//p')
  sample=$(awk '/^### Pin the key/ { on = 1 } on && /\]\[INFO\] settings: / { print; exit }' README.md)
  sample=${sample#*... }
  mkdir -p "$place/keyed/etc" "$place/keyed/logs"
  cp "$agent" "$place/keyed/pvBrimlock"
  printf '[All]\nmetadataHost=127.0.0.1:0\nurl=http://127.0.0.1:0/\ntimeout=5\npackageKeys=%s\n' "$key" \
    >"$place/keyed/etc/base.conf"
  (cd "$place/keyed" && timeout 30 ./pvBrimlock >/dev/null 2>&1)
  line=$(grep -m1 '\]\[INFO\] settings: ' "$place/keyed/logs/brimlock.log" 2>/dev/null)
  check "README.md: the settings line with packageKeys" "$sample" \
    "$(echo "$line" | awk -v n="$(echo "$sample" | wc -w)" '{ for (i = NF - n + 1; i <= NF; i++) printf "%s%s", $i, (i < NF ? " " : "\n") }')"
  # Every status sample (the demo's, with its one key) has the lines that status
  # prints from the status file that agent left: its signatures line, and its clock
  # line (an agent that has seen no Date: the demo's server sends none).
  status_sample_line() {  # NAME PREFIX
    rendered=$(cd "$place/keyed" && ./pvBrimlock status 2>&1 | grep "^$2")
    sample=$(awk -v prefix="$2" -v none="(no $1 line)" '/^pvBrimlock [0-9.]+, process [0-9]+/ { on = 1; found = none; next }
      on && index($0, prefix) == 1 { found = $0 }
      on && /^```/ { print found; on = 0 }' README.md)
    check "README.md: the status samples' $1 line" "$sample" \
      "$(echo "$sample" | while read -r _; do echo "$rendered"; done)"
  }
  status_sample_line signatures 'package signatures: '
  status_sample_line "clock offset" 'clock offset: '

  sample=$(grep -m1 '^==> ' docs/testing.md)
  rendered=$(echo "$sample" | sed -n 's/^==> \(.*[^ ]\) *(at \([0-9]*m[0-9]*s\))$/\1|\2/p')
  check "docs/testing.md: the stage header" "$sample" "$(header_line "${rendered%|*}" "${rendered#*|}")"
  sample=$(grep -m1 '^<== ' docs/testing.md)
  rendered=$(echo "$sample" | sed -n 's/^<== \(.*\): \([A-Za-z]*\) in \([0-9]*m[0-9]*s\)$/\1|\2|\3/p')
  IFS='|' read -r -a parts <<<"$rendered"
  check "docs/testing.md: the stage end" "$sample" "$(footer_line "${parts[0]:-}" "${parts[1]:-}" "${parts[2]:-}")"
  sample=$(grep -m1 '^  \.\.\. still running' docs/testing.md)
  check "docs/testing.md: the line of a quiet stage" "$sample" \
    "$(quiet_line "$(echo "$sample" | sed -n 's/.*(at \([0-9]*m[0-9]*s\))$/\1/p')")"
  sample=$(grep -A1 -m1 '^total: ' docs/testing.md)
  rendered=$(echo "$sample" | tr -cs '0-9' ' ')
  # shellcheck disable=SC2086 # three numbers
  check "docs/testing.md: the closing lines" "$sample" "$(closing_lines $rendered)"

  local deb="" exe candidate
  for candidate in build/package/brimlock-agent_*_amd64.deb; do
    [ -f "$candidate" ] && { [ -z "$deb" ] || [ "$candidate" -nt "$deb" ]; } && deb=$candidate
  done
  if [ -n "$deb" ] && command -v lintian >/dev/null; then
    # shellcheck disable=SC2016 # the backquotes are the document's
    sample=$(tr '\n' ' ' <docs/building.md | sed -n 's/.*lintian.s info tags: \(`[^.]*\)\..*/\1/p' | tr -d '`')
    rendered=$(lintian --allow-root --display-info "$deb" 2>/dev/null |
      sed -n 's/^I: [^:]*: \([^ ]*\).*/\1/p' | sort -u | paste -sd, | sed 's/,/, /g')
    check "docs/building.md: lintian's info tags" "$sample" "$rendered"
  fi
  exe=build/windows/agent/src/app/pvBrimlock.exe
  if [ -f "$exe" ]; then
    # shellcheck disable=SC2016 # the backquotes are the document's
    sample=$(tr '\n' ' ' <docs/building.md | sed -n 's/.*`pvBrimlock.exe` is about \([0-9]*\) MB.*/\1/p')
    check "docs/building.md: the size of pvBrimlock.exe in MB" "$sample" \
      "$((($(stat -c %s "$exe") + 500000) / 1000000))"
  fi
  add_counts "$ok" "$bad" 0
  echo "  counted: $ok passed, $bad failed, 0 skipped"
  [ "$bad" -eq 0 ]
}

# A preset's build and tests; its tests run only when it built.
run_preset() {
  if run_stage "$1: build" stage_build "$1"; then
    run_stage "$1: tests" stage_tests "$1"
  else
    stage_lines+=("$(printf '  %-18s %s' "$1: tests" "not run: the build failed")")
  fi
}

if run_stage setup stage_setup; then
  run_preset ci
  [ "${BRIMLOCK_SKIP_LINT:-0}" = 1 ] || run_stage lint stage_lint
  [ "${BRIMLOCK_SKIP_PACKAGE:-0}" = 1 ] || run_stage package stage_package
  [ "${BRIMLOCK_SKIP_SANITIZE:-0}" = 1 ] || run_preset sanitize
  [ "${BRIMLOCK_SKIP_FUZZ:-0}" = 1 ] || run_preset fuzz
  [ "${BRIMLOCK_SKIP_WINE:-0}" = 1 ] || run_stage wine stage_wine
  # Last, so that it sees the package and the Windows build of this run.
  [ -x build/test/src/app/pvBrimlock ] && run_stage readme stage_readme
fi

echo
echo "stages ($(duration "$started") in all):"
printf '%s\n' "${stage_lines[@]}"
closing_lines "$passed" "$failed" "$skipped"
[ "$failed" -eq 0 ]
