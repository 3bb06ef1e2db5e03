#!/usr/bin/env bash
# The unattended starts as documented and installed: the autostart entry of
# the manual and of pilvo(1) (the same lines, a valid desktop entry) and the
# installer's Startup shortcut start pilvo connected, retrying devices that
# gave up every 5 minutes; the package's own desktop entry starts it plain,
# in the home folder, as the manual says.
#   autostart.sh SOURCE_DIR VALIDATE
set -uo pipefail
src="$1" validate="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "failed: $*" >&2; failed=1; }
want='Exec=pilvo --connect --retry-minutes 5'

# The manual's entry: the indented block from "[Desktop Entry]" on.
awk '/^    \[Desktop Entry\]$/ { on = 1 } on && /^$/ { exit } on { sub(/^    /, ""); print }' \
    "$src/docs/manual.md" >"$work/manual.desktop"
# pilvo(1)'s, between .EX and .EE under STARTING AT SIGN-IN, unescaped.
awk '/^\.SH STARTING AT SIGN-IN/ { s = 1 } s && /^\.EE/ { exit } s && on { print } s && /^\.EX/ { on = 1 }' \
    "$src/docs/man/pilvo.1.in" | sed 's/\\-/-/g' >"$work/man.desktop"

[ -s "$work/manual.desktop" ] || fail "no autostart entry in docs/manual.md"
grep -qx "$want" "$work/manual.desktop" || fail "the manual's entry: $(grep '^Exec=' "$work/manual.desktop")"
cmp -s "$work/manual.desktop" "$work/man.desktop" || fail "pilvo(1)'s entry differs from the manual's: $(diff "$work/manual.desktop" "$work/man.desktop")"
cp "$work/manual.desktop" "$work/pilvo.desktop"
"$validate" desktop "$work/pilvo.desktop"
case $? in
    0) ;;
    77) echo "skipped: the entry's validation" >&2 ;;
    *) fail "the autostart entry does not validate" ;;
esac

# The installer's shortcut in the Startup folder.
line=$(grep -E '^\s*CreateShortCut "\$SMSTARTUP' "$src/scripts/windows.nsi")
[[ "$line" == *'"pilvo.exe" "--connect --retry-minutes 5"' || "$line" == *'\pilvo.exe" "--connect --retry-minutes 5"' ]] \
    || fail "the installer's Startup shortcut: $line"

# The package's launcher: no folder of its own, so the home folder.
entry="$src/assets/io.github.pilvo.Pilvo.desktop"
grep -qx 'Exec=pilvo' "$entry" || fail "the launcher's Exec= line: $(grep '^Exec=' "$entry")"
! grep -q '^Path=' "$entry" || fail "the launcher sets a folder: $(grep '^Path=' "$entry")"
grep -q 'home folder' "$src/docs/manual.md" || fail "the manual no longer says where the launcher starts"
exit "$failed"
