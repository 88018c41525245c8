#!/usr/bin/env bash
# The end-to-end walk (tools/e2e/walk.py) as the run command sets it up: the demo set-up
# (tools/demo-setup.sh: the TCP device simulator playing the simulated 5.1 room, the endpoint
# simulator, the DSP-service stand-in, plug-in settings naming them, the simulated microphone's
# calibration file) in a fresh temporary home, the application on a private virtual display.
#   e2e-test.sh <build folder> [walk.py options]
# Screenshots and the index page go to <build folder>/test-artefacts/e2e. Runs in a private network
# namespace, so that the application's network discovery reaches only loopback; skipped (77) where
# no such namespace can be made or a tool is missing.
set -uo pipefail
build=$(cd "$1" && pwd)
shift
source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

for tool in Xvfb xdotool import python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
if [[ -z "${VELUMO_TEST_NETNS:-}" ]]; then
  if unshare -rn true 2>/dev/null; then
    VELUMO_TEST_NETNS=1 exec unshare -rn bash "${BASH_SOURCE[0]}" "$build" "$@"
  fi
  echo "SKIP: no private network namespace available (unshare -rn)"
  exit 77
fi
ip link set lo up || { echo "FAIL: loopback cannot be brought up"; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [[ -n "$xvfb_pid" ]] && { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }
  demo_stop
  rm -rf "$work"
}

export VELUMO_DEMO_HOME="$work/home"
# The project checks compare the blocks the simulator received with those of the exported document.
export VELUMO_DEMO_FILTER_DATA_DIR="$work/filter-data"
source "$source_root/tools/demo-setup.sh"
demo_start "$build" || { echo "FAIL: the demo set-up failed"; exit 1; }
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
  --artefacts "$build/test-artefacts/e2e" "$@"
