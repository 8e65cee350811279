#!/usr/bin/env bash
# k4950 against Debian's ser2net, in front of the simulator's
# pseudo-terminals: RFC 2217 and raw TCP in upload, download and verify,
# several servers at once with {port} in the file name, a busy port, a
# server lost mid-transfer, and 100 ms each way through a delaying proxy.
#
#   ser2net_test.sh K4950 K4950_SIM DELAY_PROXY
#
# ser2net runs with a configuration of its own in a private folder and
# listens on 127.0.0.1 only; its default configuration (which names this
# machine's console, /dev/ttyS0) is never read.
set -uo pipefail

k4950=$(realpath -e "$1") || exit 1
sim=$(realpath -e "$2") || exit 1
proxy=$(realpath -e "$3") || exit 1
ser2net=$(command -v ser2net) || {
  echo "ser2net is not installed (scripts/setup installs it)" >&2
  exit 1
}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# same REFERENCE FILE WHAT: FILE holds REFERENCE's bytes, or the failure
# shows where they differ.
same() {
  cmp -s "$1" "$2" && return 0
  fail "$3"
  echo "  | $(wc -c <"$1") bytes expected, $(wc -c <"$2" 2>/dev/null) got; first differences:" >&2
  cmp -l "$1" "$2" 2>&1 | head -5 | sed 's/^/  | /' >&2
  od -c "$2" | head -3 | sed 's/^/  | /' >&2
  return 1
}

# A free TCP port on 127.0.0.1 (the kernel's choice).
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits until something listens on 127.0.0.1:$1, without connecting (a
# connection would open the server's device).
wait_listening() {
  local hex deadline=$((SECONDS + 20))
  hex=$(printf '%04X' "$1")
  while ((SECONDS < deadline)); do
    grep -q "^ *[0-9]*: 0100007F:$hex 00000000:0000 0A" /proc/net/tcp && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# Starts a simulator with the given options; sets $device to its
# pseudo-terminal.
start_sim() {
  local out=$work/sim$((${#pids[@]})).out
  "$sim" "$@" >"$out" 2>>"$work/sim.log" &
  pids+=($!)
  local deadline=$((SECONDS + 20))
  device=
  while ((SECONDS < deadline)); do
    device=$(head -n 1 "$out" 2>/dev/null)
    [[ $device == /dev/* ]] && return 0
    sleep 0.05
  done
  echo "the simulator did not start" >&2
  exit 1
}

start_sim --fast
sim_a=$device
start_sim --fast
sim_b=$device
start_sim --fast
sim_raw=$device
start_sim --fast --hang-up-after 100
sim_lost=$device
start_sim --fast --store "$work/stored.k4950"
sim_store=$device

telnet_a=$(free_port)
raw_a=$(free_port)
telnet_b=$(free_port)
telnet_lost=$(free_port)
raw_store=$(free_port)
telnet_raw=$(free_port)
cat >"$work/ser2net.yaml" <<YAML
%YAML 1.1
---
connection: &telnet_a
  accepter: telnet(rfc2217),tcp,127.0.0.1,$telnet_a
  connector: serialdev,$sim_a,14400n81,local
connection: &raw_a
  accepter: tcp,127.0.0.1,$raw_a
  connector: serialdev,$sim_raw,14400n81,local
connection: &telnet_b
  accepter: telnet(rfc2217),tcp,127.0.0.1,$telnet_b
  connector: serialdev,$sim_b,14400n81,local
connection: &telnet_lost
  accepter: telnet(rfc2217),tcp,127.0.0.1,$telnet_lost
  connector: serialdev,$sim_lost,14400n81,local
connection: &telnet_raw
  accepter: telnet(rfc2217),tcp,127.0.0.1,$telnet_raw
  connector: serialdev,$sim_raw,14400n81,local
connection: &raw_store
  accepter: tcp,127.0.0.1,$raw_store
  connector: serialdev,$sim_store,14400n81,local
YAML
"$ser2net" -n -c "$work/ser2net.yaml" -P "$work/ser2net.pid" 2>"$work/ser2net.log" &
pids+=($!)
for port in "$telnet_a" "$raw_a" "$telnet_b" "$telnet_lost" "$raw_store" "$telnet_raw"; do
  wait_listening "$port" || exit 1
done

# Waits until ser2net has let go of device $1: it closes a device some time
# after its client has gone, and refuses the next client until then.
ser2net_pid=${pids[-1]}
wait_released() {
  local fd deadline=$((SECONDS + 20)) held
  while ((SECONDS < deadline)); do
    held=
    for fd in /proc/"$ser2net_pid"/fd/*; do
      [[ $(readlink "$fd" 2>/dev/null) == "$1" ]] && held=1 && break
    done
    [[ -z $held ]] && return 0
    sleep 0.02
  done
  echo "ser2net still holds $1" >&2
  return 1
}

run() {  # run EXPECTED_STATUS WHAT ARGS...: k4950 ARGS, its status checked
  local expected=$1 what=$2
  shift 2
  timeout 60 "$k4950" "$@" -q --sync-timeout 10 --data-timeout 10 >"$work/out" 2>"$work/err"
  local status=$?
  if ((status != expected)); then
    fail "$what: exit $status, not $expected"
    sed 's/^/  | /' "$work/err" "$work/out" >&2
    return 1
  fi
}

# The reference: the simulator's configuration straight from its terminal.
run 0 "upload from the pseudo-terminal" upload -p "$sim_a" -f "$work/direct.k4950"

run 0 "upload over RFC 2217" upload -p "rfc2217://127.0.0.1:$telnet_a" -f "$work/telnet.k4950" &&
  same "$work/direct.k4950" "$work/telnet.k4950" "RFC 2217 upload differs"
run 0 "upload over raw TCP" upload -p "socket://127.0.0.1:$raw_a" -f "$work/raw.k4950" &&
  same "$work/direct.k4950" "$work/raw.k4950" "raw TCP upload differs"
wait_released "$sim_a"
run 0 "verify over RFC 2217" verify -p "rfc2217://localhost:$telnet_a" -f "$work/direct.k4950"
# The simulator stores what came after 'D', the fifth '#' the download
# adds included, once that has come out of the server.
if run 0 "download over raw TCP" download -p "socket://127.0.0.1:$raw_store" \
  -f "$work/direct.k4950"; then
  stored_deadline=$((SECONDS + 10))
  until [[ -s $work/stored.k4950 ]] || ((SECONDS > stored_deadline)); do sleep 0.02; done
  { cat "$work/direct.k4950"; printf '#'; } | cmp -s - "$work/stored.k4950" ||
    fail "the download arrived changed"
fi

# Two servers at once, each backup named after its server.
wait_released "$sim_a"
run 0 "upload from two servers at once" upload -p "rfc2217://127.0.0.1:$telnet_a" \
  -p "rfc2217://127.0.0.1:$telnet_b" -f "$work/{port}.k4950"
for port in "$telnet_a" "$telnet_b"; do
  same "$work/direct.k4950" "$work/127.0.0.1-$port.k4950" \
    "the backup of server port $port is missing or differs"
done

# A port someone else holds: ser2net says so and closes. The other client
# holds the device through the raw TCP port of the same simulator.
wait_released "$sim_raw"
exec 3<>"/dev/tcp/127.0.0.1/$raw_a"
held_deadline=$((SECONDS + 20))
until [[ -n $(for fd in /proc/"$ser2net_pid"/fd/*; do [[ $(readlink "$fd") == "$sim_raw" ]] && echo y; done) ]] ||
  ((SECONDS > held_deadline)); do sleep 0.02; done
if run 4 "a busy server port" upload -p "rfc2217://127.0.0.1:$telnet_raw" -f "$work/busy.k4950"; then
  grep -q "Unable to open Comm Port" "$work/err" || fail "busy: no 'Unable to open Comm Port'"
  grep -qi "in use" "$work/err" || fail "busy: the reason does not say the port is in use"
fi
exec 3>&-

# Nothing listening there.
nothing=$(free_port)
run 4 "nothing listening" upload -p "rfc2217://127.0.0.1:$nothing" -f "$work/none.k4950" &&
  { grep -q "Connection refused" "$work/err" || fail "nothing listening: no reason given"; }

# The server's device hangs up mid-transfer: a read failure, the earlier
# backup untouched and what came kept aside.
printf 'earlier backup' >"$work/lost.k4950"
if run 6 "a server lost mid-transfer" upload -p "rfc2217://127.0.0.1:$telnet_lost" \
  -f "$work/lost.k4950"; then
  [[ $(cat "$work/lost.k4950") == "earlier backup" ]] || fail "lost: the earlier backup changed"
  [[ -s $work/lost.k4950.partial ]] || fail "lost: no .partial kept"
fi

# 100 ms each way between the PC and the server.
delayed=$(free_port)
python3 "$proxy" "$delayed" "$telnet_b" 100 >"$work/proxy.out" 2>"$work/proxy.log" &
pids+=($!)
wait_listening "$delayed" || exit 1
wait_released "$sim_b"
run 0 "upload through 100 ms each way" upload -p "rfc2217://127.0.0.1:$delayed" \
  -f "$work/delayed.k4950" &&
  same "$work/direct.k4950" "$work/delayed.k4950" "the delayed upload differs"
wait_released "$sim_b"
run 0 "verify through 100 ms each way" verify -p "rfc2217://127.0.0.1:$delayed" \
  -f "$work/direct.k4950"

if ((failures > 0)); then
  echo "ser2net log:" >&2
  sed 's/^/  | /' "$work/ser2net.log" >&2
  exit 1
fi
echo "all ser2net cases passed"
