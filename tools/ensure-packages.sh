#!/usr/bin/env bash
# Makes sure the Debian packages a script needs are there. Each argument is
# PACKAGE (needed installed) or PACKAGE:COMMAND (needed: COMMAND on PATH).
# As root the missing packages are installed with apt-get; otherwise they
# are named in one line on stderr and the status is 1.
set -euo pipefail

have() {
  local package="${1%%:*}" command=""
  [ "$package" != "$1" ] && command="${1#*:}"
  if [ -n "$command" ]; then
    command -v "$command" >/dev/null 2>&1
  else
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" = installed ]
  fi
}

missing() {
  local need
  for need in "$@"; do
    have "$need" || printf '%s\n' "${need%%:*}"
  done
}

mapfile -t absent < <(missing "$@")
[ "${#absent[@]}" -eq 0 ] && exit 0

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  echo "Installing Debian packages: ${absent[*]}" >&2
  apt-get update >&2
  apt-get install -y --no-install-recommends "${absent[@]}" >&2
  mapfile -t absent < <(missing "$@")
  [ "${#absent[@]}" -eq 0 ] && exit 0
fi

echo "missing Debian packages: ${absent[*]} (as root: apt-get update && apt-get install ${absent[*]})" >&2
exit 1
