#!/usr/bin/env bash
# Installs the dependencies, checks formatting and layering, builds the
# sanitizer test build with warnings as errors and runs every test: the unit
# test programs are built and run first, so that a broken basic build fails
# early, then the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-format.sh
bash scripts/check-layers.sh
build=${BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORIN_SANITIZE=ON -DQUORIN_WERROR=ON \
  -DQUORIN_SHARED_LIBS=ON
cmake --build "$build" --target unit_tests
(cd "$build" && ctest --output-on-failure -j "$(nproc)" -L '^unit$')
cmake --build "$build"
# clang-tidy on the sources changed since the last full sweep (a full sweep
# costs more than this run can spend: scripts/tidy.sh --all, by hand).
bash scripts/tidy.sh --build "$build"
# A private PostgreSQL server for the ODBC tests and a private Firebird server
# for the server tests, both stopped however the run ends.
pgdir=$(mktemp -d)
fbdir=$(mktemp -d)
# Servers that tests start for themselves are stopped too, should a test die
# before it stops its own.
trap 'bash scripts/pg-test-server.sh stop "$pgdir" || true; bash scripts/fb-test-server.sh stop "$fbdir" || true
  bash scripts/fb-test-server.sh sweep "$build/test-tmp" || true' EXIT
QUORIN_PG_PORT=$(bash scripts/pg-test-server.sh start "$pgdir")
export QUORIN_PG_PORT
# The address ("127.0.0.1/PORT") and the SYSDBA password of the Firebird server.
QUORIN_FB_SERVER=$(bash scripts/fb-test-server.sh start "$fbdir")
QUORIN_FB_PASSWORD=$(cat "$fbdir/sysdba.password")
export QUORIN_FB_SERVER QUORIN_FB_PASSWORD
(cd "$build" && ctest --output-on-failure -j "$(nproc)" -LE '^(unit|dbus)$')
# The automation server's tests on a session bus of their own.
(cd "$build" && dbus-run-session -- ctest --output-on-failure -j "$(nproc)" -L '^dbus$')
# The fuzz targets, built with clang in a folder of their own (a fuzz build
# that no longer compiles fails here) and each run for a few seconds from its
# seeds; the folder goes once they pass. Last, as it builds the libraries
# again.
FUZZ_QUICK=1 FUZZ_JOBS=$(nproc) FUZZ_PARALLEL=2 FUZZ_BUILD=build-fuzz-ci bash scripts/fuzz.sh 10
rm -rf build-fuzz-ci
