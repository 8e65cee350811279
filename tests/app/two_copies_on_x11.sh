#!/usr/bin/env bash
# The real program on a real (virtual) X display: two copies start side by
# side, and Esc in each dialog ends that copy alone, with status 0.
#
#   two_copies_on_x11.sh PROGRAM
# Needs Xvfb and xdotool.
set -euo pipefail
program="$1"

. "$(dirname "$0")/x11_session.sh"
config="$work/config"
mkdir "$config"
copies=()
# On failure, what each copy printed is shown too.
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/copy-*.log; do
    [ -s "$log" ] || continue
    echo "--- ${log##*/}:" >&2
    cat "$log" >&2
  done
  exit 1
}
start_display

start() {
  XDG_CONFIG_HOME="$config" QT_QPA_PLATFORM=xcb "$program" --ignored-argument \
    >"$work/copy-${#copies[@]}.log" 2>&1 &
  pids+=($!)
  copies+=($!)
}

# Waits up to 10 s for `count` dialogs, and prints their window ids.
dialogs() {
  local count=$1 found
  for _ in $(seq 200); do
    found="$(xdotool search --onlyvisible --name '^K4950 PC Configuration Backup$' 2>/dev/null || true)"
    if [ "$(printf '%s' "$found" | grep -c .)" -eq "$count" ]; then
      printf '%s\n' "$found"
      return 0
    fi
    sleep 0.05
  done
  return 1
}

# Waits up to 10 s until exactly `count` copies run; sets `alive` to them.
copies_running() {
  local count=$1 pid
  for _ in $(seq 200); do
    alive=()
    for pid in "${copies[@]}"; do
      if kill -0 "$pid" 2>/dev/null; then alive+=("$pid"); fi
    done
    [ "${#alive[@]}" -eq "$count" ] && return 0
    sleep 0.05
  done
  return 1
}

# The status of a copy that has ended must be 0.
status_zero() {
  local status=0
  wait "$1" || status=$?
  [ "$status" -eq 0 ] || fail "a copy ended with status $status"
}

start
start
windows="$(dialogs 2)" || fail "two copies did not both show their dialog"
first="$(printf '%s\n' "$windows" | head -n1)"

xdotool windowfocus --sync "$first"
xdotool key Escape
copies_running 1 || fail "Esc in one dialog did not end exactly one copy"
last="${alive[0]}"
for pid in "${copies[@]}"; do
  [ "$pid" = "$last" ] || status_zero "$pid"
done

second="$(dialogs 1)" || fail "the other copy's dialog went too"
xdotool windowfocus --sync "$second"
xdotool key Escape
copies_running 0 || fail "Esc did not end the second copy"
status_zero "$last"
[ -z "$(ls -A "$config")" ] || fail "the program wrote $(ls -A "$config")"
echo "two copies ran side by side; Esc ended each"
