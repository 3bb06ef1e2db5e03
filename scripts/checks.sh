# Shared by the Windows scripts' runs under Wine: named checks that are
# counted, and waiting for a condition.

CHECKS_PASSED=0
CHECKS_FAILED=0

# Waits up to $2 tenths of a second for command $1 to succeed.
wait_for() {
    local i
    for i in $(seq "$2"); do
        eval "$1" && return 0
        sleep 0.1
    done
    return 1
}

# check NAME COMMAND: runs the command and counts and prints the outcome.
check() {
    if eval "$2"; then
        echo "  ok   $1"
        CHECKS_PASSED=$((CHECKS_PASSED + 1))
    else
        echo "  FAIL $1"
        CHECKS_FAILED=$((CHECKS_FAILED + 1))
    fi
}

# Z:\ is the whole Unix file system in every Wine prefix.
winpath() {
    local p="$1"
    printf 'Z:%s' "${p//\//\\}"
}
