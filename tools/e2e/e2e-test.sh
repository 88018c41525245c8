#!/usr/bin/env bash
# The end-to-end walk (tools/e2e/walk.py) as the run command sets it up: the demo set-up
# (tools/demo-setup.sh: the TCP device simulator playing the simulated 5.1 room, the endpoint
# simulator, the DSP-service stand-in, plug-in settings naming them, the simulated microphone's
# calibration file) in a fresh temporary home, the application on a private virtual display.
#   e2e-test.sh <build folder> [walk.py options]
# Screenshots and the index page go to <build folder>/test-artefacts/e2e. Runs in a private network
# namespace, so that the application's network discovery reaches only loopback; skipped (77) where
# no such namespace can be made or a tool is missing.
# With "--device endpoint" the walk goes through the endpoint simulator instead: a private jackd
# (dummy back end, a name of its own in JACK_DEFAULT_SERVER, stopped on exit) carries the simulated
# room's microphone to the application's JACK input; screenshots go to test-artefacts/e2e-endpoint.
# "--layout Mono|2.0|5.1|7.1" and "--seed N" walk another layout and room (5.1 and seed 1 unless given):
# the demo set-up starts the TCP device simulator with them and the walk and its checks take them too;
# the endpoint simulator's configuration is 5.1 only. Screenshots of another room go to
# test-artefacts/e2e-<layout>-seed<N>, those of a device of few sections (VELUMO_DEMO_SECTIONS=N) to
# a folder ending in -sections<N>.
set -uo pipefail
build=$(cd "$1" && pwd)
shift
source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

device=tcp
layout=5.1
seed=1
previous=""
for argument in "$@"; do
  [[ "$previous" == "--device" ]] && device=$argument
  [[ "$previous" == "--layout" ]] && layout=$argument
  [[ "$previous" == "--seed" ]] && seed=$argument
  previous=$argument
done
artefacts="$build/test-artefacts/e2e"
tools=(Xvfb xdotool import python3)
if [[ "$device" == endpoint ]]; then
  artefacts="$build/test-artefacts/e2e-endpoint"
  tools+=(jackd jack_wait)
  [[ "$layout" == 5.1 ]] || { echo "FAIL: the endpoint simulator's configuration is 5.1, not $layout"; exit 1; }
fi
if [[ "$layout" != 5.1 || "$seed" != 1 ]]; then
  artefacts="$artefacts-$layout-seed$seed"
fi
# A device of few IIR sections (VELUMO_DEMO_SECTIONS) keeps its own, so that walks of several counts can
# run side by side.
if [[ -n "${VELUMO_DEMO_SECTIONS:-}" ]]; then
  artefacts="$artefacts-sections$VELUMO_DEMO_SECTIONS"
fi
# A sanitizer build's application runs as the test command runs it (tools/run-tests.sh): leaks are not
# reported at its exit, which would end it with status 1 where a walk quits it (a few bytes the plug-in
# libraries keep until they are unloaded).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The walk's room, for the demo set-up; walk.py reads the same options.
export VELUMO_DEMO_LAYOUT="$layout" VELUMO_DEMO_SEED="$seed"

for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
if [[ -z "${VELUMO_TEST_NETNS:-}" ]]; then
  # A mount namespace of its own as well where the system grants one: see /var/tmp below.
  if unshare -rnm true 2>/dev/null; then
    VELUMO_TEST_NETNS=1 exec unshare -rnm bash "${BASH_SOURCE[0]}" "$build" "$@"
  fi
  if unshare -rn true 2>/dev/null; then
    VELUMO_TEST_NETNS=1 exec unshare -rn bash "${BASH_SOURCE[0]}" "$build" "$@"
  fi
  echo "SKIP: no private network namespace available (unshare -rn)"
  exit 77
fi
ip link set lo up || { echo "FAIL: loopback cannot be brought up"; exit 1; }
# The application runs once per machine: its one-instance lock lives in /var/tmp. An empty /var/tmp
# of the walk's own gives the walk's application a lock of its own, so that the walk neither waits
# for nor holds up an application that other tests or the user start meanwhile. Without a mount
# namespace the walk shares the machine's lock and waits for it (e2ekit/walk.py).
if mount -t tmpfs -o size=16m velumo-e2e /var/tmp 2>/dev/null; then
  echo "the walk's application has a /var/tmp of its own"
fi

work=$(mktemp -d)
xvfb_pid=""
jackd_pid=""
cleanup() {
  [[ -n "$xvfb_pid" ]] && { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }
  declare -F demo_stop >/dev/null && demo_stop
  # The server goes last, after the simulator's client has left it.
  [[ -n "$jackd_pid" ]] && { kill "$jackd_pid" 2>/dev/null; wait "$jackd_pid" 2>/dev/null; }
  rm -rf "$work"
}

if [[ "$device" == endpoint ]]; then
  # A server of the walk's own, never the user's: its name is unique, and every JACK client of the
  # walk (the simulator, the application) finds it through JACK_DEFAULT_SERVER. It runs without
  # real-time scheduling (the private namespace grants none) on a machine that may be busy: a cycle
  # whose clients are not run in time is an xrun, which spoils the take. The longest periods the
  # dummy back end takes, 8192 frames (170 ms), leave the clients the most slack.
  export JACK_DEFAULT_SERVER="velumo-e2e-$$-$(date +%s%N)"
  export VELUMO_DEMO_JACK_SERVER="$JACK_DEFAULT_SERVER"
  JACK_NO_AUDIO_RESERVATION=1 jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 48000 -p 8192 \
    -C 0 -P 0 >"$work/jackd.out" 2>&1 &
  jackd_pid=$!
  trap cleanup EXIT
  if ! jack_wait -s "$JACK_DEFAULT_SERVER" -w -t 20 >/dev/null 2>&1; then
    echo "FAIL: jackd did not start: $(tail -n 3 "$work/jackd.out")"
    exit 1
  fi
fi

export VELUMO_DEMO_HOME="$work/home"
# The first-generation unit also runs at 96 kHz, above the walk's 48 kHz project: the export then sends a
# filter made for a rate above the project's, which the checks hold against the project rate's.
export VELUMO_DEMO_TCP_RATES=44100,48000,96000
# Likewise the endpoint device's dual-rate cells also run at 88.2 and 96 kHz: the export sends the 96 kHz
# design and, for 88.2 kHz, the filter-set model's 96 kHz response resampled.
export VELUMO_DEMO_ENDPOINT_CONFIG="$source_root/tools/endpoint-sim/example-5.1-dual-rate-96k.txtpb"
# The project checks compare the blocks the simulator received with those of the exported document.
export VELUMO_DEMO_FILTER_DATA_DIR="$work/filter-data"
source "$source_root/tools/demo-setup.sh"
demo_start "$build" || { echo "FAIL: the demo set-up failed"; cleanup; exit 1; }
trap cleanup EXIT
# The export writes the filter-set document it sends into the Filters folder (a JUCE boolean: 1).
demo_update_settings "$demo_root/velumo.settings" FilterExportDump 1
# The project checks need numpy and scipy: Debian's interpreter has them.
python=python3
if /usr/bin/python3 -c "import numpy, scipy" 2>/dev/null; then python=/usr/bin/python3; fi

Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s "$work/display" ]] && break
  sleep 0.1
done
[[ -s "$work/display" ]] || { echo "FAIL: the virtual X server did not start"; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"

PYTHONDONTWRITEBYTECODE=1 "$python" "$source_root/tools/e2e/walk.py" --app "$build/calibration-tool/VelumoCalibrationTool" \
  --demo-root "$demo_root" --simulators "$demo_home/sim" --work "$work" \
  --artefacts "$artefacts" "$@"
status=$?
# What each simulator recorded of the export stays beside the screenshots.
if [[ -d "$artefacts" ]]; then
  for record in "$VELUMO_DEMO_FILTER_DATA_DIR"/*/slot*-received.json; do
    [[ -f "$record" ]] && cp "$record" "$artefacts/$(basename "$(dirname "$record")")-$(basename "$record")"
  done
fi
# A failed walk on the endpoint also keeps what the JACK server said.
if [[ $status -ne 0 && -n "$jackd_pid" && -d "$artefacts" ]]; then
  cp "$work/jackd.out" "$artefacts/jackd.txt" 2>/dev/null
fi
exit $status
