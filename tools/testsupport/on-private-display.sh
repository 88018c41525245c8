#!/usr/bin/env bash
# Runs a command on a virtual X server of its own (Xvfb, 1920x1080, 24 bits), which ends with it.
#   tools/testsupport/on-private-display.sh <program> [arguments...]
# Window tests that move the pointer or take the keyboard focus run this way: each has the display to
# itself, so they can run beside each other. The server picks a free display number itself
# (-displayfd), so servers started at the same moment never claim the same one.
set -u
work=$(mktemp -d "${TMPDIR:-/tmp}/velumo-display.XXXXXX")
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
end_server() {
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap 'end_server; exit 143' TERM INT
for _ in $(seq 200); do
  [[ -s "$work/display" ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
if [[ ! -s "$work/display" ]]; then
  echo "on-private-display: the virtual X server did not start:" >&2
  cat "$work/xvfb.log" >&2
  end_server
  exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
# In the background, so that a TERM from the test driver reaches the trap at once.
"$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null; wait "$child"; end_server; exit 143' TERM INT
wait "$child"
status=$?
end_server
exit $status
