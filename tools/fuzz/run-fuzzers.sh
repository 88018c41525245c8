#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time. Fails when a fuzzer finds a crash, a
# sanitizer report or a broken invariant.
#   tools/fuzz/run-fuzzers.sh [build-dir]
# A build folder configured with VELUMO_FUZZERS (the test command's sanitizer build) is used as it is;
# otherwise the folder gets a clang configure of only the fuzz targets (VELUMO_FUZZ).
#   VELUMO_FUZZ_SECONDS  time per fuzzer (default 30)
#   VELUMO_FUZZ_JOBS     fuzzers run side by side (default: the number of cores)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=${1:-"$root/build-fuzz"}
seconds=${VELUMO_FUZZ_SECONDS:-30}
fuzzers=(fuzz_device_receive:device-receive fuzz_ipc_frames:ipc-frames fuzz_project_file:project-file)
fuzzers+=(fuzz_discovery:discovery)
fuzzers+=(fuzz_legacy_ssdp:legacy-ssdp)
fuzzers+=(fuzz_filterset_xml:filterset-xml)
fuzzers+=(fuzz_calibration_file:calibration-file)
fuzzers+=(fuzz_pnp_answer:pnp-answer)
fuzzers+=(fuzz_service_reply:service-reply)
fuzzers+=(fuzz_target_text_file:target-text-file)

export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_NOHASHDIR=1
export CCACHE_BASEDIR="$root"

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
mkdir -p "$build_dir"
if ! grep -qE '^VELUMO_FUZZ(ERS)?:BOOL=ON$' "$build_dir/CMakeCache.txt" 2>/dev/null; then
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build_dir" "${generator[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELUMO_FUZZ=ON -DVELUMO_BUILD_TESTS=OFF -DVELUMO_BUILD_BENCHMARKS=OFF \
    >"$build_dir/configure.log" 2>&1 || { cat "$build_dir/configure.log"; exit 1; }
fi
# Options of single fuzzers: descriptions reach the description body limit (256 KiB and the mode
# byte) from the start, not only after the input length has grown slowly.
declare -A extra_options=([fuzz_discovery]="-max_len=262145 -len_control=0")
targets=()
for entry in "${fuzzers[@]}"; do targets+=("${entry%%:*}"); done
started=$SECONDS
cmake --build "$build_dir" --parallel "$(nproc)" --target "${targets[@]}"
echo "Fuzzers: build: $((SECONDS - started)) s"

# Each fuzzer runs on one core: as many run side by side as there are cores (VELUMO_FUZZ_JOBS).
run_fuzzer() {
  local name=$1 seeds=$2 work=$3
  mkdir -p "$work/corpus" "$work/artifacts"
  # New inputs go to the work corpus; the committed seeds are only read.
  # shellcheck disable=SC2086  # the extra options are words
  "$build_dir/tools/fuzz/$name" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    ${extra_options[$name]:-} -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds" >"$work/log.txt" 2>&1
}
jobs_at_once=${VELUMO_FUZZ_JOBS:-$(nproc)}
echo "=== ${#fuzzers[@]} fuzzers, ${seconds}s each, $jobs_at_once at a time ==="
declare -A pids
for entry in "${fuzzers[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs_at_once)); do wait -n || true; done
  name=${entry%%:*}
  run_fuzzer "$name" "$root/tools/fuzz/corpus/${entry#*:}" "$build_dir/fuzz-work/$name" &
  pids[$name]=$!
done

status=0
for entry in "${fuzzers[@]}"; do
  name=${entry%%:*}
  work="$build_dir/fuzz-work/$name"
  if wait "${pids[$name]}"; then
    executions=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log.txt" | grep -o '[0-9]*$' | tail -1)
    echo "$name: no findings, ${executions:-?} executions"
  else
    status=1
    echo "$name: FAILED (log: $work/log.txt, reproducer in $work/artifacts/)"
    tail -40 "$work/log.txt"
  fi
done
exit $status
