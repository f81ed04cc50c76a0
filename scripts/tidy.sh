#!/usr/bin/env bash
# Runs clang-tidy 14 with the project's .clang-tidy on the project's sources
# (not the tests), with the compile commands of a configured build
# (build-test by default, or the folder given); fails on any finding. The
# files are checked in parallel, one per core.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${BUILD_DIR:-build-test}}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "No $build/compile_commands.json: configure the build first" >&2
  exit 1
fi
# The build's GCC-only warning options are unknown to clang.
run-clang-tidy-14 -p "$build" -j "$(nproc)" -quiet -extra-arg=-Wno-unknown-warning-option \
  "^$PWD/(foundation|platform|hostdb|engine|shell|designer|automation|tools)/"
