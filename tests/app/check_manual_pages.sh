#!/usr/bin/env bash
# Each manual page renders with no warning from man and groff (all of groff's
# warnings, on an 80-column terminal), has a NAME line that whatis and apropos
# can index, and names the release in its title line.
#
#   check_manual_pages.sh VERSION PAGE...
set -uo pipefail

version=$1
shift
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for page in "$@"; do
  name=$(basename "$page")
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "$name: $warnings"
  text=$(LC_ALL=C MANWIDTH=80 man -P cat -l "$page" 2>/dev/null)
  [[ $(wc -l <<<"$text") -gt 10 ]] || fail "$name renders as [$text]"
  # lexgrog reads the NAME section as mandb does: "name - what it is".
  whatis=$(lexgrog "$page" 2>&1)
  [[ $whatis == *": \"${name%.*} - "* ]] || fail "$name: NAME section reads as $whatis"
  grep -qE "^\.TH [^ ]+ 1 .*\"K4950 PC Config $version\"" "$page" ||
    fail "$name: the .TH line does not name release $version: $(grep '^\.TH' "$page")"
done

if ((failures > 0)); then
  echo "$failures manual page check(s) failed" >&2
  exit 1
fi
echo "$# manual pages render without warnings"
