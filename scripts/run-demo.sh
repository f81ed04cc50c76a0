#!/usr/bin/env bash
# Runs a demo report end to end on a fresh Debian 12 machine (as root or with
# sudo): installs every dependency, builds a Release build, makes the demo
# setup (see data/demo/README.md) or reuses a complete one, and runs the saved
# report "Diabetes register" on the data name DemoPractice as the demo GP
# through the run engine (quorin-run, tools/runner), which prints each
# statement as it runs and the path of the query-result file it wrote.
#
#   scripts/run-demo.sh [DEST]
#
# DEST is the demo setup's folder, by default demo-run in the source folder.
# The build goes to BUILD_DIR, by default build-release in the source folder.
set -euo pipefail

if [ $# -gt 1 ] || { [ $# -eq 1 ] && [ -z "$1" ]; }; then
  echo "usage: $0 [DEST]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:-$root/demo-run}
build=${BUILD_DIR:-$root/build-release}
report="Diabetes register"

echo "== Installing the dependencies"
bash "$root/scripts/install-deps.sh"

echo "== Building (Release) in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIN_TESTS=OFF > /dev/null
cmake --build "$build" -j4 --target quorin-demogen quorin-hostadmin quorin-run

# make-demo.sh writes demo-env.sh last, after the reports are registered.
if [ -f "$dest/demo-env.sh" ] && [ -f "$dest/RedezazUvod/Queries/$report.kql" ]; then
  echo "== Reusing the demo setup in $dest"
elif [ -e "$dest" ] && [ -n "$(ls -A -- "$dest")" ]; then
  echo "$0: $dest holds an incomplete demo setup: remove it and run again" >&2
  exit 1
else
  echo "== Making the demo setup in $dest"
  QUORIN_DEMOGEN=$build/tools/demogen/quorin-demogen QUORIN_HOSTADMIN=$build/tools/hostadmin/quorin-hostadmin \
    bash "$root/scripts/make-demo.sh" "$dest"
fi
dest=$(cd "$dest" && pwd)

echo "== Running the report \"$report\" on DemoPractice as drdemo"
# shellcheck source=/dev/null
. "$dest/demo-env.sh"
# The published password of the demo GP (data/demo/README.md): generated data only.
QUORIN_PASSWORD='DemoGP-1' "$build/tools/runner/quorin-run" DemoPractice drdemo "$report"
