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

if [ ! -x "$build/tools/runner/quorin-run" ]; then
  echo "== First run: building the programs in $build takes about ten minutes; the compile lines follow"
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "== Configuring a Release build in $build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIN_TESTS=OFF > /dev/null
fi
# CMAKE_BUILD_PARALLEL_LEVEL, when set, says how many compilers run at once.
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" --target quorin-demogen quorin-hostadmin quorin-run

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
  local name output
  name=$(basename "$1")
  output=${name#"$report"_}
  output=${output%.*}
  case $1 in
  *.kqd) echo "query-result file (XML): each statement's rows; quorin shows it as the report's last results" ;;
  *.xlsx) echo "the report's workbook (its outputs as sheets); LibreOffice Calc or Excel" ;;
  *.csv) echo "the report's output \"$output\" as comma-separated text; LibreOffice Calc or a text editor" ;;
  *.txt) echo "the report's output \"$output\" as text; a text editor" ;;
  *.xml) echo "the report's output \"$output\" as an XML dataset; a text editor or XML viewer" ;;
  */Program.fdb) echo "program database (Firebird): the run's record in the catalogue; quorin" ;;
  */LocalHostSystem.db) echo "local host system (SQLite): the report's hit list in its search; quorin, sqlite3" ;;
  *.fdb) echo "Firebird database; quorin (its data name), isql-fb" ;;
  *.db) echo "the demo host (SQLite): the run's tables; quorin (its data name), sqlite3" ;;
  *.INI | *.ini) echo "settings (INI) the session updated; a text editor" ;;
  *.csl | *.log) echo "log of the programs; a text editor" ;;
  *) echo "written by the run; a text editor" ;;
  esac
}
echo "== Files the run left"
while IFS= read -r -d '' file; do
  printf '%s\n    %s\n' "$file" "$(describe "$file")"
done < <(find "$dest" -type f -newer "$mark" -not -path '*/Firebird/lock/*' -print0 | sort -z)
echo "== Next"
echo "$build/tools/runner/quorin-run runs any saved report (--help; not on PATH, README.md says where an install puts it)"
echo "bash scripts/run-program.sh starts the program with windows on this setup (it needs a desktop session)"
