#!/usr/bin/env bash
# clang-tidy 14 with the project's .clang-tidy on the program's sources (not
# tests/, bench/, fuzz/), with the compile commands of a configured and built
# folder (build-test, or BUILD_DIR, or --build DIR), TIDY_JOBS files at a time
# (default: one per core). Exits 1 on any finding.
#
#   scripts/tidy.sh [--list]           the quick check of scripts/test.sh: only
#       the files changed since the last full sweep (.clang-tidy-swept); --list
#       names the files it would check and why
#   scripts/tidy.sh --all [FOLDER...]  a full sweep of the folders (default:
#       all); when it is clean it records them as clean in .clang-tidy-swept,
#       which the sweeper commits
#   scripts/tidy.sh --baseline FOLDER...  records the folders as they are, not
#       swept: the quick check then looks only at their files that change
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 scripts/tidy.py "$@"
