#!/usr/bin/env bash
# Checks that every tracked C++ source is formatted as .clang-format says
# (clang-format 14); prints the differences and exits 1 when one is not.
# Fix with: clang-format-14 -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format)}
git ls-files -z -- '*.cpp' '*.h' | xargs -0 -r "$format" --dry-run --Werror
