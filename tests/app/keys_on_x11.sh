#!/usr/bin/env bash
# The real program on a virtual X display, with keys delivered the way
# automation tools and some remote desktops deliver them: `xdotool key
# --window WID` sends the press and then the release to that one window, and
# a release that finds its window gone is lost (the display server then takes
# the key as held and repeats it). One Return sent so to the reminder starts
# one transfer, whose completion box stays until a Return is sent to it;
# nothing else starts. Once as an upload, once as a download.
#
#   keys_on_x11.sh PROGRAM SIMULATOR
# Needs Xvfb and xdotool; uses openbox, when there is one, for the focus
# a desktop gives.
set -euo pipefail
program="$1"
simulator="$2"

. "$(dirname "$0")/x11_session.sh"
fail() {
  echo "FAIL: $*" >&2
  echo "instrument's log:" >&2
  cat "$work/sim.log" >&2 || true
  echo "program's output:" >&2
  cat "$work/app.log" >&2 || true
  exit 1
}

transfers() { grep -c -E '^(sent|received) ' "$work/sim.log" || true; }

start_display
start_window_manager

# The instrument as COM1, the dialog's first port; a home of the test's own
# for the dialog's default file.
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
printf 'K4950 configuration of the test####' >"$work/serve"
"$simulator" --fast --serve "$work/serve" --register COM1 >"$work/sim.out" 2>"$work/sim.log" &
pids+=($!)
within_10s test -e "$XDG_RUNTIME_DIR/k4950/ports/COM1" || fail "the simulator did not register COM1"

HOME="$work" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb "$program" >"$work/app.log" 2>&1 &
app=$!
pids+=("$app")
dialog="$(window '^K4950 PC Configuration Backup$')" || fail "the dialog did not show"
xdotool windowactivate --sync "$dialog" 2>/dev/null || xdotool windowfocus --sync "$dialog"

# One transfer, started by Return sent to the dialog and to the reminder.
one_transfer() {
  local before reminder complete
  before="$(transfers)"
  xdotool key --window "$dialog" Return || fail "Return to the dialog was not delivered"
  reminder="$(window '^Check K4950 Mode$')" || fail "Start showed no reminder"
  xdotool key --window "$reminder" Return ||
    fail "the reminder went at the press of Return, before its release reached it"
  complete="$(window '^k4950-pc-config$')" || fail "no completion box"
  within_10s eval '[ "$(transfers)" -eq $((before + 1)) ]' || fail "the transfer did not happen"
  xdotool key --window "$complete" Return ||
    fail "the completion box went at the press of Return, before its release reached it"
  within_10s gone '^k4950-pc-config$' || fail "Return did not close the completion box"
  gone '^Check K4950 Mode$' || fail "another transfer was started"
  [ "$(transfers)" -eq $((before + 1)) ] || fail "more than one transfer"
}

one_transfer
echo "one upload"

# Download: the file the upload wrote goes back. The radio button is where
# the template puts it, in dialog units of a dialog 243 by 84 of them.
eval "$(xdotool getwindowgeometry --shell "$dialog")"
xdotool mousemove --window "$dialog" $(((89 + 5) * WIDTH / 243)) $(((65 + 5) * HEIGHT / 84)) click 1
one_transfer
grep -q '^received ' "$work/sim.log" || fail "the second transfer was no download"
echo "one download"

xdotool key --window "$dialog" Escape
within_10s eval '! kill -0 "$app" 2>/dev/null' || fail "Esc did not end the program"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
[ "$(transfers)" -eq 2 ] || fail "$(transfers) transfers in all"
echo "each Return started or closed one thing in its own window"
