#!/usr/bin/env bash
# The bash completion of k4950 as a user meets it: the commands, each option
# once, the names that designate a device now (a simulator registered as COM7
# must be among them) and, for --file, only backups and folders.
#
#   check_completion.sh K4950 K4950_SIM COMPLETION_FILE
#   check_completion.sh K4950 K4950_SIM --installed
#
# With --installed the completion is found the way an interactive shell finds
# it: bash-completion loads it by the command's name.
set -uo pipefail

# Absolute, since the file checks run in a folder of their own.
k4950=$(realpath -e "$(command -v "$1")") || exit 1
sim=$(realpath -e "$(command -v "$2")") || exit 1
completion=$3
[[ $completion == --installed ]] || completion=$(realpath -e "$completion") || exit 1
bash_completion=/usr/share/bash-completion/bash_completion
if [[ ! -r $bash_completion ]]; then
  echo "no $bash_completion: install bash-completion (scripts/setup)" >&2
  exit 1
fi

work=$(mktemp -d)
sim_pid=
cleanup() {
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A runtime folder of our own, so that COM7 is the simulator whatever the
# machine has.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
coproc SIM { exec "$sim" --fast --register COM7; }
# shellcheck disable=SC2153 # coproc SIM sets SIM_PID
sim_pid=$SIM_PID
device=
if ! read -r -t 20 -u "${SIM[0]}" device || [[ $device != /dev/* ]]; then
  echo "the simulator did not start: '$device'" >&2
  exit 1
fi

mkdir -p "$work/backups/sub folder" "$work/backups/old"
touch "$work/backups/a.k4950" "$work/backups/odd name.k4950" "$work/backups/notes.txt" \
      "$work/backups/a.k4950.partial"

# Prints what the completion offers for LINE (the cursor at its end), one
# word a line. The words are split as readline splits them, '=' included.
offered() {
  K4950="$k4950" COMPLETION="$completion" LINE="$1" bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    if [[ $COMPLETION == --installed ]]; then
      __load_completion k4950 || { echo "bash-completion found no completion for k4950" >&2; exit 1; }
    else
      source "$COMPLETION"
    fi
    set -f
    words=()
    for word in $LINE; do
      if [[ $word == *=* ]]; then words+=("${word%%=*}" "=" "${word#*=}"); else words+=("$word"); fi
    done
    [[ $LINE == *" " ]] && words+=("")
    words[0]=$K4950
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMP_LINE="$K4950${LINE#k4950}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    function=$(complete -p k4950 | sed -n "s/.*-F \([^ ]*\).*/\1/p")
    "$function" "$K4950" "${words[-1]}" "${words[-2]-}"
    printf "%s\n" "${COMPREPLY[@]}" | sed "/^$/d" | sort'
}

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# expect_exactly LINE WORD...: the completion offers these words and no other.
expect_exactly() {
  local line=$1
  shift
  local got want
  got=$(offered "$line")
  want=$(printf "%s\n" "$@" | sed '/^$/d' | sort)
  [[ $got == "$want" ]] || fail "'$line' offers [${got//$'\n'/ }], expected [${want//$'\n'/ }]"
}
# expect_among LINE WORD...: the completion offers at least these words.
expect_among() {
  local line=$1
  shift
  local got word
  got=$(offered "$line")
  for word in "$@"; do
    grep -qxF -- "$word" <<<"$got" || fail "'$line' offers [${got//$'\n'/ }], without '$word'"
  done
}
# expect_none LINE WORD...: the completion offers none of these words.
expect_none() {
  local line=$1
  shift
  local got word
  got=$(offered "$line")
  for word in "$@"; do
    grep -qxF -- "$word" <<<"$got" && fail "'$line' offers '$word': [${got//$'\n'/ }]"
  done
}

# The commands.
expect_among "k4950 " upload download ports --help --version
expect_exactly "k4950 up" upload
expect_exactly "k4950 do" download
expect_exactly "k4950 --v" --version

# Options, each once.
expect_among "k4950 upload " --port --file --sync-timeout
expect_among "k4950 download --" --port --file --sync-timeout --data-timeout
expect_exactly "k4950 upload --port COM7 --f" --file
expect_none "k4950 upload --port COM7 --file=a.k4950 --" --port --file
expect_none "k4950 upload --port COM7 --file a.k4950 --sync-timeout 5 " --port --file --sync-timeout
expect_none "k4950 ports " upload download --port --file
# The modes and the data time-out; a short option counts
# as its long one.
expect_among "k4950 upload " --quiet --verbose --data-timeout
expect_none "k4950 upload -p COM7 -f a.k4950 -q --" --port --file --quiet

# Ports: the simulator's name and device, as "k4950 ports" lists them.
expect_among "k4950 upload --port " COM7 "$device"
expect_among "k4950 download --port CO" COM7
expect_among "k4950 upload --port=CO" COM7
expect_exactly "k4950 upload --port COM7" COM7
expect_among "k4950 download -p CO" COM7
expect_none "k4950 upload --port CO" "$device"
# Nothing else: a name or device offered is on a line of "k4950 ports" that
# designates it, and not one it refuses or leaves out (the system console).
ports=$("$k4950" ports 2>/dev/null | grep -E '^COM[0-9]+' | grep -v refused)
while read -r name; do
  [[ -z $name || $name == /dev/serial/by-id/* ]] && continue
  if [[ $name == /dev/* ]]; then
    grep -qE "^COM[0-9]+:? .*[[:space:]]${name}([[:space:]]|$)" <<<"$ports" ||
      fail "'--port ' offers $name, which no COMn of 'k4950 ports' designates"
  else
    grep -qE "^${name}:?[[:space:]]" <<<"$ports" ||
      fail "'--port ' offers $name, which 'k4950 ports' does not list as a port"
  fi
done <<<"$(offered "k4950 upload --port ")"

# Files: backups and folders, nothing else; a number of seconds gets nothing.
cd "$work/backups" || exit 1
expect_exactly "k4950 download --file " a.k4950 "odd name.k4950" "sub folder" old
expect_exactly "k4950 upload --file o" "odd name.k4950" old
expect_exactly "k4950 upload --file=s" "sub folder"
expect_exactly "k4950 upload --sync-timeout "
expect_exactly "k4950 upload --data-timeout "
expect_exactly "k4950 upload -f o" "odd name.k4950" old

if ((failures > 0)); then
  echo "$failures completion check(s) failed (k4950: $k4950, completion: $completion)" >&2
  exit 1
fi
echo "the completion of $k4950 ($completion) offers commands, options, ports and backups"
