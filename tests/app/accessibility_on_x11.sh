#!/usr/bin/env bash
# The real program on a virtual X display with accessibility on, as a screen
# reader finds it on a desktop: its own session bus with the accessibility
# bus beside it, a silent simulator registered as COM1, and
# accessibility_tree.py reading the tree over AT-SPI and working the
# controls. Closing the dialog through the question's Stop ends the program.
#
#   accessibility_on_x11.sh PROGRAM SIMULATOR
# Needs Xvfb, dbus-run-session and dbus-send, at-spi2-core, python3-pyatspi
# and xdotool.
set -euo pipefail
program="$1"
simulator="$2"
here="$(cd "$(dirname "$0")" && pwd)"

if [ -z "${K4950_IN_SESSION:-}" ]; then
  exec env K4950_IN_SESSION=1 dbus-run-session -- "$0" "$@"
fi

. "$here/x11_session.sh"
fail() {
  echo "FAIL: $*" >&2
  echo "program's output:" >&2
  cat "$work/app.log" >&2 || true
  exit 1
}
start_display

# The accessibility bus, before the program asks for it.
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/bus.log" 2>&1 &
pids+=($!)
bus_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true'
}
within_10s bus_up || fail "the accessibility bus did not start"

export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
# Where the dialog's file name points at first: not a whole backup.
printf 'cfg##' >"$HOME/config.k4950"

exec {sim_out}< <(exec "$simulator" --silent --register COM1 2>"$work/sim.log")
pids+=($!)
read -r -t 10 device <&"$sim_out" || fail "the simulator did not start"
[ -c "$device" ] || fail "the simulator gave no pseudo-terminal: $device"

QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb \
  "$program" >"$work/app.log" 2>&1 &
app=$!
pids+=("$app")
window="$(window '^K4950 PC Configuration Backup$')" || fail "the dialog did not show"

/usr/bin/python3 "$here/accessibility_tree.py" "$HOME/config.k4950" "$window" ||
  fail "the accessibility tree is not as it should be"

# Stop in the question ends the download, then the program.
ended() { ! kill -0 "$app" 2>/dev/null; }
within_10s ended || fail "the program still runs after Stop in the question"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "accessibility: every control and box named, the question answered"
