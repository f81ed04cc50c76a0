#!/usr/bin/env bash
# Builds the window (gui) and automation (dbus) test programs with
# ThreadSanitizer in a build of their own and runs their cases under it, each
# case in a process of its own (as CTest runs the discovered cases). A case
# fails on any report TSan makes. The programs are built against a Qt built
# with ThreadSanitizer too (scripts/tsan-qt.sh, made once into
# build-tsan-qt): Qt's locks, atomics and queued calls are then seen, and a
# race on a Qt value our threads share (a QString, a container) is reported
# like one on our own. scripts/tsan.supp silences only what the libraries
# still built without it (the C library's, GLib's, D-Bus's, the X and font
# libraries', Firebird's) do among themselves, and a few races of Qt's own
# threads with Qt's code on both sides, each entry with its reason.
# The reports are kept in <build>/tsan-logs.
#
# Then it runs the deliberately racy cases (ExplorerRaceCheck, disabled for
# CTest), each in a process of its own with the options the cases ran with
# (and a session bus of its own), and fails unless TSan reports each one: the
# window thread looks into a std::map that a job then empties, ordered by
# nothing TSan sees; the same with the job's progress queued to the window
# thread before the window looks (a queued call orders what its queuing
# thread did before it, not what the receiving thread does after it ran); a
# QString the window read that a job then appends to (Qt's own code grows
# it); an answer the embedded Firebird engine wrote into the program's buffer
# for a job, read by the window thread; and a value written by a call of ours
# run on Qt D-Bus's thread, read by the window thread. Settings that hide any
# of these would make every clean run above worthless. Their reports are
# kept in <build>/tsan-check and are not counted above.
#
#   bash scripts/tsan.sh              build and run both labels
#   bash scripts/tsan.sh -R Name      run only the cases matching Name
#   TSAN_TARGETS="uSQLForm_test" bash scripts/tsan.sh -R SQLForm
#                                     build only the programs named
#
# The caller's TSAN_OPTIONS are added to the script's for the cases and the
# deliberate races alike. The build does not share the compiler cache of the
# test build; it is made with three jobs (TSAN_JOBS, Qt's moc steps
# included) so that it leaves the machine to others (Qt's build, once, takes
# every core unless TSAN_QT_JOBS says how many). The summary counts every
# report and every error of the sanitizer, and every case that did not pass
# (one that crashed, timed out or never ran too); any of them fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${TSAN_BUILD_DIR:-build-tsan}
jobs=${TSAN_JOBS:-3}
qt=$(realpath -m "${TSAN_QT_DIR:-build-tsan-qt}")
bash scripts/tsan-qt.sh "$qt"
logs=$root/$build/tsan-logs
rm -rf "$logs"
mkdir -p "$logs"
# The build runs programs of its own too (the demo setup of the tests). The
# lock-order (deadlock) detector is off: the embedded Firebird engine holds
# more read locks at once than the detector can count, which stops the
# process inside the sanitizer. ignore_noninstrumented_modules stays off:
# it has TSan ignore the calls of every library built without it, the C++
# library's included, and with it TSan no longer counts the freeing of a
# container's nodes as a write, so a std::map emptied by one thread after
# another looked into it went unreported (the deliberate race below).
tsan_options="suppressions=$root/scripts/tsan.supp halt_on_error=0 exitcode=66 detect_deadlocks=0 ${TSAN_OPTIONS:-}"
export TSAN_OPTIONS="$tsan_options log_path=$logs/report"
# A build configured against another Qt (the system's) is configured afresh
# (CMake keeps the Qt it found first); what it built stays and is rebuilt as
# needed.
fresh=()
if [ -f "$build/CMakeCache.txt" ] && ! grep -q "^Qt6_DIR:[A-Z]*=$qt/install/lib/cmake/Qt6\$" "$build/CMakeCache.txt"; then
  fresh=(--fresh)
fi
cmake "${fresh[@]}" -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DCMAKE_PREFIX_PATH="$qt/install" -DQt6_DIR:PATH="$qt/install/lib/cmake/Qt6" \
  -DQUORIN_TSAN=ON -DQUORIN_SHARED_LIBS=ON -DCMAKE_AUTOGEN_PARALLEL="$jobs" >/dev/null
# The test programs of the folders whose cases carry the gui and dbus labels
# (the few unit programs among them are built too and not run).
targets=()
if [ -n "${TSAN_TARGETS:-}" ]; then
  read -r -a targets <<<"$TSAN_TARGETS"
else
  for src in tests/shell/*_test.cpp tests/designer/*_test.cpp tests/automation/*_test.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
fi
# The program of the deliberate race (below) is always built.
[[ " ${targets[*]} " == *" uExplorer_test "* ]] || targets+=(uExplorer_test)
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
# What the sanitizer wrote that is not a pass: each report (WARNING:) and
# each error of its own (it failed to allocate, a CHECK failed, a deadly
# signal, an ERROR: or FATAL: line), not the closing line of a report
# (SUMMARY:) nor a program's count of its reports. In the test runner's log
# (a case's own output) only the sanitizer's lines are read.
sanitizer_errors() {
  local reports=$1
  shift
  {
    cat "$reports"/report.* 2>/dev/null | grep -E 'ThreadSanitizer|^(==[0-9]+==)?(ERROR|FATAL|WARNING):' || true
    cat "$@" 2>/dev/null | grep -E 'ThreadSanitizer' || true
  } | grep -Evc '^SUMMARY: |ThreadSanitizer: reported [0-9]+ warnings?$' || true
}
status=0
failed=()
# Runs ctest in the build with the arguments; every case that did not pass
# (failed, crashed, timed out, not run) is kept in failed, and the runner's
# log of its cases' output in the reports' folder.
run_cases() {
  local name=$1
  shift
  rm -f "$build/Testing/Temporary/LastTestsFailed.log"
  (cd "$build" && "$@") || status=1
  if [ -f "$build/Testing/Temporary/LastTestsFailed.log" ]; then
    mapfile -t -O "${#failed[@]}" failed < <(cut -d: -f2- "$build/Testing/Temporary/LastTestsFailed.log")
  fi
  cp "$build/Testing/Temporary/LastTest.log" "$logs/ctest-$name.log" 2>/dev/null || true
}
# Each case's bound: the slowest case (a repository save killed at each of
# its changes, every save a process of its own traced by strace) takes about
# 17 minutes under ThreadSanitizer on a loaded machine.
run_cases gui ctest --output-on-failure -j "${TSAN_TEST_JOBS:-2}" --timeout 2400 -L '^gui$' "$@"
run_cases dbus dbus-run-session -- ctest --output-on-failure -j "${TSAN_TEST_JOBS:-2}" --timeout 2400 \
  -L '^dbus$' "$@"
reports=$(sanitizer_errors "$logs" "$logs"/ctest-*.log)
echo "ThreadSanitizer reports and errors: $reports (in $logs)"
[ "$reports" -eq 0 ] || status=1
echo "Cases that did not pass (failed, crashed, timed out or not run): ${#failed[@]}"
for name in "${failed[@]}"; do
  echo "  $name"
done
[ "${#failed[@]}" -eq 0 ] || status=1
# Each deliberate race must be reported, with the options the cases ran with.
check=$root/$build/tsan-check
rm -rf "$check"
mkdir -p "$check"
checker=$root/$build/tests/shell/uExplorer_test
if [ -x "$checker" ]; then
  for race in AMapAJobEmptiesAfterTheWindowLookedIntoItIsReported AMapEmptiedAcrossQueuedProgressStepsIsReported \
    AQStringAJobAppendsToAfterTheWindowReadItIsReported AnAnswerTheEngineWroteForAJobAndTheWindowReadIsReported \
    WorkOnQtDBusThreadTheWindowReadsIsReported; do
    mkdir -p "$check/$race"
    (cd "$build" && QUORIN_TEST_TMP=$root/$build/test-tmp QT_QPA_PLATFORM=offscreen \
      TSAN_OPTIONS="$tsan_options log_path=$check/$race/report" dbus-run-session -- "$checker" \
      --gtest_also_run_disabled_tests \
      --gtest_filter="ExplorerRaceCheck.DISABLED_$race" >"$check/$race/output.txt" 2>&1) || true
    caught=$(cat "$check/$race"/report.* 2>/dev/null | grep -c '^WARNING: ThreadSanitizer' || true)
    echo "ThreadSanitizer reports of the deliberate race $race: $caught (in $check/$race)"
    if [ "$caught" -eq 0 ]; then
      echo "ThreadSanitizer reported nothing for the deliberate race $race: its settings hide races" >&2
      status=1
    fi
  done
else
  echo "The deliberate races were not run: $checker was not built" >&2
  status=1
fi
exit $status
