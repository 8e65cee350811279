#!/usr/bin/env bash
# The About box on a Linux desktop, reached as the help says: the window
# manager keeps the title bar's menu (and Alt+Space) to itself, so the
# dialog's own menu comes with a right-click, Shift+F10 or the Menu key, its
# item chosen, and one Return opens the box. Return in the box closes it
# again. Keys and clicks go through the X server, as a user's do.
#
#   about_menu_on_x11.sh PROGRAM
# Needs Xvfb and xdotool; uses openbox, when there is one, for the focus a
# desktop gives.
set -euo pipefail
program="$1"

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  cat "$work/app.log" >&2 || true
  exit 1
}

# A display of its own, whose number Xvfb picks and tells.
Xvfb -displayfd 5 -screen 0 800x600x24 -nolisten tcp 5>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"
if command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 &
  pids+=($!)
  # The program's window must not come before the window manager.
  for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
fi

# Waits up to 10 s for a visible window of this name; prints its id.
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
gone() {
  for _ in $(seq 200); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.05
  done
  return 1
}

export HOME="$work" XDG_RUNTIME_DIR="$work"
QT_QPA_PLATFORM=xcb "$program" >"$work/app.log" 2>&1 &
pids+=($!)
# Waits up to 10 s for the program to show more than its dialog: the menu.
menu_shown() {
  for _ in $(seq 200); do
    [ "$(xdotool search --onlyvisible --class k4950-pc-config 2>/dev/null | wc -l)" -ge 2 ] && return 0
    sleep 0.05
  done
  return 1
}
dialog="$(window '^K4950 PC Configuration Backup$')" || fail "the dialog did not show"

for way in right-click shift+F10 Menu; do
  xdotool windowactivate --sync "$dialog" 2>/dev/null || xdotool windowfocus --sync "$dialog"
  case "$way" in
    right-click)
      eval "$(xdotool getwindowgeometry --shell "$dialog")"
      xdotool mousemove $((X + 30)) $((Y + 70)) click 3
      ;;
    *) xdotool key "$way" ;;
  esac
  # The menu is a window of its own; its one item is chosen already.
  menu_shown || fail "$way showed no menu"
  xdotool key Return
  about="$(window '^About K4950 PC Config$')" || fail "Return after $way opened no About box"
  xdotool key Return
  gone '^About K4950 PC Config$' || fail "Return did not close the About box (after $way)"
  echo "$way, then Return: the About box"
done
