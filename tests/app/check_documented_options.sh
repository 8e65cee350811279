#!/usr/bin/env bash
# The manual pages and the bash completion keep up with the programs: every
# command and option that "k4950 --help" names is in k4950(1) and offered by
# the completion, every exit status it names is in the page's EXIT STATUS,
# and every option of "k4950-sim --help" is in k4950-sim(1).
#
#   check_documented_options.sh K4950 K4950_SIM COMPLETION_FILE MANUAL_PAGE_DIR
set -uo pipefail

k4950=$1
sim=$2
completion=$3
pages=$4

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A page as a reader sees it, in plain ASCII and on lines too wide to break
# an option's name.
rendered() {
  LC_ALL=C MANWIDTH=400 man -P cat -l "$1" 2>/dev/null
}
# The options a help text names: long ones, and short ones standing alone.
options_in() {
  grep -oE -- '--[a-z][a-z0-9-]*' <<<"$1"
  grep -oE -- '(^|[][ ,|(])-[A-Za-z]([][ ,|)=]|$)' <<<"$1" | grep -oE -- '-[A-Za-z]'
}
# What the completion offers for the word CUR after the words of LINE.
offered() {
  COMPLETION="$completion" LINE="$1" CUR="$2" K4950="$k4950" bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    source "$COMPLETION"
    read -ra COMP_WORDS <<<"$LINE"
    COMP_WORDS[0]=$K4950
    COMP_WORDS+=("$CUR")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    _k4950 "$K4950" "$CUR" "${COMP_WORDS[-2]}"
    printf "%s\n" "${COMPREPLY[@]}"'
}

help=$("$k4950" --help) || fail "k4950 --help failed"
page=$(rendered "$pages/k4950.1")
[[ -n $page ]] || fail "k4950(1) does not render"

# Commands: the words that follow "k4950" at the start of a usage line.
commands=$(grep -oE '^ *k4950 +[a-z][a-z-]*' <<<"$help" | awk '{print $2}' | sort -u)
[[ -n $commands ]] || fail "no commands found in k4950 --help"
top_level=$(offered k4950 "")
for command in $commands; do
  grep -qE -- "(^|[^a-z-])$command([^a-z-]|$)" <<<"$page" || fail "k4950(1) does not mention the command $command"
  grep -qxF -- "$command" <<<"$top_level" || fail "the completion does not offer the command $command"
done

# Options: each one in the page, and the long ones offered at the top level
# or after one of the commands.
all_offered=$(offered k4950 -)
for command in $commands; do
  all_offered+=$'\n'$(offered "k4950 $command" -)
done
for option in $(options_in "$help" | sort -u); do
  grep -qE -- "(^|[^A-Za-z-])$option([^a-z0-9-]|$)" <<<"$page" || fail "k4950(1) does not document $option"
  if [[ $option == --* ]]; then
    grep -qxF -- "$option" <<<"$all_offered" || fail "the completion never offers $option"
  fi
done

# Exit statuses: the numbers the help names after "Exit status", each an
# entry of the page's EXIT STATUS section.
statuses=$(sed -n '/^Exit status/,/^$/p' <<<"$help" | grep -oE '(^|[ :,])[0-9]+ [a-zA-Z]' | grep -oE '[0-9]+')
[[ -n $statuses ]] || fail "no exit statuses found in k4950 --help"
section=$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<<"$page")
for status in $statuses; do
  grep -qE "^ +$status( |$)" <<<"$section" || fail "k4950(1) EXIT STATUS lacks $status"
done

# The simulator's options.
sim_help=$("$sim" --help) || fail "k4950-sim --help failed"
sim_page=$(rendered "$pages/k4950-sim.1")
[[ -n $sim_page ]] || fail "k4950-sim(1) does not render"
for option in $(options_in "$sim_help" | sort -u); do
  grep -qE -- "(^|[^A-Za-z-])$option([^a-z0-9-]|$)" <<<"$sim_page" || fail "k4950-sim(1) does not document $option"
done

if ((failures > 0)); then
  echo "$failures documentation check(s) failed: add what is missing to packaging/man/ and packaging/completion/k4950" >&2
  exit 1
fi
echo "k4950(1), k4950-sim(1) and the completion cover: ${commands//$'\n'/ } $(options_in "$help$sim_help" | sort -u | tr '\n' ' ')"
