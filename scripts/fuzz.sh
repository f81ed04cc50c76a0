#!/bin/bash
# Builds the fuzz targets (fuzz/) with clang and libFuzzer in build-fuzz/ and
# runs each for a number of seconds (default 600). Not part of CI.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
#
# TARGET is queryfile, datasetfile or inifile (default: all). Set
# FUZZ_PARALLEL=2 to run two targets at a time, FUZZ_JOBS for the build's jobs.
# New inputs the fuzzer finds go to build-fuzz/corpus/TARGET (the committed
# seeds in fuzz/corpus/TARGET are only read); an input that crashes or hangs
# is kept as build-fuzz/artifacts/TARGET/crash-* or timeout-*, and the script
# exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(queryfile datasetfile inifile)
parallel=${FUZZ_PARALLEL:-1}
jobs=${FUZZ_JOBS:-3}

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

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DQUORIN_FUZZ=ON -DQUORIN_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target $(printf '%s_fuzz ' "${targets[@]}")

run_target() {
  local target=$1
  local corpus=build-fuzz/corpus/$target artifacts=build-fuzz/artifacts/$target
  mkdir -p "$corpus" "$artifacts"
  echo "fuzzing $target for $seconds s (log: build-fuzz/$target.log)"
  if build-fuzz/fuzz/${target}_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "fuzz/corpus/$target" \
    >"build-fuzz/$target.log" 2>&1; then
    echo "$target: no crash or hang ($(grep -E 'stat::number_of_executed_units' "build-fuzz/$target.log" |
      awk '{print $2}') runs)"
  else
    echo "$target: FAILED, see build-fuzz/$target.log and $artifacts"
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
