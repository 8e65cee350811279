#!/usr/bin/env bash
# How a transfer over a serial server on the network compares with one on
# the simulator's pseudo-terminal: wall time and k4950's processor share of
# an upload and a download of an 8 KiB configuration, directly, through
# ser2net (RFC 2217 and raw TCP), and through 100 ms each way.
#
#   network_bench.sh K4950 K4950_SIM DELAY_PROXY
set -uo pipefail
k4950=$(realpath -e "$1") || exit 1
sim=$(realpath -e "$2") || exit 1
proxy=$(realpath -e "$3") || exit 1
command -v ser2net >/dev/null || { echo "ser2net is not installed" >&2; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_listening() {
  local hex
  hex=$(printf '%04X' "$1")
  for _ in $(seq 400); do
    grep -q "^ *[0-9]*: 0100007F:$hex 00000000:0000 0A" /proc/net/tcp && return 0
    sleep 0.05
  done
  return 1
}
# A configuration of 8 KiB with every byte value but '#', then the end.
python3 -c '
import sys
body = bytes(b for b in range(256) if b != 0x23)
data = (body * (8192 // len(body) + 1))[:8192]
open(sys.argv[1], "wb").write(data + b"####")' "$work/served.k4950"

"$sim" --serve "$work/served.k4950" >"$work/sim.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 200); do device=$(head -n 1 "$work/sim.out" 2>/dev/null); [[ $device == /dev/* ]] && break; sleep 0.05; done
telnet=$(free_port)
raw=$(free_port)
cat >"$work/ser2net.yaml" <<YAML
%YAML 1.1
---
connection: &telnet
  accepter: telnet(rfc2217),tcp,127.0.0.1,$telnet
  connector: serialdev,$device,14400n81,local
connection: &raw
  accepter: tcp,127.0.0.1,$raw
  connector: serialdev,$device,14400n81,local
YAML
ser2net -n -c "$work/ser2net.yaml" -P "$work/ser2net.pid" 2>/dev/null &
pids+=($!)
ser2net_pid=$!
delayed=$(free_port)
python3 "$proxy" "$delayed" "$telnet" 100 >/dev/null 2>&1 &
pids+=($!)
wait_listening "$telnet" && wait_listening "$raw" && wait_listening "$delayed" || exit 1

released() {
  for _ in $(seq 500); do
    local held=
    for fd in /proc/"$ser2net_pid"/fd/*; do [[ $(readlink "$fd") == "$device" ]] && held=1; done
    [[ -z $held ]] && return 0
    sleep 0.02
  done
}

printf '%-34s %-9s %9s %9s %8s\n' "port" "command" "wall s" "cpu s" "cpu %"
measure() {  # measure LABEL COMMAND PORT
  released
  local start end cpu
  start=$(date +%s.%N)
  cpu=$( { TIMEFORMAT='%U %S'; time "$k4950" "$2" -q -p "$3" -f "$work/bench.k4950" >/dev/null 2>"$work/err"; } 2>&1 | tail -1)
  end=$(date +%s.%N)
  python3 -c '
import sys
label, command, start, end, user, sys_ = sys.argv[1:7]
wall = float(end) - float(start)
cpu = float(user) + float(sys_)
print(f"{label:34} {command:9} {wall:9.2f} {cpu:9.3f} {100 * cpu / wall:7.2f}%")' "$1" "$2" "$start" "$end" $cpu
}
for command in upload download; do
  measure "pseudo-terminal" "$command" "$device"
  measure "rfc2217 via ser2net" "$command" "rfc2217://127.0.0.1:$telnet"
  measure "socket via ser2net" "$command" "socket://127.0.0.1:$raw"
  measure "rfc2217, 100 ms each way" "$command" "rfc2217://127.0.0.1:$delayed"
done
echo "(the line carries 8196 bytes in $(python3 -c 'print(f"{8196 / 1440:.2f}")') s)"
