#!/usr/bin/env bash
# Installs the dependencies, builds the sanitizer test build and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORIN_SANITIZE=ON
cmake --build "$build"
# A private PostgreSQL server for the ODBC tests, stopped however the run ends.
pgdir=$(mktemp -d)
trap 'bash scripts/pg-test-server.sh stop "$pgdir"' EXIT
QUORIN_PG_PORT=$(bash scripts/pg-test-server.sh start "$pgdir")
export QUORIN_PG_PORT
(cd "$build" && ctest --output-on-failure -j "$(nproc)")
