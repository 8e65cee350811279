#!/usr/bin/env bash
# Installs the Debian packages on this machine as a user would (dpkg -i), then
# checks what the installed system offers: the manual pages through man, the
# bash completion as bash-completion loads it, the backup file's MIME type in
# the desktop's database, the programs on the PATH; then purges the packages
# and checks that they are gone. Needs root; skipped (status 77) without it,
# and when the packages were installed before the test, which leaves them.
#
#   check_deb_install.sh DEB_DIR CHECK_COMPLETION_SCRIPT
set -uo pipefail

deb_dir=$1
check_completion=$2
packages=(k4950-pc-config k4950-sim)
skip=77

if [[ $(id -u) -ne 0 ]]; then
  echo "SKIPPED: installing the packages needs root (CI runs as root); run as root to check them installed"
  exit $skip
fi

# One copy of this test at a time on a machine: another could remove the
# packages while this one looks at them.
exec 9>/run/lock/k4950-package-install-test.lock
if ! flock -w 300 9; then
  echo "another package install test held the lock for 5 minutes" >&2
  exit 1
fi

installed() {
  [[ $(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null) == installed ]]
}
for package in "${packages[@]}"; do
  if installed "$package"; then
    echo "SKIPPED: $package is installed on this machine already, and this test would remove it;" \
         "'dpkg --purge ${packages[*]}' lets it run"
    exit $skip
  fi
done

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
purge() {
  dpkg --purge "${packages[@]}" >"$deb_dir/purge.log" 2>&1
}
trap purge EXIT

debs=()
for package in "${packages[@]}"; do
  debs+=("$deb_dir/${package}_"*.deb)
done
# Every file of ours, even where the machine's dpkg leaves out manual pages
# and documents (slim container images do).
if ! DEBIAN_FRONTEND=noninteractive dpkg --path-include='/usr/share/*' -i "${debs[@]}" >"$deb_dir/install.log" 2>&1; then
  cat "$deb_dir/install.log" >&2
  echo "FAIL: dpkg -i ${debs[*]}" >&2
  exit 1
fi
for package in "${packages[@]}"; do
  installed "$package" || fail "$package is not installed after dpkg -i"
done

# The programs, from the PATH.
version=$(k4950 --version 2>&1) || fail "k4950 --version: $version"
[[ $(command -v k4950) == /usr/bin/k4950 ]] || fail "k4950 runs from $(command -v k4950)"
[[ $(command -v k4950-sim) == /usr/bin/k4950-sim ]] || fail "k4950-sim is not in /usr/bin"

# The manual pages, by name, as "man k4950" finds them.
page=$(LC_ALL=C MANWIDTH=80 man -P cat k4950 2>&1)
[[ $page == *upload* && $page == *download* && $page == *--port* ]] ||
  fail "man k4950 shows [$page]"
for name in k4950-pc-config k4950-sim; do
  text=$(LC_ALL=C MANWIDTH=80 man -P cat "$name" 2>&1)
  [[ $text == *"$name"* && $(wc -l <<<"$text") -gt 10 ]] || fail "man $name shows [$text]"
done
[[ $(man -w k4950) == /usr/share/man/man1/k4950.1.gz ]] || fail "man -w k4950 gives $(man -w k4950)"

# The completion, loaded by bash-completion from where it was installed.
"$check_completion" /usr/bin/k4950 /usr/bin/k4950-sim --installed || fail "the installed completion"

# The MIME type, once dpkg's trigger has rebuilt the database.
if command -v update-mime-database >/dev/null; then
  grep -qxF "50:application/x-k4950-backup:*.k4950" /usr/share/mime/globs2 ||
    fail "the MIME database does not know *.k4950"
fi

purge || fail "dpkg --purge: $(cat "$deb_dir/purge.log")"
trap - EXIT
for package in "${packages[@]}"; do
  installed "$package" && fail "$package is still installed after dpkg --purge"
done
[[ -e /usr/bin/k4950 || -e /usr/share/bash-completion/completions/k4950 ]] &&
  fail "files of ours stay after dpkg --purge"
if command -v update-mime-database >/dev/null; then
  grep -q "application/x-k4950-backup" /usr/share/mime/globs2 &&
    fail "the MIME database still knows *.k4950 after dpkg --purge"
fi

if ((failures > 0)); then
  echo "$failures installed-package check(s) failed" >&2
  exit 1
fi
echo "installed ${packages[*]}: man, completion and MIME type work; purged again"
