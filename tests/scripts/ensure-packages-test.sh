#!/usr/bin/env bash
# tools/ensure-packages.sh against stand-ins for id, dpkg-query and apt-get:
# nothing to do; as a user, one line naming the missing packages; as root,
# apt-get update and then one install of exactly the missing packages; as
# root, an install that does not bring the command is still reported.
set -euo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/tools/ensure-packages.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

stubs="$work/stubs" installed="$work/installed"
mkdir -p "$stubs" "$installed"
# id -u prints $FAKE_UID.
printf '#!/bin/sh\necho "$FAKE_UID"\n' > "$stubs/id"
# dpkg-query -W -f=... NAME: installed when $installed/NAME exists.
printf '#!/bin/sh\neval "name=\\${$#}"\n[ -e "%s/$name" ] && printf installed\nexit 0\n' "$installed" > "$stubs/dpkg-query"
# apt-get logs its arguments; "install" marks the packages installed and,
# for the package "tool", puts the command "tool" on PATH.
cat > "$stubs/apt-get" <<STUB
#!/bin/sh
echo "apt-get \$*" >> "$work/apt.log"
[ "\$1" = install ] || exit 0
for p in "\$@"; do
  case "\$p" in -*|install) ;; *) touch "$installed/\$p"; [ "\$p" = tool ] && printf '#!/bin/sh\n' > "$stubs/tool" && chmod +x "$stubs/tool" ;; esac
done
exit 0
STUB
chmod +x "$stubs"/*
touch "$installed/libthere-dev"
printf '#!/bin/sh\n' > "$stubs/there"; chmod +x "$stubs/there"

run() {  # uid, requirements... ; sets status, err
  rm -f "$work/apt.log"
  status=0
  FAKE_UID="$1" PATH="$stubs:/usr/bin:/bin" bash "$script" "${@:2}" 2> "$work/err" > "$work/out" || status=$?
  err="$(cat "$work/err")"
}

run 1000 there:there libthere-dev
[ "$status" = 0 ] && [ -z "$err" ] && [ ! -e "$work/apt.log" ] || fail "all present: $status $err"

run 1000 there:there tool:tool libgone-dev
[ "$status" = 1 ] || fail "user: status $status"
[ "$err" = "missing Debian packages: tool libgone-dev (as root: apt-get update && apt-get install tool libgone-dev)" ] || fail "user: $err"
[ ! -e "$work/apt.log" ] || fail "user: apt-get was called"

run 0 there:there tool:tool libgone-dev
[ "$status" = 0 ] || fail "root: status $status: $err"
[ "$(cat "$work/apt.log")" = $'apt-get update\napt-get install -y --no-install-recommends tool libgone-dev' ] ||
  fail "root: $(cat "$work/apt.log")"

rm -f "$installed"/* "$stubs/tool"
run 0 other:other-command
[ "$status" = 1 ] || fail "root, command still missing: status $status"
[ "$(tail -1 "$work/err")" = "missing Debian packages: other (as root: apt-get update && apt-get install other)" ] ||
  fail "root, command still missing: $err"
echo "ensure-packages: all present, user, root, root without the command"
