#!/usr/bin/env bash
# 256 instruments from one 32-bit Windows k4950.exe under wine: an upload of
# 16 KiB from each of 256 simulators (build/k4950-sim, paced at line rate, on
# pseudo-terminals mapped as COM1..COM256), then a download of one 16 KiB
# file to all of them, each in one run of the program. Prints whether every
# file came through byte-exact, the slowest port's time against the line
# time of its bytes (from the command byte to the last byte at the
# instrument, by the simulator's own clock), the spread of the ports' first
# probes (CLOCK_MONOTONIC, from the simulators), the program's peak memory
# and address space, and its peak number of threads, each with its target.
# Beside them, what wine itself takes to make a thread and to answer a call
# (build-win32/k4950-wine-costs.exe), which the start of every port is made
# of. Last, a copy of k4950.exe whose threads reserve 64 MiB of stack each, so
# that only a few ports get threads: it must refuse the rest plainly (status
# 1, the reason in the JSON summary) and not crash.
#
#   bench/wine_many.sh
#   K4950_WINE_MANY_PORTS=16 bench/wine_many.sh   (fewer ports, for a quick look)
#
# Builds what it needs: build/k4950-sim (RelWithDebInfo, as scripts/bench
# builds it), build-win32/k4950.exe and k4950-wine-costs.exe
# (cmake/mingw-i686.cmake). Works in a fresh wine prefix of its own, removed
# at the end, inside scripts/private-dev (a /dev without serial devices),
# whose only COM names are the 256 mapped here. Not part of CI: the figures
# need a quiet machine; the run takes about two minutes once the builds are
# done, and up to 150 s more for each run of the program that hangs (it is
# killed then).
#
# Exit status: 0 every target met, 1 a target missed, 2 a transfer failed or
# something needed is missing.
set -uo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
name="wine_many"
ports=${K4950_WINE_MANY_PORTS:-256}  # fewer for a quick look
linux_build="$root/build"
win_build="$root/build-win32"
jobs=$(($(nproc) < 8 ? $(nproc) : 8))

fail() {
  echo "$name: $*" >&2
  exit 2
}

if [ -z "${K4950_WINE_MANY_PRIVATE:-}" ]; then
  for tool in wine wineserver i686-w64-mingw32-g++-posix python3 cmake; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
  done
  log="$linux_build/wine-many-build.log"
  mkdir -p "$linux_build"
  echo "$name: building k4950-sim and k4950.exe (log in $log)"
  if ! { cmake -S "$root" -B "$linux_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
    cmake --build "$linux_build" -j"$jobs" --target k4950-sim &&
    cmake -S "$root" -B "$win_build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" &&
    cmake --build "$win_build" -j"$jobs" --target k4950 k4950-wine-costs; } >"$log" 2>&1; then
    grep -E "error|Error" "$log" | head -20 >&2
    fail "the simulator or k4950.exe does not build (see $log)"
  fi
  # Everything with wine runs where /dev holds no serial device.
  K4950_WINE_MANY_PRIVATE=1 exec "$root/scripts/private-dev" "$0" "$@"
fi

# shellcheck source=scripts/wine-common.sh
. "$root/scripts/wine-common.sh"
sim="$linux_build/k4950-sim"
exe="$win_build/k4950.exe"
work="$(mktemp -d)"
pids=()
cleanup() {
  [ -n "${sampler:-}" ] && kill "$sampler" 2>/dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1
  [ -n "${K4950_WINE_MANY_KEEP:-}" ] && cp -r "$work" "$K4950_WINE_MANY_KEEP"
  rm -rf "$work"
}
trap cleanup EXIT

# Every instrument serves a configuration of its own (its number in the
# first line, every byte value but '#' after it), 16 KiB with the end
# marker, so that a backup stored under another port's name shows; the
# download sends another one to all of them.
python3 - "$work" "$ports" <<'PY'
import sys
work, ports = sys.argv[1], int(sys.argv[2])
size = 16 * 1024
body = bytes(b for b in range(256) if b != 0x23)
def configuration(head, shift):
    data = head + (body[shift:] + body[:shift]) * (size // len(body) + 1)
    return data[:size - 4] + b"####"
for n in range(1, ports + 1):
    open(f"{work}/served-{n}.k4950", "wb").write(configuration(f"K4950 on COM{n}\r\n".encode(), n))
open(f"{work}/download.k4950", "wb").write(configuration(b"K4950 download to all\r\n", 0))
PY

# --- The instruments ---
for n in $(seq "$ports"); do
  "$sim" --timing --serve "$work/served-$n.k4950" --store "$work/stored-$n.k4950" \
    >"$work/sim-$n.out" 2>"$work/sim-$n.err" &
  pids+=($!)
done
declare -A pty
deadline=$((SECONDS + 30))
for n in $(seq "$ports"); do
  until IFS= read -r device <"$work/sim-$n.out" && [ -c "$device" ]; do
    [ $SECONDS -lt $deadline ] || { cat "$work/sim-$n.err" >&2; fail "simulator $n gave no pseudo-terminal"; }
    sleep 0.05
  done
  pty[$n]="$device"
done

# --- A fresh prefix with COM1..COM256, each to its instrument ---
fresh_wine_prefix "$work/prefix"
no_host_serial_links
{
  printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
  for n in $(seq "$ports"); do printf '"COM%d"="%s"\r\n' "$n" "${pty[$n]}"; done
} >"$work/ports.reg"
wine reg import "$(echo "Z:$work/ports.reg" | tr / '\\')" >/dev/null 2>&1 ||
  fail "the COM mappings could not be imported"
remap_com_ports
# Wine's mount manager (8.0) skips COM256 in that key: it takes numbers below
# its table's size of 256 only. The device link it would have made is made
# here; wine follows a dosdevices link whenever the port is opened.
if [ "$ports" -ge 256 ] && [ ! -e "$WINEPREFIX/dosdevices/com256" ]; then
  ln -s "${pty[256]}" "$WINEPREFIX/dosdevices/com256"
fi
names=()
for n in $(seq "$ports"); do names+=("COM$n"); done
# One server for all the runs, so that its time can be read, and its own
# words at its end go nowhere near the program's.
wineserver -p 2>/dev/null
no_host_serial_links "${names[@]}"
for n in $(seq "$ports"); do
  [ "$(readlink "$WINEPREFIX/dosdevices/com$n")" = "${pty[$n]}" ] ||
    fail "COM$n leads to $(readlink "$WINEPREFIX/dosdevices/com$n"), not ${pty[$n]}"
done
echo "$name: COM1..COM$ports lead to $ports simulators (${pty[1]} .. ${pty[$ports]}), no host serial device"

# run_sampled LABEL ARGS...: runs k4950.exe ARGS in the current folder, its
# output in $work/LABEL.out and .err, while a sampler reads the process's
# threads and memory from /proc every 20 ms into $work/LABEL.peak (and its
# memory map at its most threads into LABEL.peak.maps); a run still going
# after 150 s is killed.
run_sampled() {
  local label=$1 pid status
  shift
  local started ended
  started=$(date +%s.%N)
  wine "$exe" "$@" >"$work/$label.out" 2>"$work/$label.err" &
  pid=$!
  python3 - "$pid" "$work/$label.peak" "$WINEPREFIX" <<'PY' &
import os, signal, sys, time
pid, out, prefix = sys.argv[1], sys.argv[2], sys.argv[3]
tick = os.sysconf("SC_CLK_TCK")

def cpu_seconds(p):  # user and system time of a process, from /proc/P/stat
    fields = open(f"/proc/{p}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick

def machine():  # busy and total jiffies of the whole machine
    values = [int(v) for v in open("/proc/stat").readline().split()[1:]]
    return sum(values) - values[3] - values[4], sum(values)

def windows_space(maps):
    # Bytes mapped with some access below 2 GiB, the 32-bit program's own
    # space: what wine reserves for later (no access) is left out.
    total = 0
    for line in maps.splitlines():
        span, access = line.split()[:2]
        low, high = (int(x, 16) for x in span.split("-"))
        if access != "---p":
            total += max(0, min(high, 1 << 31) - low)
    return total

# This prefix's wineserver: the one whose environment names it.
server = None
for entry in os.listdir("/proc"):
    try:
        if open(f"/proc/{entry}/comm").read().startswith("wineserver") and \
                f"WINEPREFIX={prefix}".encode() in open(f"/proc/{entry}/environ", "rb").read().split(b"\0"):
            server = entry
    except OSError:
        pass
server_before = cpu_seconds(server) if server else 0.0
machine_before = machine()
peak = {"Threads": 0, "VmPeak": 0, "VmHWM": 0, "samples": 0, "comm": "", "killed": 0,
        "cpu": 0.0, "WindowsSpace": 0}
maps = ""
# A run that hangs is ended: the transfers take 12 s at the line rate.
deadline = time.monotonic() + 150
while True:
    if time.monotonic() > deadline and not peak["killed"]:
        os.kill(int(pid), signal.SIGKILL)
        peak["killed"] = 1
    try:
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        comm = open(f"/proc/{pid}/comm").read().strip()
        cpu = cpu_seconds(pid)
    except (OSError, ValueError, IndexError):
        break
    if fields.get("State", "").strip().startswith("Z"):
        break
    peak["comm"], peak["cpu"] = comm, cpu
    peak["samples"] += 1
    if int(fields["Threads"]) > peak["Threads"]:
        peak["Threads"] = int(fields["Threads"])
        try:
            maps = open(f"/proc/{pid}/maps").read()
            peak["WindowsSpace"] = max(peak["WindowsSpace"], windows_space(maps))
        except OSError:
            pass
    for key in ("VmPeak", "VmHWM"):
        if key in fields:
            peak[key] = max(peak[key], int(fields[key].split()[0]))
    time.sleep(0.02)
try:
    peak["server_cpu"] = cpu_seconds(server) - server_before if server else -1
except OSError:
    peak["server_cpu"] = -1
busy, total = (a - b for a, b in zip(machine(), machine_before))
peak["machine_busy"] = busy / total if total else 0
with open(out, "w") as f:
    for key, value in peak.items():
        f.write(f"{key} {value}\n")
with open(out + ".maps", "w") as f:
    f.write(maps)
PY
  sampler=$!
  status=0
  wait "$pid" || status=$?
  ended=$(date +%s.%N)
  wait "$sampler"
  sampler=
  echo "$status $started $ended" >"$work/$label.run"
  return "$status"
}

# --- What wine itself takes to make a thread and to answer a call ---
# Every port has a thread of its own, made one after the other, and its
# start is a few dozen calls that the wineserver answers (its open, its file,
# its events and waits): these bound the spread of the first probes from
# below.
wine "$win_build/k4950-wine-costs.exe" "$ports" >"$work/costs.out" 2>&1 ||
  echo "$name: k4950-wine-costs failed: $(cat "$work/costs.out")"

# --- The upload from all 256 ---
mkdir "$work/up"
cd "$work/up"
echo "$name: upload --ports COM1-COM$ports -f 'up-{n}.k4950'"
run_sampled upload upload -q --json --ports "COM1-COM$ports" -f 'up-{n}.k4950'
echo "$name: the upload ended with status $?"

# --- The download of one file to all 256 ---
cd "$work"
echo "$name: download --ports COM1-COM$ports -f download.k4950"
run_sampled download download -q --json --ports "COM1-COM$ports" -f download.k4950
echo "$name: the download ended with status $?"
# Each instrument stores what it took once its run of five '#' is in.
deadline=$((SECONDS + 10))
for n in $(seq "$ports"); do
  until [ -s "$work/stored-$n.k4950" ] || [ $SECONDS -ge $deadline ]; do sleep 0.05; done
done

# --- Threads refused ---
# A copy of k4950.exe whose threads each reserve 64 MiB of stack runs out of
# address space after a few ports' threads: the run must say so and end
# with status 1 (could not run), not crash, while the ports that have their
# threads complete.
python3 - "$exe" "$work/k4950-big-stacks.exe" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", data, 0x3C)[0]
assert data[pe:pe + 4] == b"PE\0\0" and struct.unpack_from("<H", data, pe + 24)[0] == 0x10B
struct.pack_into("<I", data, pe + 24 + 72, 64 << 20)  # SizeOfStackReserve
open(sys.argv[2], "wb").write(data)
PY
mkdir "$work/refused"
cd "$work/refused"
echo "$name: upload --ports COM1-COM$ports by a k4950.exe with 64 MiB stacks"
status=0
timeout -k 5 150 wine "$work/k4950-big-stacks.exe" upload -q --json --ports "COM1-COM$ports" -f 'r-{n}.k4950' \
  >"$work/refused.out" 2>"$work/refused.err" || status=$?
echo "$status" >"$work/refused.run"
echo "$name: it ended with status $status"
cd "$work"

python3 - "$work" "$ports" <<'PY'
import json, os, re, sys
work, ports = sys.argv[1], int(sys.argv[2])
rate = 1440.0  # bytes per second at 14400 baud
met = True
failed = False

def read(path):
    try:
        return open(path, "rb").read()
    except OSError:
        return None

def target(label, ok):
    global met
    met &= ok
    print(f"  {label:62} {'met' if ok else 'MISSED'}")

def summary(label):
    status, started, ended = open(f"{work}/{label}.run").read().split()
    text = open(f"{work}/{label}.out", encoding="utf-8", errors="replace").read()
    try:
        document = json.loads(text)
    except ValueError:
        document = None
    return int(status), float(ended) - float(started), document

# Byte-exact: each upload's file against what its instrument served, each
# instrument's stored download against the file and the one '#' more that
# a download sends.
sent = read(f"{work}/download.k4950") + b"#"
up_exact = sum(read(f"{work}/up/up-{n}.k4950") == read(f"{work}/served-{n}.k4950")
               for n in range(1, ports + 1))
down_exact = sum(read(f"{work}/stored-{n}.k4950") == sent for n in range(1, ports + 1))

# The simulators' own timing, on CLOCK_MONOTONIC: a line per transfer.
timings = {"upload": [], "download": []}
for n in range(1, ports + 1):
    seen = set()
    for line in open(f"{work}/sim-{n}.err"):
        if line.startswith("timing "):
            fields = dict(item.split("=", 1) for item in line.split()[1:])
            if fields["direction"] not in seen:  # the first of each; later ones are the refusal's
                seen.add(fields["direction"])
                timings[fields["direction"]].append((n, fields))

print(f"\n{ports} instruments from one k4950.exe under wine "
      f"({os.uname().machine}, {os.cpu_count()} cores)")
costs = (read(f"{work}/costs.out") or b"").decode(errors="replace").strip()
print("\nwine's own costs (k4950-wine-costs):")
for line in costs.splitlines():
    print(f"  {line}")
rows = []
for label in ("upload", "download"):
    status, wall, document = summary(label)
    exact = up_exact if label == "upload" else down_exact
    if status != 0 or exact != ports:
        failed = True
    complete = document.get("complete", "?") if document else "?"
    results = {}
    if document:
        for port in document.get("ports", []):
            results[port.get("result")] = results.get(port.get("result"), 0) + 1
    print(f"\n{label}: status {status}, {complete} of {ports} complete "
          f"({', '.join(f'{v} {k}' for k, v in sorted(results.items())) or 'no summary'}), "
          f"{exact} of {ports} byte-exact, {wall:.2f} s from the command line to its end")
    if status != 0:
        err = open(f"{work}/{label}.err", encoding="utf-8", errors="replace").read()
        lines = [l for l in err.replace("\r", "").splitlines() if l.strip()]
        for l in lines[:5]:
            print(f"  | {l}")
    ratios = []
    probes = []
    for n, fields in timings[label]:
        command_to_last = int(fields["command_to_first_us"]) + int(fields["first_to_last_us"])
        line_us = int(fields["bytes"]) / rate * 1e6
        if int(fields["command_to_first_us"]) >= 0 and int(fields["first_to_last_us"]) >= 0:
            ratios.append((command_to_last / line_us, n, command_to_last, line_us))
        if int(fields.get("first_probe_mono_us", -1)) >= 0:
            probes.append((int(fields["first_probe_mono_us"]), n))
    slowest = max(ratios) if ratios else None
    spread = (max(probes)[0] - min(probes)[0]) / 1000 if len(probes) == ports else None
    if slowest:
        print(f"  slowest wall/line: {slowest[0]:.4f} (COM{slowest[1]}: "
              f"{slowest[2] / 1e6:.3f} s from the command byte to the last byte at the "
              f"instrument, line {slowest[3] / 1e6:.3f} s), median "
              f"{sorted(ratios)[len(ratios) // 2][0]:.4f}, {len(ratios)} ports timed")
    else:
        print("  slowest wall/line: no port timed")
    if spread is not None:
        print(f"  first probes: the last {spread:.1f} ms after the first "
              f"(COM{min(probes)[1]} first, COM{max(probes)[1]} last)")
    else:
        print(f"  first probes: {len(probes)} of {ports} timed")
    peak = dict(line.split(None, 1) for line in open(f"{work}/{label}.peak"))
    peak = {k: v.strip() for k, v in peak.items()}
    vm_peak, hwm, threads = int(peak["VmPeak"]), int(peak["VmHWM"]), int(peak["Threads"])
    space = int(peak["WindowsSpace"])
    if peak.get("killed") == "1":
        print("  the program was still running after 150 s, and was killed")
    print(f"  process {peak['comm'] or '?'} ({peak['samples']} samples): peak threads {threads}, "
          f"VmHWM {hwm / 1024:.1f} MiB, VmPeak {vm_peak / 1024:.1f} MiB "
          f"= {100 * vm_peak / (4 << 20):.1f} % of the 4 GiB 32-bit address space")
    print(f"  address space mapped below 2 GiB (the program's own) at its most threads: "
          f"{space / (1 << 20):.1f} MiB = {100 * space / (1 << 31):.1f} %")
    print(f"  CPU: k4950.exe {float(peak['cpu']):.2f} s, its wineserver "
          f"{float(peak['server_cpu']):.2f} s; the machine {100 * float(peak['machine_busy']):.0f} % "
          f"busy over its {os.cpu_count()} cores meanwhile")
    rows.append((label, exact, slowest, spread, hwm, space, threads, status, len(ratios)))

# The instruments serve what they were sent last: the download's file.
refused_status = int(open(f"{work}/refused.run").read())
try:
    refused = json.load(open(f"{work}/refused.out", encoding="utf-8"))["ports"]
except (ValueError, KeyError):
    refused = []
refused_done = sum(read(f"{work}/refused/r-{n}.k4950") == read(f"{work}/download.k4950")
                   for n in range(1, ports + 1))
refused_why = [p.get("message", "") for p in refused if p.get("result") == "not run"]
refused_said = sum("No thread could be started" in why for why in refused_why)
print(f"\nthreads refused (64 MiB stacks): status {refused_status}, {refused_done} ports complete "
      f"and byte-exact, {len(refused_why)} not run, {refused_said} of them saying why")
if refused_why:
    print(f"  | {refused_why[0]}")

print("\ntargets")
for label, exact, slowest, spread, hwm, space, threads, status, timed in rows:
    target(f"{label}: all {ports} complete and byte-exact", status == 0 and exact == ports)
    target(f"{label}: slowest wall/line <= 1.02 ({slowest[0]:.4f})" if slowest else
           f"{label}: slowest wall/line <= 1.02 (no port timed)",
           bool(slowest) and timed == ports and slowest[0] <= 1.02)
    target(f"{label}: first probes' spread <= 100 ms ({spread:.1f} ms)" if spread is not None else
           f"{label}: first probes' spread <= 100 ms (not all timed)",
           spread is not None and spread <= 100)
    target(f"{label}: peak threads <= 2 per port + 16 ({threads})", 0 < threads <= 2 * ports + 16)
    target(f"{label}: VmHWM <= 64 MiB + 4 MiB per port ({hwm / 1024:.1f} MiB)",
           0 < hwm <= 1024 * (64 + 4 * ports))
    target(f"{label}: below 2 GiB, <= 3/4 mapped ({space / (1 << 20):.1f} MiB)",
           0 < space <= 3 << 29)
# About ten ports' threads fit in 2 GiB at 64 MiB each.
if ports >= 32:
    target("threads refused: status 1, the reason given, the others complete",
           refused_status == 1 and refused_done > 0 and refused_why and
           refused_said == len(refused_why) and refused_done + len(refused_why) == ports)
sys.exit(2 if failed else 0 if met else 1)
PY
