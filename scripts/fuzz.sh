#!/bin/bash
# Builds the fuzz targets (fuzz/) with clang and libFuzzer in build-fuzz/ and
# runs each for a number of seconds (default 600). scripts/test.sh runs it
# with a few seconds per target, so that a fuzz build that no longer compiles
# or a seed that crashes fails CI.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
#
# TARGET is queryfile, datasetfile, inifile, xlsxread, preprocess,
# gridelement, portablevalue, dateparse or repositoryindex (default: all). Set FUZZ_PARALLEL=2
# to run two targets at a time, FUZZ_JOBS for the build's jobs, FUZZ_BUILD for
# another build folder, FUZZ_QUICK=1 for a build that compiles quickly
# (unoptimised, line tables only: slower fuzzing, for short checks).
# New inputs the fuzzer finds go to build-fuzz/corpus/TARGET (the committed
# seeds in fuzz/corpus/TARGET are only read); an input that crashes or hangs
# is kept as build-fuzz/artifacts/TARGET/crash-* or timeout-*, and the script
# exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] &&
  targets=(queryfile datasetfile inifile xlsxread preprocess gridelement portablevalue dateparse repositoryindex)
parallel=${FUZZ_PARALLEL:-1}
jobs=${FUZZ_JOBS:-3}
buildtype=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
[ "${FUZZ_QUICK:-}" = 1 ] && buildtype=(-DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS=-gline-tables-only
  -DCMAKE_C_FLAGS=-gline-tables-only)
build=${FUZZ_BUILD:-build-fuzz}

have_fuzzer() {
  command -v clang++ >/dev/null 2>&1 &&
    ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1
}
if ! have_fuzzer; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q clang libclang-rt-14-dev
fi

launcher=()
command -v ccache >/dev/null 2>&1 &&
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja "${buildtype[@]}" -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DQUORIN_FUZZ=ON -DQUORIN_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target $(printf '%s_fuzz ' "${targets[@]}")

run_target() {
  local target=$1
  local corpus=$build/corpus/$target artifacts=$build/artifacts/$target
  mkdir -p "$corpus" "$artifacts"
  echo "fuzzing $target for $seconds s (log: $build/$target.log)"
  if "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "fuzz/corpus/$target" \
    >"$build/$target.log" 2>&1; then
    echo "$target: no crash or hang ($(grep -E 'stat::number_of_executed_units' "$build/$target.log" |
      awk '{print $2}') runs)"
  else
    echo "$target: FAILED, see $build/$target.log and $artifacts"
    tail -40 "$build/$target.log"
    return 1
  fi
}

status=0
running=0
for target in "${targets[@]}"; do
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
