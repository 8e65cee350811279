# What the tests that run the program on an X display share; each sources
# this file. A folder of the test's own ($work) and the processes it starts
# ($pids), both gone when it exits; a display and a window manager of its
# own; waits for windows, with a deadline. The test has its own fail().

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to SECONDS for `test` to succeed.
within() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 20))); do
    if "$@"; then return 0; fi
    sleep 0.05
  done
  return 1
}
within_10s() { within 10 "$@"; }

# A display of the test's own. Its number is taken from a range that other
# tools leave alone (xvfb-run -a counts from 99, Xvfb -displayfd from 0),
# the first that a server can listen on, and only once a client reaches it:
# a server of the same number in another mount namespace (another /tmp)
# would hold the abstract socket that clients try first. Sets DISPLAY.
# -noreset: by default the server starts over each time its last client
# leaves, and drops a client that connects meanwhile; the waits below come
# and go as clients, so a program starting beside them would now and then
# find its connection closed at once ("could not connect to display").
start_display() {
  local number
  for number in $(seq 600 660); do
    : >"$work/display"
    Xvfb ":$number" -displayfd 5 -screen 0 800x600x24 -nolisten tcp -noreset 5>"$work/display" \
      >/dev/null 2>&1 &
    server=$!
    if within 30 server_settled && [ -s "$work/display" ] &&
      DISPLAY=":$number" xprop -root >/dev/null 2>&1; then
      pids+=("$server")
      export DISPLAY=":$number"
      return 0
    fi
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  done
  fail "no display could be started"
}
# Whether the server just started is ready (it wrote its number) or gone.
server_settled() { [ -s "$work/display" ] || ! kill -0 "$server" 2>/dev/null; }

# openbox, when there is one, for the focus a desktop gives; the program's
# windows must not come before it, or they stay unmanaged.
start_window_manager() {
  command -v openbox >/dev/null || return 0
  openbox >"$work/openbox.log" 2>&1 &
  pids+=($!)
  # Slow to start on a loaded machine.
  within 30 eval 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' ||
    fail "the window manager did not start: $(cat "$work/openbox.log")"
}

# Prints the id of a visible window with this name, once there is one
# (up to 10 s).
window() {
  local found
  for _ in $(seq 200); do
    found="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true)"
    if [ -n "$found" ]; then
      printf '%s\n' "$found"
      return 0
    fi
    sleep 0.05
  done
  return 1
}
# Whether no visible window has this name now.
gone() { ! xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
