#!/usr/bin/env bash
# Validates one data file of the package with the tool that distributions
# use for it; exit status 77 when that tool is not installed, except under
# CI (CI=true), where scripts/test has installed it and its absence fails.
#   validate.sh desktop|metainfo|man FILE
set -uo pipefail
kind="$1" file="$2"
need() {
    command -v "$1" >/dev/null && return 0
    if [ "${CI:-}" = true ]; then
        echo "failed: $1 is not installed (scripts/test installs it)" >&2
        exit 1
    fi
    echo "skipped: $1 is not installed" >&2
    exit 77
}
case "$kind" in
    desktop)
        need desktop-file-validate
        # It exits 0 on hints too; any output counts.
        out=$(desktop-file-validate "$file" 2>&1) ;;
    metainfo)
        need appstreamcli
        appstreamcli validate --no-net --strict "$file"
        exit ;;
    man)
        need groff
        out=$(groff -man -Tutf8 -ww -z "$file" 2>&1) ;;
    *)
        echo "unknown kind $kind" >&2
        exit 2 ;;
esac
[ -z "$out" ] || { echo "$out"; exit 1; }
