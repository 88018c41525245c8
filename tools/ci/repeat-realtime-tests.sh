#!/usr/bin/env bash
# Runs the tests that wait on real time, the window tests (each on a private display), the JACK tests
# (each with a private server; the JACK window test on the run's display) and both walks,
# several times in a built tree, pinned to a few cores as on a small CI machine, and tells each run's
# time and failures. The tree must be built (tools/run-tests.sh or tools/build.sh).
#   tools/ci/repeat-realtime-tests.sh <build-dir> <runs> [cpu-list]
#     <cpu-list>  the cores to pin to (taskset -c; default 0-1); tests run side by side, two more than
#                 there are cores, as the test command runs them
# Each run's ctest output goes to <build-dir>/repeat-realtime/run-<k>.log.
set -uo pipefail
build=$(cd "${1:?usage: repeat-realtime-tests.sh <build-dir> <runs> [cpu-list]}" && pwd)
runs=${2:?usage: repeat-realtime-tests.sh <build-dir> <runs> [cpu-list]}
cpus=${3:-0-1}

# The application runs once per machine and its lock, like the window tests' pointer locks, lives in
# /var/tmp: a /var/tmp of the runs' own (where a mount namespace is granted) lets runs in two trees
# go side by side, and keeps the user's application out of their way.
if [[ -z "${VELUMO_REPEAT_PRIVATE_TMP:-}" ]] && unshare -m true 2>/dev/null; then
  VELUMO_REPEAT_PRIVATE_TMP=1 exec unshare -m bash -c \
    'mount -t tmpfs -o size=64m velumo-repeat /var/tmp && exec bash "$0" "$@"' "${BASH_SOURCE[0]}" "$@"
fi

# The window tests are those ctest starts through the private-display wrapper; the JACK tests name
# JACK.
names=$(ctest --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, re, sys
tests = json.load(sys.stdin)["tests"]
chosen = [t["name"] for t in tests
          if any("on-private-display" in part for part in t.get("command", []))
          or t["name"].startswith("e2e_workflow_walk") or "jack" in t["name"].lower()]
print("|".join(re.escape(name) for name in chosen))
')
if [[ -z "$names" ]]; then
  echo "no window test, JACK test or walk in $build" >&2
  exit 2
fi
cores=$(taskset -c "$cpus" nproc)
logs="$build/repeat-realtime"
mkdir -p "$logs"
export OPENBLAS_NUM_THREADS=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
for run in $(seq "$runs"); do
  started=$SECONDS
  log="$logs/run-$run.log"
  taskset -c "$cpus" xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$build" -R "^($names)\$" --parallel $((cores + 2)) --timeout 2400 --output-on-failure \
    >"$log" 2>&1
  result=$?
  summary=$(grep -E "tests passed|tests failed" "$log" | tail -n 1)
  echo "run $run on cores $cpus: $((SECONDS - started)) s, ${summary:-no summary}"
  if [[ $result != 0 ]]; then
    status=1
    grep -E "^\s+[0-9]+ - .*\((Failed|Timeout|Not Run|SEGFAULT|Subprocess aborted)\)" "$log" | sed 's/^/    /'
  fi
done
exit $status
