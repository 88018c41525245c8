#!/usr/bin/env bash
# The run command's set-up (tools/demo-setup.sh) with the application on a virtual display: the
# sound page's first scan finds the first-generation and the endpoint simulator through the two
# plug-in copies and the main window lists both, printing nothing of JACK's on the terminal; the
# application then quits in order.
#   run-command-test.sh <build folder>
# Runs in a private network namespace, so that the application's network discovery reaches only
# loopback; skipped (77) where no such namespace can be made.
set -uo pipefail
build=$(cd "$1" && pwd)
source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

if [[ -z "${VELUMO_TEST_NETNS:-}" ]]; then
  if unshare -rn true 2>/dev/null; then
    VELUMO_TEST_NETNS=1 exec unshare -rn bash "${BASH_SOURCE[0]}" "$@"
  fi
  echo "SKIP: no private network namespace available (unshare -rn)"
  exit 77
fi
ip link set lo up || { echo "FAIL: loopback cannot be brought up"; exit 1; }

fail() {
  echo "FAIL: $*"
  [[ -n "${demo_log:-}" && -f "$demo_log" ]] && { echo "--- application log:"; tail -n 60 "$demo_log"; }
  exit 1
}

# Waits up to 90 s for a condition (a command) while the application runs; false when it ended.
wait_for() {
  for _ in $(seq 900); do
    "$@" && return 0
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

work=$(mktemp -d)
export VELUMO_DEMO_HOME="$work/home"
source "$source_root/tools/demo-setup.sh"
demo_start "$build" || fail "the set-up failed"

xvfb_pid=""
app_pid=""
cleanup() {
  [[ -n "$app_pid" ]] && kill -KILL "$app_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }
  demo_stop
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s "$work/display" ]] && break
  sleep 0.1
done
[[ -s "$work/display" ]] || fail "the virtual X server did not start"
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"

# The application runs once per machine (JUCE's lock file): another test's instance makes ours end
# at once. Then wait for that lock to be free and start again.
app_lock="/var/tmp/juceAppLock_Velumo for Halvex"
wait_for_free_application_lock() {
  [[ -e "$app_lock" ]] || return 0
  python3 - "$app_lock" <<'PY'
import fcntl, signal, sys
signal.alarm(240)
with open(sys.argv[1], "a") as lock:
    fcntl.lockf(lock, fcntl.LOCK_EX)
PY
}

scan_done() { grep -q "Device scan found" "$demo_log" 2>/dev/null; }
for attempt in 1 2 3 4 5 6 7 8; do
  # The quit request is only a safety net: the test asks for the quit itself once the list is shown.
  # The external help browser: the embedded one forks a helper process that can outlive the
  # application and disturb the next test that starts it.
  VELUMO_HELP_BROWSER=external VELUMO_QUIT_AFTER_MS=120000 \
    "$build/calibration-tool/VelumoCalibrationTool" >"$work/app.out" 2>&1 &
  app_pid=$!
  wait_for scan_done && break
  status=0
  wait "$app_pid" || status=$?
  app_pid=""
  [[ $status -eq 0 ]] || { cat "$work/app.out"; fail "the application ended with status $status"; }
  echo "attempt $attempt: the application ended at start (another instance runs); waiting for it"
  wait_for_free_application_lock || fail "another instance of the application keeps running"
done
scan_done || fail "no device list after the first scan"
# The scan looked for JACK devices: where no JACK server runs, the JACK library's complaints go to
# the application log, not to the terminal the user started the application from.
if grep -q "Cannot connect to server" "$work/app.out"; then
  cat "$work/app.out"
  fail "the JACK library's connection errors reached the terminal"
fi
[[ $(grep -c "Searching for plugin DLLs" "$demo_log") == 1 ]] || fail "more than one device scan at start"

found=$(grep -o "Device found: .*" "$demo_log")
echo "$found"
grep -q "Device scan found 2 devices" "$demo_log" || fail "not exactly the two simulated devices listed"
expect_line() { grep -qF -- "$1" <<<"$found" || fail "no listed device like '$1'"; }
echo "--- end of list"
# First generation: the simulator's name with its unit as the detail; second: the endpoint's name.
expect_line "Device found: Sim Processor 'Main'"
expect_line "Device found: Endpoint Simulator 5.1 DR"
# Both plug-in copies, one per generation, were loaded and scanned, once: the window lists the sound
# page's scan instead of scanning beside it.
for generation in gen1 gen2; do
  grep -q "Loaded plugin DLL '.*/Plugins/$generation/libHalvexOvrinIO.so'" "$demo_log" ||
    fail "plug-in copy $generation not loaded"
done
demo_print_loading_lines
kill -INT "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=""
[[ $status -eq 0 ]] || fail "the application ended with status $status after the quit request"
echo "PASS"
