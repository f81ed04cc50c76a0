#!/usr/bin/env bash
# Runs a demo report end to end on Debian 12 (as root or with sudo): installs
# the dependencies that are missing (none on a second run), configures a
# Release build when the build folder has none and brings its programs up to
# date, makes the demo setup (see data/demo/README.md) or reuses a complete
# one, and runs the saved report "Diabetes register" on the data name
# DemoPractice as the demo GP through the run engine (quorin-run,
# tools/runner), which prints each statement as it runs and the path of the
# query-result file it wrote. At the end it lists every file the run wrote
# or changed, each with what it is and what opens it.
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

# The package check is quick; the installer runs only for what is missing.
bash "$root/scripts/install-deps.sh"

if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "== Configuring a Release build in $build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIN_TESTS=OFF > /dev/null
fi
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
# Files changed after this mark are the run's.
mark=$(mktemp)
trap 'rm -f "$mark"' EXIT
# shellcheck source=/dev/null
. "$dest/demo-env.sh"
# The published password of the demo GP (data/demo/README.md): generated data only.
QUORIN_PASSWORD='DemoGP-1' "$build/tools/runner/quorin-run" DemoPractice drdemo "$report"

# What each file the run left is, and what opens it.
describe() {
  case $1 in
  *.kqd) echo "query result: the report's statements and their rows (XML); quorin shows it as the report's last results" ;;
  *.xlsx) echo "workbook of the report's outputs; LibreOffice Calc or Excel" ;;
  *.csv) echo "data export as comma-separated text; any spreadsheet or text editor" ;;
  *.txt) echo "data export as text; any text editor" ;;
  *.xml) echo "data export as an XML dataset; quorin's table viewer, or any XML viewer" ;;
  *.kql) echo "the saved report (query file, XML); quorin" ;;
  */QuorinSQLLog.csl) echo "log of the SQL the run sent; any text editor" ;;
  *.csl) echo "the programs' log; any text editor" ;;
  *.log) echo "the programs' error log; any text editor" ;;
  *.INI | *.ini) echo "settings (INI); quorin, or any text editor" ;;
  *.fdb) echo "Firebird database (program database or host); quorin, isql-fb" ;;
  *.db) echo "SQLite database (the demo host); quorin, sqlite3" ;;
  *) echo "written by the run; a text editor or file viewer" ;;
  esac
}
echo "== Files the run left"
while IFS= read -r -d '' file; do
  printf '%s\n    %s\n' "$file" "$(describe "$file")"
done < <(find "$dest" -type f -newer "$mark" -not -path '*/Firebird/lock/*' -print0 | sort -z)
