#!/usr/bin/env bash
# Starts the program quorin on the demo setup (see data/demo/README.md) on a
# fresh Debian 12 machine (as root or with sudo): installs every dependency,
# builds a Release build, makes the demo setup or reuses a complete one, and
# opens the login dialog on the data name DemoPractice. Log in as drdemo with
# the published demo password DemoGP-1 to run the demo's reports (select one
# in the explorer and Open it); demoadmin / DemoAdmin-1, the administrator,
# also designs them. Needs a desktop session (DISPLAY or WAYLAND_DISPLAY).
#
#   scripts/run-program.sh [DEST]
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

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "$0: no display: run it in a desktop session (or under xvfb-run)" >&2
  exit 1
fi

echo "== Installing the dependencies"
bash "$root/scripts/install-deps.sh"

echo "== Building (Release) in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIN_TESTS=OFF > /dev/null
cmake --build "$build" -j4 --target quorin-demogen quorin-hostadmin quorin

if [ -f "$dest/demo-env.sh" ]; then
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
# A setup made before the program's login INI existed gets it now.
if [ ! -f "$dest/program/KsVexaQuorin.ini" ]; then
  printf '; The data names the program'"'"'s login dialog offers.\n[DB]\nDatabases=DemoPractice|DemoPracticeFB\n\n[DBType]\nName=DemoPractice\n' \
    > "$dest/program/KsVexaQuorin.ini"
fi

# A setup made before the demo published its reports gets them published now:
# the explorer opens only published reports for running.
if grep -lq 'QueryPublished="No"' "$dest"/RedezazUvod/Queries/*.kql 2> /dev/null; then
  echo "== Publishing the demo reports in $dest"
  QUORIN_PASSWORD='DemoAdmin-1' "$build/tools/demogen/quorin-demogen" --user demoadmin publish "$dest" > /dev/null
fi

echo "== Starting quorin on DemoPractice (log in as drdemo, password DemoGP-1)"
# shellcheck source=/dev/null
. "$dest/demo-env.sh"
exec "$build/shell/quorin" DemoPractice
