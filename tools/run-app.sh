#!/usr/bin/env bash
# Sets everything up, builds what it runs, and starts VelumoCalibrationTool with simulated devices: a
# first-generation sound processor playing a simulated 5.1 room and a second-generation (endpoint)
# device run on 127.0.0.1 for as long as the application, with the DSP-service stand-in. The
# application uses a demo home under build/ (tools/demo-setup.sh), never the user's ~/.config: its
# first page lists the simulated processor, and the microphone page finds the simulated microphone's
# calibration file. Settings changed in the demo home are kept from one run to the next.
#
#   bash tools/run-app.sh                   with the simulators, in the demo home
#   bash tools/run-app.sh --no-simulators   the application alone, in the user's own home and settings
#
# With a display (DISPLAY set) the application simply runs there. Without one it runs under a
# virtual X server (Xvfb): a screenshot of the screen is saved after a few seconds and its path is
# printed; the application keeps running until it quits or Ctrl-C.
#
#   VELUMO_RUN_SECONDS=N       ask the application to quit after N seconds (unattended runs)
#   VELUMO_SCREENSHOT_DELAY=N  seconds before the screenshot (default 12, longer than the scan)
#   VELUMO_SCREENSHOT=file     where to save the screenshot (default build/screenshots/velumo-<time>.png)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

with_simulators=1
for argument in "$@"; do
  case "$argument" in
  --no-simulators) with_simulators=0 ;;
  -h | --help)
    sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "run-app: unknown option $argument (see --help)" >&2
    exit 2
    ;;
  esac
done
app="$root/build/calibration-tool/VelumoCalibrationTool"
source "$root/tools/demo-setup.sh"

# Starts a virtual X server in its own session, so that Ctrl-C reaches only the application (which
# then quits in order) and not the server it draws on. Sets DISPLAY and xvfb_pid.
start_virtual_display() {
  local number_file
  number_file=$(mktemp)
  setsid Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s "$number_file" ]] && break
    sleep 0.1
  done
  if [[ ! -s "$number_file" ]]; then
    echo "run-app: the virtual X server did not start" >&2
    exit 1
  fi
  export DISPLAY=":$(tr -d '[:space:]' <"$number_file")"
  rm -f "$number_file"
}

# Without a display: start the application on a virtual one, take the screenshot, wait for its end.
run_on_virtual_display() {
  echo "run-app: no display, starting a virtual one (Xvfb, 1920x1080)"
  start_virtual_display
  trap 'kill "$xvfb_pid" 2>/dev/null || true; demo_stop' EXIT

  local shot=${VELUMO_SCREENSHOT:-"$root/build/screenshots/velumo-$(date +%Y%m%d-%H%M%S).png"}
  mkdir -p "$(dirname "$shot")"
  "$app" &
  local pid=$!
  # The first Ctrl-C asks the application to quit; with unsaved changes it asks a question nobody
  # sees on the virtual display, so a second Ctrl-C ends it at once.
  interrupts=0
  trap 'interrupts=$((interrupts + 1))
        if [[ $interrupts -eq 1 ]]; then
          kill -INT "$pid" 2>/dev/null || true
          echo "run-app: quitting; press Ctrl-C again to end it at once (unsaved changes are lost)"
        else
          kill -TERM "$pid" 2>/dev/null || true
        fi' INT TERM

  sleep "${VELUMO_SCREENSHOT_DELAY:-12}" || true
  if kill -0 "$pid" 2>/dev/null; then
    import -window root "$shot"
    echo "run-app: screenshot saved to $shot"
    print_loading_lines
    echo "run-app: VelumoCalibrationTool is running on a virtual display; press Ctrl-C to quit"
  fi

  local status=0
  wait "$pid" || status=$?
  # A wait cut short by Ctrl-C: wait for the application's own end.
  while kill -0 "$pid" 2>/dev/null; do
    status=0
    wait "$pid" || status=$?
  done
  echo "run-app: VelumoCalibrationTool ended with status $status"
  return "$status"
}

bash "$root/tools/setup-deps.sh"
# Only what this script starts: the application, the plug-in library (and the protocol libraries it
# loads), the two device simulators, the DSP-service stand-in and simroom, which writes the simulated
# microphone's calibration file. The tests and benchmarks are built by the test command.
VELUMO_BUILD_TARGETS="VelumoCalibrationTool HalvexOvrinIO tcp-device-sim velumo-endpoint-sim dsp-service simroom" \
  bash "$root/tools/build.sh" "$root/build"

if [[ -n "${VELUMO_RUN_SECONDS:-}" ]]; then
  export VELUMO_QUIT_AFTER_MS=$((VELUMO_RUN_SECONDS * 1000))
fi

# The plug-in loading lines of the demo's application log (none without the simulators).
print_loading_lines() {
  if [[ "$with_simulators" == 1 ]]; then
    demo_print_loading_lines | sed 's/^/run-app: /'
  fi
}

if [[ "$with_simulators" == 1 ]]; then
  demo_start "$root/build"
  echo "run-app: application folder $demo_root"
else
  echo "run-app: without the simulators, in your own home"
fi

if [[ -n "${DISPLAY:-}" ]]; then
  # Not exec: the simulators end with this script once the application has ended.
  status=0
  "$app" || status=$?
  print_loading_lines
  exit "$status"
fi
run_on_virtual_display
