#!/usr/bin/env bash
# Runs a command on a virtual X server of its own (Xvfb, 1920x1080, 24 bits), which ends with it.
#   tools/testsupport/on-private-display.sh <program> [arguments...]
# Window tests that move the pointer or take the keyboard focus run this way: each has the display to
# itself, so they can run beside each other. The server picks a free display number itself
# (-displayfd), so servers started at the same moment never claim the same one.
set -u

# How long a server may take to give its display number, in wall-clock seconds. It takes about a
# second; on a loaded machine with a dozen servers and sanitizer builds beside it, longer. Counted in
# seconds rather than polls, since each poll itself slows down under load.
START_LIMIT_SECONDS=60
# A server that has not answered by then is ended and a fresh one started, once.
START_TRIES=2

work=""
xvfb_pid=""
end_server() {
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
  fi
  if [[ -n "$work" ]]; then
    rm -rf "$work"
    work=""
  fi
}
trap 'end_server; exit 143' TERM INT

# Starts a server and waits for its display number; false when it ends or stays silent.
start_server() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/velumo-display.XXXXXX")
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  local deadline=$((SECONDS + START_LIMIT_SECONDS))
  while ((SECONDS < deadline)); do
    [[ -s "$work/display" ]] && return 0
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  [[ -s "$work/display" ]]
}

for try in $(seq "$START_TRIES"); do
  start_server && break
  if kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "on-private-display: the virtual X server gave no display number within ${START_LIMIT_SECONDS} s" \
      "(try $try of $START_TRIES); its output:" >&2
  else
    echo "on-private-display: the virtual X server ended at start (try $try of $START_TRIES); its output:" >&2
  fi
  cat "$work/xvfb.log" >&2
  end_server
  if ((try == START_TRIES)); then
    exit 1
  fi
done
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
# In the background, so that a TERM from the test driver reaches the trap at once.
"$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null; wait "$child"; end_server; exit 143' TERM INT
wait "$child"
status=$?
end_server
exit $status
