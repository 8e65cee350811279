# Shell helpers for the scripts that run the Windows programs under wine
# (scripts/windows-tests, bench/wine_many.sh). Sourced, not run; the caller
# runs inside scripts/private-dev, so that no /dev/ttyS* is there for wine to
# map. Messages begin with the calling script's name.

# fresh_wine_prefix DIR: a new 32-bit wine prefix in DIR (which must not
# exist yet), made the current one (WINEPREFIX and the rest exported).
fresh_wine_prefix() {
  export WINEPREFIX="$1" WINEARCH=win32 WINEDEBUG=-all
  # No offers to install Mono or Gecko: nothing here needs them. No menu
  # entries on the Linux desktop for the installer's shortcuts.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  wineboot -i >/dev/null 2>&1
  wineserver -w
}

# no_host_serial_links [COM...]: fails unless the prefix's COM links are
# exactly the names given, and none leads to a host serial device.
no_host_serial_links() {
  local link target names=()
  for link in "$WINEPREFIX"/dosdevices/com*; do
    [ -L "$link" ] || continue
    target="$(readlink "$link")"
    case "$target" in
      /dev/ttyS* | /dev/tty[A-Z]*)
        echo "${0##*/}: $link leads to $target, a host serial device" >&2
        exit 1
        ;;
    esac
    names+=("$(basename "$link" | tr '[:lower:]' '[:upper:]')")
  done
  if [ "$(printf '%s\n' "${names[@]}" | LC_ALL=C sort | tr '\n' ' ')" != \
    "$(printf '%s\n' "$@" | LC_ALL=C sort | tr '\n' ' ')" ]; then
    echo "${0##*/}: the prefix maps ${names[*]:-no COM name}, not ${*:-none}" >&2
    exit 1
  fi
}

# remap_com_ports: has wine rewrite the prefix's dosdevices links from
# HKLM\Software\Wine\Ports, which it reads when it starts.
remap_com_ports() {
  wineserver -w
  wine cmd /c exit >/dev/null 2>&1
  wineserver -w
}
