# shellcheck shell=bash
# The C++ files that .clang-format governs, sourced by scripts/format.sh and
# scripts/format-check.sh so that both cover the same set.

# clang-format 14, the version .clang-format is written for (Debian's clang-format).
# shellcheck disable=SC2034 # used by the scripts that source this one
clang_format=${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format || echo clang-format)}

# Prints the files, one a line, relative to the top of the tree (the caller's
# working directory), NUL-separated for xargs -0.
format_files() {
  find src tests bench tools -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z
}
