#!/usr/bin/env bash
# Sets everything up, builds, and runs the tests:
#   1. the whole suite in the AddressSanitizer + UndefinedBehaviorSanitizer build, which also builds the
#      application, the tools, the fuzz targets and the benchmarks (compiled, not run);
#   2. the libFuzzer targets, half a minute each;
#   3. the threaded test programs (label "tsan") in a ThreadSanitizer build, which is built at the
#      lowest priority while the suite of step 1 runs (many of its tests wait on real time);
#   and checks that the suite's tree, configured without the tests, still configures and builds the
#   application (what a packager builds).
# The sanitizer builds use clang: it compiles this code base in about two thirds of gcc's time, and
# libFuzzer is clang's. Each step reports its time. Options:
#   VELUMO_RELEASE_SUITE=1  first builds and runs the whole suite in the optimised build (gcc) as well
#   VELUMO_SKIP_SANITIZE=1  skips step 1 (then the optimised build runs the suite instead)
#   VELUMO_SKIP_FUZZ=1      skips step 2
#   VELUMO_SKIP_TSAN=1      skips step 3
#   VELUMO_TEST_JOBS=n      tests run side by side (default: the number of cores + 2)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/tools/setup-deps.sh"

# run_suite <name> <build-dir> [cmake options...]: builds, then runs the tests; reports both times.
# $after_build, when set, is a command run between the two.
run_suite() {
  local name=$1 build_dir=$2
  shift 2
  local started=$SECONDS
  bash "$root/tools/build.sh" "$build_dir" "$@" || return
  echo "$name: build: $((SECONDS - started)) s"
  if [[ -n "${after_build:-}" ]]; then $after_build; fi
  started=$SECONDS
  # Windows need an X server: use the caller's display, else a private virtual one. Many tests wait
  # on real time (sweeps, polls, the simulators): a few more run than there are cores, and the
  # longest start first (their COST).
  local ctest_cmd=(ctest --test-dir "$build_dir" --output-on-failure --parallel "$test_jobs" --timeout 600
    ${CTEST_LABEL:+-L "$CTEST_LABEL"})
  local result=0
  if [[ -n "${DISPLAY:-}" ]]; then
    "${ctest_cmd[@]}" || result=$?
  else
    xvfb-run -a -s "-screen 0 1920x1080x24" "${ctest_cmd[@]}" || result=$?
  fi
  echo "$name: tests: $((SECONDS - started)) s"
  # The failed tests' output again, for the end of the log (a long log is often read by its tail).
  if [[ $result != 0 ]]; then
    python3 "$root/tools/ci/failed-test-output.py" "$build_dir" 80 >>"$failure_report" || true
  fi
  return $result
}

# What the run command starts (tools/run-app.sh builds the same).
app_targets="VelumoCalibrationTool HalvexOvrinIO tcp-device-sim velumo-endpoint-sim dsp-service simroom"

# check_without_tests <name> <build-dir> [cmake options...]: configures the suite's tree without the
# tests and builds the application's targets there (their objects are the suite's: a configure and a
# few links at most), then configures it back with them. Reports the time.
check_without_tests() {
  local name=$1 build_dir=$2
  shift 2
  local started=$SECONDS result=0
  VELUMO_BUILD_TARGETS="$app_targets" bash "$root/tools/build.sh" "$build_dir" "$@" -DVELUMO_BUILD_TESTS=OFF ||
    result=$?
  cmake -S "$root" -B "$build_dir" "$@" -DVELUMO_BUILD_TESTS=ON >/dev/null || result=$?
  echo "$name: tests off, application built: $((SECONDS - started)) s"
  if [[ $result != 0 ]]; then
    echo "$name: the configuration without the tests does not configure or build" >>"$failure_report"
  fi
  return $result
}

# The ThreadSanitizer build: only the programs that exercise threads meeting (real-time rings, capture,
# messaging) and what they link; their tests carry the label "tsan".
tsan_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELUMO_TSAN=ON -DVELUMO_BUILD_BENCHMARKS=OFF -DVELUMO_BUILD_TESTS=ON)
# On four cores or fewer the endpoint walk runs with no other test beside it (tools/e2e/CMakeLists.txt).
jack_walk_alone=OFF
if (($(nproc) <= 4)); then jack_walk_alone=ON; fi
sanitizer_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELUMO_SANITIZE=ON -DVELUMO_BUILD_BENCHMARKS=ON
  -DVELUMO_FUZZERS=ON -DVELUMO_BUILD_TESTS=ON -DVELUMO_E2E_JACK_WALK_ALONE=$jack_walk_alone)
optimised_options=(-DCMAKE_BUILD_TYPE=Release -DVELUMO_BUILD_TESTS=ON)
export VELUMO_TSAN_TARGETS="velumo_allocation_counter_tests velumo_audio_realtime_tests velumo_ipc_tests halvex_tcp_protocol_tests halvex_topology_handler_tests halvex_v1_device_tests halvex_v2_thread_tests velumo_dsp_jobs_tests velumo_network_device_tests velumo_rescan_job_tests halvex_discovery_tests velumo_model_thread_tests velumo_dsp_service_tests"
tsan_build_pid=""
tsan_build_log="$root/build-tsan.log"
start_tsan_build_in_background() {
  VELUMO_BUILD_TARGETS="$VELUMO_TSAN_TARGETS" nice -n 19 bash "$root/tools/build.sh" "$root/build-tsan" \
    "${tsan_options[@]}" >"$tsan_build_log" 2>&1 &
  tsan_build_pid=$!
}

# ctest runs test processes side by side; one OpenBLAS thread each keeps the cores from thrashing.
export OPENBLAS_NUM_THREADS=1
test_jobs=${VELUMO_TEST_JOBS:-$(($(nproc) + 2))}
export CC=clang-14 CXX=clang++-14

status=0
failure_report=$(mktemp)
trap 'rm -f "$failure_report"' EXIT
step_started=$SECONDS
report_step() { echo "$1: $((SECONDS - step_started)) s"; step_started=$SECONDS; }

if [[ "${VELUMO_RELEASE_SUITE:-0}" == 1 || "${VELUMO_SKIP_SANITIZE:-0}" == 1 ]]; then
  echo "=== optimised build ==="
  (unset CC CXX; run_suite "Optimised" "$root/build" "${optimised_options[@]}") || status=$?
  report_step "Optimised build and tests"
fi
if [[ "${VELUMO_SKIP_SANITIZE:-0}" != 1 ]]; then
  echo "=== sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer) ==="
  after_build=""
  if [[ "${VELUMO_SKIP_TSAN:-0}" != 1 ]]; then after_build=start_tsan_build_in_background; fi
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  run_suite "Sanitizer" "$root/build-asan" "${sanitizer_options[@]}" || status=$?
  after_build=""
  report_step "Sanitizer build and tests"
fi
if [[ "${VELUMO_SKIP_FUZZ:-0}" != 1 && -f "$root/tools/fuzz/run-fuzzers.sh" ]]; then
  echo "=== fuzzers ==="
  # The sanitizer build holds them; without it they get a build of their own.
  fuzz_build="$root/build-fuzz"
  if [[ "${VELUMO_SKIP_SANITIZE:-0}" != 1 ]]; then fuzz_build="$root/build-asan"; fi
  bash "$root/tools/fuzz/run-fuzzers.sh" "$fuzz_build" || status=$?
  report_step "Fuzzers"
fi
echo "=== without the tests: configure and build the application ==="
if [[ "${VELUMO_SKIP_SANITIZE:-0}" != 1 ]]; then
  check_without_tests "Sanitizer" "$root/build-asan" "${sanitizer_options[@]}" || status=$?
else
  (unset CC CXX; check_without_tests "Optimised" "$root/build" "${optimised_options[@]}") || status=$?
fi
report_step "Without the tests"
if [[ "${VELUMO_SKIP_TSAN:-0}" != 1 ]]; then
  echo "=== ThreadSanitizer build (threaded tests) ==="
  if [[ -n "$tsan_build_pid" ]]; then
    # The background build has the cores to itself now; its output follows.
    tsan_result=0
    wait "$tsan_build_pid" || tsan_result=$?
    cat "$tsan_build_log"
    report_step "ThreadSanitizer: rest of the background build"
    if [[ $tsan_result != 0 ]]; then status=$tsan_result; fi
  fi
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
  VELUMO_BUILD_TARGETS="$VELUMO_TSAN_TARGETS" CTEST_LABEL=tsan run_suite "ThreadSanitizer" "$root/build-tsan" "${tsan_options[@]}" || status=$?
  report_step "ThreadSanitizer build and tests"
fi
if [[ -s "$failure_report" ]]; then
  echo "=== output of the failed tests ==="
  cat "$failure_report"
fi
exit $status
