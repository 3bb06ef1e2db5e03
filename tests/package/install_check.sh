#!/usr/bin/env bash
# Installs the Debian package given with apt, tries what it put in place and
# purges it again: the programs run, the desktop entry and the AppStream
# metadata validate, and nothing of the package is left behind. Run by
# scripts/package --check, as root.
set -uo pipefail

DEB="$(realpath "$1")"
APP_ID=io.github.pilvo.Pilvo
failures=0
fail() {
    echo "package check: FAIL: $*" >&2
    failures=$((failures + 1))
}
apt_get() {
    DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600 "$@"
}

version=$(dpkg-deb -f "$DEB" Version)
echo "== apt-get install $DEB"
apt_get install "$DEB" || { echo "package check: FAIL: the package does not install" >&2; exit 1; }
mapfile -t files < <(dpkg-query -L pilvo)
removed=0
trap '[ "$removed" -eq 1 ] || apt_get purge pilvo >/dev/null' EXIT

echo "== the installed programs"
out=$(pilvo --version 2>&1)
[ "$out" = "pilvo $version" ] || fail "pilvo --version printed \"$out\", not \"pilvo $version\""
pilvo --help | grep -q '^Usage: pilvo' || fail "pilvo --help shows no usage"
# Without a display: one line and status 1, and no configuration made.
work=$(mktemp -d)
err=$(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM pilvo 2>&1 >/dev/null)
status=$?
[ "$status" -eq 1 ] || fail "pilvo without a display ended with status $status, not 1"
[[ "$err" == "pilvo: no display"* && "$err" != *$'\n'* ]] || fail "pilvo without a display said: $err"
[ -z "$(ls -A "$work")" ] || fail "pilvo without a display left files: $(ls -A "$work")"
rm -rf "$work"
pilvo-signsim --help | grep -q 'Plays sign devices' || fail "pilvo-signsim --help shows no help"

echo "== desktop entry and metadata"
desktop-file-validate "/usr/share/applications/$APP_ID.desktop" || fail "the desktop entry does not validate"
appstreamcli validate --no-net "/usr/share/metainfo/$APP_ID.metainfo.xml" || fail "the metadata does not validate"
for size in 16 24 32 48 64 128 256; do
    icon="/usr/share/icons/hicolor/${size}x${size}/apps/pilvo.png"
    file -b "$icon" | grep -q "PNG image data, $size x $size," || fail "$icon is not a $size-pixel PNG"
done
[ -f /usr/share/icons/hicolor/scalable/apps/pilvo.svg ] || fail "no scalable icon"
for page in pilvo pilvo-signsim; do
    [ -f "/usr/share/man/man1/$page.1.gz" ] || fail "no manual page $page(1)"
done
[ -f /usr/share/doc/pilvo/copyright ] || fail "no copyright file"

echo "== apt-get purge pilvo"
apt_get purge pilvo || fail "the package does not purge"
removed=1
dpkg-query -W -f='${Status}' pilvo 2>/dev/null | grep -q 'install ok installed' && fail "pilvo is still installed"
for f in "${files[@]}"; do
    # Folders shared with other packages stay.
    [ -d "$f" ] || [ ! -e "$f" ] || fail "$f is left behind"
done
[ ! -e /usr/share/doc/pilvo ] || fail "/usr/share/doc/pilvo is left behind"

if [ "$failures" -ne 0 ]; then
    echo "package check: $failures failed" >&2
    exit 1
fi
echo "package check: $DEB installs, works, validates and purges"
