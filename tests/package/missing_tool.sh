#!/usr/bin/env bash
# validate.sh without its tools: each kind skips (77) outside CI and fails
# (1) under it, so that a machine without them cannot pass CI by skipping.
#   missing_tool.sh VALIDATE FILE
set -uo pipefail
validate="$1" file="$2"
bash=$(command -v bash)
empty=$(mktemp -d)
trap 'rmdir "$empty"' EXIT
failures=0
for kind in desktop metainfo man; do
    for ci in "" true; do
        want=77
        [ "$ci" = true ] && want=1
        env -i PATH="$empty" CI="$ci" "$bash" "$validate" "$kind" "$file" 2>/dev/null
        got=$?
        if [ "$got" -ne "$want" ]; then
            echo "FAIL: validate.sh $kind with CI=\"$ci\" and no tools: exit $got, not $want"
            failures=$((failures + 1))
        fi
    done
done
[ "$failures" -eq 0 ] && echo "validate.sh skips without its tools, and fails under CI"
exit "$failures"
