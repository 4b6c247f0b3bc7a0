#!/usr/bin/env bash
# Formats every C++ source with the checked-in .clang-format; --check fails on any difference.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --with-format
mapfile -t files < <(git ls-files '*.h' '*.cpp')
if [ "${1:-}" = "--check" ]; then
  clang-format-14 --dry-run --Werror "${files[@]}"
else
  clang-format-14 -i "${files[@]}"
fi
