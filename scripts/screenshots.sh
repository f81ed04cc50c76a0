#!/usr/bin/env bash
# Renders every window and dialog of the program on the demo setup (see
# data/demo/README.md) into PNG files, with no display needed (Qt's offscreen
# platform), and prints their paths: each window as it is, at 200% scale
# (<name>@2x.png) and in a dark palette (<name>-dark.png), so that anyone can
# look at each window without starting the program. The renderer is the
# program tools/screenshots (quorin-screenshots), which logs in to the data
# name DemoPracticeFB as the demo GP drdemo; a window is added to it with one
# line of its table. For the table viewer's Source page it makes a stored
# procedure, CURRENT_PATIENT_COUNT, in the demo's Firebird host when there is
# none (the demo's host has tables only); each pass starts from the setup's
# configuration folder without the window states an earlier pass saved.
#
#   scripts/screenshots.sh [OUTDIR]
#
# OUTDIR is by default screenshots in the source folder. The dependencies
# must be installed (scripts/install-deps.sh). The programs are built in
# BUILD_DIR, by default build-release in the source folder (a Release build);
# an existing build folder of another kind may be named there. The demo setup
# is DEMO_DIR, by default demo-run in the source folder, made with
# scripts/make-demo.sh unless it is complete.
set -euo pipefail

if [ $# -gt 1 ] || { [ $# -eq 1 ] && [ -z "$1" ]; }; then
  echo "usage: $0 [OUTDIR]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/screenshots}
dest=${DEMO_DIR:-$root/demo-run}
build=${BUILD_DIR:-$root/build-release}

echo "== Building in $build" >&2
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIN_TESTS=OFF > /dev/null
fi
cmake --build "$build" -j4 --target quorin-demogen quorin-hostadmin quorin-screenshots > /dev/null

# A sanitized build loads embedded Firebird, whose exit the leak scan cannot follow.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

# make-demo.sh writes demo-env.sh last.
if [ -f "$dest/demo-env.sh" ]; then
  echo "== Reusing the demo setup in $dest" >&2
elif [ -e "$dest" ] && [ -n "$(ls -A -- "$dest")" ]; then
  echo "$0: $dest holds an incomplete demo setup: remove it and run again" >&2
  exit 1
else
  echo "== Making the demo setup in $dest" >&2
  QUORIN_DEMOGEN=$build/tools/demogen/quorin-demogen QUORIN_HOSTADMIN=$build/tools/hostadmin/quorin-hostadmin \
    bash "$root/scripts/make-demo.sh" "$dest" > /dev/null
fi
dest=$(cd "$dest" && pwd)
# A setup made before the program's login INI existed gets it now.
if [ ! -f "$dest/program/KsVexaQuorin.ini" ]; then
  printf '; The data names the program'"'"'s login dialog offers.\n[DB]\nDatabases=DemoPractice|DemoPracticeFB\n\n[DBType]\nName=DemoPractice\n' \
    > "$dest/program/KsVexaQuorin.ini"
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)

# shellcheck source=/dev/null
. "$dest/demo-env.sh"
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
# The renderer draws on Qt's offscreen platform, on a screen of a desktop's size.
unset QT_QPA_PLATFORM
export XDG_RUNTIME_DIR=$runtime
# The published password of the demo GP (data/demo/README.md): generated data only.
export QUORIN_PASSWORD='DemoGP-1'
# The help pages and style sheets as the installation ships them.
export QUORIN_SHARE_DIR=${QUORIN_SHARE_DIR:-$root/data/share}
renderer=$build/tools/screenshots/quorin-screenshots
# Each pass starts from the setup's own configuration: the window states and
# layouts one pass (or an earlier run) saves never shape another's pictures.
config=$QUORIN_CONFIG_DIR
fresh_config() {
  rm -rf "$runtime/config"
  cp -r "$config" "$runtime/config"
  rm -f "$runtime/config/KsVexaQuorin.ini" "$runtime/config/StatementFrame.ini" "$runtime/config"/StFrame_*.ini
  export QUORIN_CONFIG_DIR=$runtime/config
}
echo "== Rendering into $out" >&2
fresh_config
"$renderer" "$out" DemoPracticeFB drdemo
fresh_config
QT_SCALE_FACTOR=2 "$renderer" --suffix @2x "$out" DemoPracticeFB drdemo
fresh_config
"$renderer" --dark --suffix -dark "$out" DemoPracticeFB drdemo
