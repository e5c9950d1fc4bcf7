#!/usr/bin/env bash
# Formats the C++ sources in place with .clang-format (src/, tests/, bench/, tools/).
#   bash scripts/format.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/format-files.sh
source scripts/format-files.sh
format_files | xargs -0 -r -n 20 -P "${BRIMLOCK_JOBS:-$(nproc)}" "$clang_format" -i
