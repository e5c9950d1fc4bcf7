# shellcheck shell=bash
# The console filters of scripts/test.sh, sourced by it and by their test
# (tests/scripts/progress_test.sh). Each passes a line on as soon as it arrives:
# Debian's awk, mawk, reads a pipe in large blocks unless told to be interactive,
# and would hold the lines of a slow stage back until kilobytes had gathered.

# awk, reading its input line by line where it is mawk.
line_awk() {
  if awk -W version 2>/dev/null | head -n 1 | grep -q '^mawk'; then
    awk -W interactive "$@"
  else
    awk "$@"
  fi
}

# Shows a build's progress compactly: one line each time it passes another tenth
# ("[ 42%]" of make, "[12/80]" of ninja). With "pass", other lines go through.
build_progress() {
  line_awk -v label="$1" -v pass="${2:-}" '
    function show(p) {
      if (p >= mark) { printf "  %s: %3d%%\n", label, p; fflush(); mark = int(p / 10) * 10 + 10 }
    }
    match($0, /^\[ *[0-9]+%\]/) { show(substr($0, RSTART + 1, RLENGTH - 3) + 0); next }
    match($0, /^\[[0-9]+\/[0-9]+\]/) {
      split(substr($0, RSTART + 1, RLENGTH - 2), n, "/"); show(int(100 * n[1] / n[2])); next
    }
    pass == "pass" { print; fflush() }
  '
}

# The line that says a quiet stage still runs: the time since the start of the run.
quiet_line() { echo "  ... still running   (at $1)"; }

# Passes its input through and prints quiet_line whenever nothing came for QUIET
# seconds, so that a stage with a long silent step (one long test, lintian) still
# shows it is alive: keep_alive QUIET START (START in seconds since the epoch).
# A line that has begun is held whole, so the notice never splits it.
keep_alive() {
  local quiet=$1 start=$2 line held="" status seconds
  while :; do
    status=0
    IFS= read -r -t "$quiet" line || status=$?
    if [ "$status" -eq 0 ]; then
      printf '%s%s\n' "$held" "$line"
      held=""
    elif [ "$status" -gt 128 ]; then
      held+=$line
      seconds=$(($(date +%s) - start))
      quiet_line "$(printf '%dm%02ds' $((seconds / 60)) $((seconds % 60)))"
    else
      [ -z "$held$line" ] || printf '%s%s\n' "$held" "$line"
      return 0
    fi
  done
}
