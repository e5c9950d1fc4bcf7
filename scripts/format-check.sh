#!/usr/bin/env bash
# Lists the C++ sources that .clang-format would change and exits 1 when there are
# any; changes nothing. scripts/format.sh formats them.
#   bash scripts/format-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/format-files.sh
source scripts/format-files.sh
"$clang_format" --version >/dev/null

# Each file against clang-format's rendering of it: its name when they differ, or
# when clang-format fails on it.
export clang_format
# shellcheck disable=SC2016 # the child shell expands them
unformatted=$(format_files | xargs -0 -r -n 20 -P "${BRIMLOCK_JOBS:-$(nproc)}" sh -c '
  for file; do
    if ! "$clang_format" "$file" | cmp -s - "$file"; then echo "$file"; fi
  done' sh | sort)
checked=$(format_files | tr -cd '\0' | wc -c)
if [ -n "$unformatted" ]; then
  echo "$unformatted"
  echo "format-check: $(echo "$unformatted" | wc -l) of $checked files are not formatted (bash scripts/format.sh formats them)"
  exit 1
fi
echo "format-check: $checked files formatted"
