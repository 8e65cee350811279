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

. "$(dirname "$0")/x11_session.sh"
fail() {
  echo "FAIL: $*" >&2
  cat "$work/app.log" >&2 || true
  exit 1
}
start_display
start_window_manager

# Whether the program shows more than its dialog: the menu.
menu_shown() {
  [ "$(xdotool search --onlyvisible --class k4950-pc-config 2>/dev/null | wc -l)" -ge 2 ]
}

export HOME="$work" XDG_RUNTIME_DIR="$work"
QT_QPA_PLATFORM=xcb "$program" >"$work/app.log" 2>&1 &
pids+=($!)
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
  within_10s menu_shown || fail "$way showed no menu"
  xdotool key Return
  about="$(window '^About K4950 PC Config$')" || fail "Return after $way opened no About box"
  xdotool key Return
  within_10s gone '^About K4950 PC Config$' || fail "Return did not close the About box (after $way)"
  echo "$way, then Return: the About box"
done
