#!/bin/sh
# The init of scripts/driver-tests' guest: loads the USB serial drivers, runs
# k4950 against the kernel's own serial drivers, says how each case went on
# the console (PASS or FAIL, with what went wrong), and powers off.
#
# The host puts, beside this script:
#   /bin/k4950 (and its libraries), /bin/guest-probe, busybox
#   /lib/modules/*.ko and /lib/modules/order (the USB drivers, in load order)
#   /data/served.k4950   what every simulator serves after 'U'
#   /data/restore.k4950  what the download sends
#   /data/silent-after   how many bytes a silent far end sends, then nothing
#   /data/cases          a line for each far-end case: NAME SLOT CHECK WHAT,
#                        whose simulators are behind the 16550 in PCI slot
#                        SLOT and the FTDI adapter with serial number
#                        K4950-NAME; the function CHECK takes each port and a
#                        name for its files, and WHAT says what it checks
# and behind the ports:
#   ttyS1                a 16550 (isa-serial) with a simulator
#   the FTDI "K4950-normal": a simulator
#   ttyS2, ttyS3 and the 8250 driver's nodes past those: placeholders
#
# While a line check runs on a port, nothing else touches a serial device:
# the host finds that check in the device models' trace between the
# settings that guest-probe marks, 1200 baud before and 2400 after.
export PATH=/bin

mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
# Only alerts on the console: a kernel message written while a check runs
# would be taken for that check's bytes on the line.
echo 1 > /proc/sys/kernel/printk

passed=0
failed=0
current=""
log=/tmp/case.log

note() { echo "  $*" >> "$log"; }
# figure TEXT: a measurement, shown with the case's result.
figure() { echo "  $*" >> /tmp/figures; }
# bad WHY: the case fails, for that reason; it goes on to tell the rest.
bad() {
  note "$*"
  problems=yes
}

# run_case NAME FUNCTION [ARG...]: runs one case quietly, then says how it
# went, with its notes when it failed.
run_case() {
  current=$1
  shift
  : > "$log"
  : > /tmp/figures
  problems=""
  "$@" >> "$log" 2>&1
  if [ -z "$problems" ]; then
    passed=$((passed + 1))
    echo "PASS $current"
  else
    failed=$((failed + 1))
    echo "FAIL $current"
    cat "$log"
  fi
  cat /tmp/figures
}

# The end of the run: the count, which the host checks, then off.
finish() {
  echo "guest: $passed passed, $failed failed"
  sync
  poweroff -f
}

# wait_for CONDITION SECONDS: true once CONDITION holds, false after the
# deadline (looks every 50 ms).
wait_for() {
  ticks=$(($2 * 20))
  while ! eval "$1"; do
    ticks=$((ticks - 1))
    [ "$ticks" -gt 0 ] || return 1
    usleep 50000
  done
}

# The tty of the USB serial adapter whose serial number is $1.
usb_tty() {
  for tty in /sys/class/tty/ttyUSB*; do
    [ -e "$tty" ] || continue
    [ "$(cat "$tty/device/../../serial" 2>/dev/null)" = "$1" ] && echo "/dev/${tty##*/}"
  done
}

# The tty of the 16550 in PCI slot $1 (hex, two digits).
pci_tty() {
  for tty in /sys/class/tty/ttyS*; do
    case "$(readlink -f "$tty/device")" in
      */0000:00:$1.0) echo "/dev/${tty##*/}" ;;
    esac
  done
}

size() { wc -c < "$1" | tr -d ' '; }

# upload PORT FILE [OPTION...]: k4950 upload, its output in FILE.out, its
# status in $status. It gives up after $data_timeout seconds without data
# (10), so that a fault ends the case rather than the whole run.
upload() {
  port=$1 file=$2
  shift 2
  k4950 upload -q -p "$port" -f "$file" --sync-timeout 10 --data-timeout "${data_timeout:-10}" \
    "$@" > "$file.out" 2>&1
  status=$?
}

# --- The cases ---

# ports: the COM names and what is left out.
check_ports() {
  k4950 ports > /tmp/ports.txt 2>&1 || bad "k4950 ports ended $?"
  cat /tmp/ports.txt
  for port in "$@"; do
    grep -q "^COM[0-9]*  $port\( \|$\)" /tmp/ports.txt || bad "$port is not listed"
  done
  grep -q "^Left out: /dev/ttyS0 .*(the system console)" /tmp/ports.txt ||
    bad "the console /dev/ttyS0 is not left out"
  grep -q "^Left out: .*/dev/ttyS2[ ,].*(no UART behind" /tmp/ports.txt ||
    bad "the placeholder /dev/ttyS2 is not left out as having no UART"
  if grep -q "^COM[0-9]*  /dev/ttyS[023] " /tmp/ports.txt; then
    bad "the console or a placeholder has a COM name"
  fi
}

# placeholder: a ttyS node with no UART behind it says so.
check_placeholder() {
  upload "$1" /tmp/placeholder.k4950
  cat /tmp/placeholder.k4950.out
  [ "$status" = 4 ] || bad "status $status, not 4 (port could not be opened)"
  grep -q "no UART behind $1" /tmp/placeholder.k4950.out || bad "no word of the missing UART"
  [ ! -e /tmp/placeholder.k4950 ] || bad "the backup file was made"
}

# first-upload: the first upload after boot, whatever the kernel's random
# numbers; its time is printed for the report.
check_first_upload() {
  figure "the kernel's random numbers before it: $(guest-probe crng)"
  start=$(cut -d' ' -f1 /proc/uptime)
  upload "$1" /tmp/first.k4950 -v
  end=$(cut -d' ' -f1 /proc/uptime)
  figure "the upload took $(echo "$start $end" | awk '{printf "%.2f", $2 - $1}') s"
  [ "$status" = 0 ] || bad "status $status: $(tail -3 /tmp/first.k4950.out)"
  cmp /tmp/first.k4950 /data/served.k4950 || bad "the backup differs from what was served"
  # From the port's open to the first probe: the file set-up, the quiet
  # line (45 ms) and no wait for entropy.
  opened=$(sed -n 's/^\[ *\([0-9.]*\)\] link: opened .*/\1/p' /tmp/first.k4950.out | head -1)
  probe=$(sed -n 's/^\[ *\([0-9.]*\)\] probe sent.*/\1/p' /tmp/first.k4950.out | head -1)
  gap=$(echo "$opened $probe" | awk 'NF == 2 { printf "%d", ($2 - $1) * 1000 }')
  figure "from the port's open to the first probe: ${gap:-?} ms"
  if [ -z "$gap" ] || [ "$gap" -ge 1000 ]; then
    bad "the first probe went out a second or more after the open: a wait for entropy?"
  fi
  figure "the kernel's random numbers after it: $(guest-probe crng)"
}

# upload PORT: byte-exact, every byte value.
check_upload() {
  upload "$1" /tmp/upload.k4950
  [ "$status" = 0 ] || bad "status $status: $(cat /tmp/upload.k4950.out)"
  cmp /tmp/upload.k4950 /data/served.k4950 || bad "the backup differs from what was served"
}

# line: a download while the port is held; the guest's read-back here, the
# device model's view in the host's trace between the marks.
check_line() {
  port=$1
  guest-probe mark "$port" 1200 || { bad "the mark before could not be set"; return; }
  k4950 download -q -p "$port" -f /data/restore.k4950 --sync-timeout 10 > /tmp/line.out 2>&1 &
  pid=$!
  line=$(guest-probe line "$port" 14400 10)
  wait $pid
  status=$?
  guest-probe mark "$port" 2400 || bad "the mark after could not be set"
  figure "as the driver holds it: $line"
  [ -n "$line" ] || bad "no read-back of the line"
  [ "$status" = 0 ] || bad "download status $status: $(cat /tmp/line.out)"
  for field in ispeed=14400 ospeed=14400 csize=8 parenb=0 cstopb=0 crtscts=0 clocal=1 ixon=0 \
    ixoff=0 icanon=0 echo=0 opost=0 dtr=1 rts=1; do
    case " $line " in
      *" $field "*) ;;
      *) bad "not $field" ;;
    esac
  done
}

# restored: what the download sent comes back from the instrument.
check_restored() {
  upload "$1" /tmp/restored.k4950
  [ "$status" = 0 ] || bad "status $status: $(cat /tmp/restored.k4950.out)"
  cmp /tmp/restored.k4950 /data/restore.k4950 || bad "the upload differs from what was sent"
}

# earlier BACKUP: an earlier backup, which a failed upload must leave alone.
earlier() {
  echo "earlier backup of $1" > "$1"
  rm -f "$1.partial"
}

kept() { [ "$(cat "$1")" = "earlier backup of $1" ] || bad "the earlier backup was changed"; }

# A prefix of what was served, of at least one byte.
prefix_of_served() {
  [ -s "$1" ] || return 1
  head -c "$(size "$1")" /data/served.k4950 | cmp -s - "$1"
}

# silent PORT NAME: the far end stops mid-upload; the data time-out ends it.
check_silent() {
  backup=/tmp/$2.k4950
  earlier "$backup"
  data_timeout=1
  upload "$1" "$backup"
  data_timeout=""
  cat "$backup.out"
  [ "$status" = 6 ] || bad "status $status, not 6 (read failure)"
  kept "$backup"
  [ -e "$backup.partial" ] || bad "no .partial"
  [ "$(size "$backup.partial")" = "$(cat /data/silent-after)" ] ||
    bad "the .partial holds $(size "$backup.partial") bytes, not $(cat /data/silent-after)"
  prefix_of_served "$backup.partial" || bad "the .partial is not what was served"
}

# sigterm: SIGTERM mid-upload stops it as Stop does, and frees the port.
check_sigterm() {
  backup=/tmp/sigterm-$2.k4950
  earlier "$backup"
  k4950 upload -q -p "$1" -f "$backup" --sync-timeout 10 --data-timeout 10 > "$backup.out" 2>&1 &
  pid=$!
  # Mid-transfer: once its hidden temporary holds data.
  if ! wait_for "[ -n \"\$(find /tmp -name '.sigterm-$2.k4950.*.tmp' -size +0c)\" ]" 10; then
    kill $pid
    wait $pid
    bad "no data arrived: $(cat "$backup.out")"
    return
  fi
  kill -TERM $pid
  wait $pid
  status=$?
  cat "$backup.out"
  [ "$status" = 130 ] || bad "status $status, not 130"
  kept "$backup"
  prefix_of_served "$backup.partial" || bad "the .partial is missing or not what was served"
  [ -z "$(find /tmp -name ".sigterm-$2.k4950.*.tmp")" ] || bad "the temporary was left"
  # The port was released: the next upload has it (after the rest of the
  # stopped upload's stream, which it waits out).
  upload "$1" /tmp/after-sigterm.k4950
  [ "$status" = 0 ] || bad "the upload after it: status $status: $(cat /tmp/after-sigterm.k4950.out)"
  cmp /tmp/after-sigterm.k4950 /data/served.k4950 || bad "the upload after it differs"
}

# --- The run ---

echo "guest: up at $(cut -d' ' -f1 /proc/uptime) s"
while read -r module; do
  insmod "/lib/modules/$module.ko" || echo "guest: insmod $module failed"
done < /lib/modules/order
# The adapters enumerate once their modules are in.
adapters=$(awk '{ printf " K4950-%s", $1 }' /data/cases)
adapters_present() {
  for serial in K4950-normal $adapters; do
    [ -n "$(usb_tty "$serial")" ] || return 1
  done
}
if ! wait_for adapters_present 30; then
  echo "FAIL the FTDI adapters K4950-normal$adapters did not all appear"
  ls /sys/class/tty
  failed=$((failed + 1))
  finish
fi
uart=/dev/ttyS1
usb=$(usb_tty K4950-normal)
all_ports="$uart $usb"
while read -r name slot _; do
  all_ports="$all_ports $(pci_tty "$slot") $(usb_tty "K4950-$name")"
done < /data/cases
echo "guest: ready at $(cut -d' ' -f1 /proc/uptime) s; ports $all_ports"

run_case "first upload after boot ($uart)" check_first_upload $uart
# shellcheck disable=SC2086  # one port a word
run_case "ports" check_ports $all_ports
run_case "placeholder /dev/ttyS2" check_placeholder /dev/ttyS2
for port in $uart $usb; do
  [ "$port" = $uart ] || run_case "upload byte-exact ($port)" check_upload "$port"
  run_case "SIGTERM mid-upload ($port)" check_sigterm "$port" "${port#/dev/}"
  run_case "line while held ($port)" check_line "$port"
  run_case "restored by the download ($port)" check_restored "$port"
done
while read -r name slot check what; do
  for port in "$(pci_tty "$slot")" "$(usb_tty "K4950-$name")"; do
    run_case "$what ($port)" "$check" "$port" "$name-${port#/dev/}"
  done
done < /data/cases
finish
