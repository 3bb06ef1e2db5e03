#!/usr/bin/env bash
# The soak run itself. scripts/soak checks the options, installs and builds,
# and hands them over in SOAK_ROOT, SOAK_BUILD, SOAK_MINUTES, SOAK_CYCLE,
# SOAK_SEED, SOAK_KEEP and SOAK_SANITIZED.
#
# One Xvfb and one signsim (eight devices, fault modes switched through its
# standard input) live for the whole run. The program runs in cycles: each
# gets a fresh config5.sbc with a shift start in each of the next twelve
# minutes (sign 1, 2, 3, 4, 1, ...), is connected in a few sessions with a
# Disconnect/Connect between them, and is closed at the end. Everything
# done is written to a journal; signsim's record and the CSV log are checked
# against it at the end by check.awk.
set -uo pipefail
source "$SOAK_ROOT/scripts/lib.sh" # config_record
set +e

HERE="$SOAK_ROOT/tests/soak"
PILVO="$SOAK_BUILD/pilvo"
SIGNSIM="$SOAK_BUILD/pilvo-signsim"
X11H="$SOAK_BUILD/soak/soak_x11"

# UTC and the C locale throughout: the journal, signsim and the CSV log
# then tell the same times, without daylight saving in between.
export TZ=UTC LC_ALL=C.UTF-8 LANG=C.UTF-8
unset LANGUAGE

RANDOM=$SOAK_SEED

# Generous bounds: the machine may be busy with other work.
GRACE_MS=15000          # a reset is at a reachable device within this
CLOCK_STALL_MS=10000    # the clock panel may stand still this long
MEM_BOUND_KB=8192       # resident memory growth allowed after warm-up
CONFIRM_MS=15000        # for the window to show a click's effect
STOP_MS=20000           # for connections and workers to end after Disconnect
POOL_MS=60000           # for Qt's pooled threads to expire (30 s in Qt)

WORK="$(mktemp -d "${TMPDIR:-/tmp}/pilvo-soak.XXXXXX")" || exit 1
JOURNAL="$WORK/journal"
SIMLOG="$WORK/signsim.log"
CSV="$WORK/shifts.csv"
: >"$JOURNAL"

PILVO_PID=
SIM_PID=
THIN_PID=
XVFB_PID=
WATCHDOG_PID=
CTL=
FAILS=()

# ------------------------------------------------------------------ basics

# NOW: milliseconds since the epoch, without a fork.
now() {
    local t=$EPOCHREALTIME
    NOW=$((${t%[.,]*} * 1000 + 10#${t: -6:3}))
}

jot() {
    now
    echo "$NOW $*" >>"$JOURNAL"
}

fail() {
    FAILS+=("$*")
    jot FAIL "$*"
    echo "soak: FAIL: $*" >&2
}

say() {
    local t
    printf -v t '%(%H:%M:%S)T' -1
    echo "soak: $t $*"
}

# R: a random whole number from $1 to $2.
rand() {
    R=$(($1 + RANDOM % ($2 - $1 + 1)))
}

hhmm() {
    printf '%(%H:%M)T' "$(($1 / 1000))"
}

stop_pid() { # pid, tenths of a second before it is killed
    local pid="$1" n="$2"
    [ -n "$pid" ] || return 0
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null
        while [ "$n" -gt 0 ] && kill -0 "$pid" 2>/dev/null; do
            sleep 0.1
            n=$((n - 1))
        done
        kill -KILL "$pid" 2>/dev/null
    fi
    wait "$pid" 2>/dev/null
}

# Everything started so far, for the watchdog.
note_pids() {
    echo "$PILVO_PID $SIM_PID $THIN_PID $XVFB_PID" >"$WORK/pids"
}

# Should the driver itself be killed outright (a harness's time-out), the
# watchdog stops what it started.
start_watchdog() {
    local driver=$$
    (
        while kill -0 "$driver" 2>/dev/null; do
            sleep 1
        done
        pids=$(cat "$WORK/pids" 2>/dev/null)
        [ -n "$pids" ] || exit 0
        kill $pids 2>/dev/null
        sleep 3
        kill -KILL $pids 2>/dev/null
    ) </dev/null >/dev/null 2>&1 &
    WATCHDOG_PID=$!
}

cleanup() {
    local rc=$?
    trap - EXIT INT TERM HUP
    stop_pid "$PILVO_PID" 30
    if [ -n "$CTL" ]; then
        echo quit >&"$CTL" 2>/dev/null
        exec {CTL}>&-
    fi
    stop_pid "$SIM_PID" 30
    stop_pid "$THIN_PID" 30
    stop_pid "$XVFB_PID" 30
    rm -f "$WORK/pids"
    stop_pid "$WATCHDOG_PID" 0
    if [ "$rc" -eq 0 ] && [ "$SOAK_KEEP" -eq 0 ]; then
        rm -rf "$WORK"
    else
        echo "soak: record kept in $WORK"
    fi
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
# A write to a signsim that died must not end the run unreported.
trap 'SIGPIPE_SEEN=1' PIPE

simq() { # query [since-ms]
    awk -v q="$1" -v since="${2:-0}" -f "$HERE/time.awk" -f "$HERE/query.awk" "$SIMLOG"
}

# ------------------------------------------------------------------ X server

start_xvfb() {
    # -displayfd: the server picks a free display and tells it when ready.
    Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp -noreset \
        9>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    note_pids
    local i
    for i in $(seq 300); do
        [ -s "$WORK/display" ] && break
        kill -0 "$XVFB_PID" 2>/dev/null || break
        sleep 0.1
    done
    [ -s "$WORK/display" ] || { cat "$WORK/xvfb.log" >&2; echo "soak: Xvfb did not start" >&2; return 1; }
    export DISPLAY=":$(head -n 1 "$WORK/display")"
    for i in $(seq 100); do
        xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "soak: no answer from Xvfb on $DISPLAY" >&2
    return 1
}

# The program's surroundings: its own X display, settings and runtime folder.
program_environment() {
    export QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 QT_ENABLE_HIGHDPI_SCALING=0
    unset QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR WAYLAND_DISPLAY SESSION_MANAGER \
        DBUS_SESSION_BUS_ADDRESS QT_STYLE_OVERRIDE
    export XDG_CONFIG_HOME="$WORK/settings" XDG_RUNTIME_DIR="$WORK/runtime"
    mkdir -p "$XDG_CONFIG_HOME"
    mkdir -m 700 -p "$XDG_RUNTIME_DIR"
    printf '[MainForm]\nJvFilenameEdit1_FileName=%s\n' "$CSV" >"$XDG_CONFIG_HOME/Pilvo.conf"
    # Under AddressSanitizer, strict string checks trip over the xcb
    # platform's keyboard library, which hands strndup() strings without a
    # terminating zero (valid for strndup); the later option wins.
    if [[ "${ASAN_OPTIONS:-}" == *strict_string_checks=1* ]]; then
        export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
    fi
    if [ "$SOAK_SANITIZED" -eq 1 ]; then
        local given
        given=$(sed -n 's/.*suppressions=\([^:]*\).*/\1/p' <<<"${LSAN_OPTIONS:-}")
        { [ -n "$given" ] && cat "$given"; cat "$HERE/lsan.supp"; } >"$WORK/lsan.supp"
        export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$WORK/lsan.supp"
    fi
}

# ------------------------------------------------------------------ signsim

DEVICES=()
MODE=()
UNTIL=()

start_signsim() {
    mkfifo "$WORK/control" "$WORK/output" || return 1
    # mawk waits for a full buffer on a pipe unless told to read by lines.
    local thin=(awk)
    awk -W version 2>&1 | grep -q mawk && thin+=(-W interactive)
    "${thin[@]}" -f "$HERE/thin.awk" <"$WORK/output" >"$SIMLOG" &
    THIN_PID=$!
    local args=() i
    for i in $(seq 0 7); do
        args+=(--device "127.0.0.1:0,start=$(((i + 1) * 3600 + i * 61))")
    done
    "$SIGNSIM" "${args[@]}" <"$WORK/control" >"$WORK/output" 2>"$WORK/signsim.err" &
    SIM_PID=$!
    note_pids
    exec {CTL}>"$WORK/control"
    for i in $(seq 150); do
        grep -q '^ready' "$SIMLOG" && break
        kill -0 "$SIM_PID" 2>/dev/null || break
        sleep 0.1
    done
    grep -q '^ready' "$SIMLOG" || { cat "$WORK/signsim.err" >&2; echo "soak: signsim did not start" >&2; return 1; }
    mapfile -t DEVICES < <(awk '$1 == "listening" { print $2 }' "$SIMLOG")
    [ ${#DEVICES[@]} -eq 8 ] || { echo "soak: signsim plays ${#DEVICES[@]} devices, not 8" >&2; return 1; }
    for i in $(seq 0 7); do
        jot DEV "$i" "${DEVICES[i]}"
        MODE[i]=normal
        UNTIL[i]=0
    done
}

control() {
    SIGPIPE_SEEN=0
    echo "$*" >&"$CTL" 2>/dev/null
    if [ "$SIGPIPE_SEEN" -eq 1 ] || ! kill -0 "$SIM_PID" 2>/dev/null; then
        fail "signsim is gone (could not send: $*)"
        return 1
    fi
}

set_mode() { # device, mode [note]
    [ "${MODE[$1]}" = "$2" ] && return 0
    control "mode ${DEVICES[$1]} $2" || return 1
    MODE[$1]="$2"
    jot MODE "$1" "$2" "${3:-}"
}

# ------------------------------------------------------------------ events that must not be disturbed

# Around every shift start, click and connect, nothing may close the
# connections of the sign's devices: a reset written just as the device
# drops the link never arrives, and no side can tell (one taken up but not
# yet written waits for the next connection). PROT_* hold those windows;
# sign -1 stands for all signs.
PROT_SIGN=()
PROT_FROM=()
PROT_TO=()

protect() { # sign, from-ms, to-ms
    PROT_SIGN+=("$1")
    PROT_FROM+=("$2")
    PROT_TO+=("$3")
}

is_protected() { # sign, from-ms, to-ms
    local k
    for k in "${!PROT_SIGN[@]}"; do
        if [ "${PROT_SIGN[k]}" -eq "$1" ] || [ "${PROT_SIGN[k]}" -eq -1 ]; then
            [ "$2" -le "${PROT_TO[k]}" ] && [ "$3" -ge "${PROT_FROM[k]}" ] && return 0
        fi
    done
    return 1
}

# ------------------------------------------------------------------ the fault rotation

ANCHOR=0
# The anchor device of a cycle only gets faults its worker survives, so that
# the monitor never runs out of workers and disconnects itself, which would
# make the expected events a matter of guessing.
FAULTS=(silent nostx overlong closeafter everyother delay split refuse drop)
ANCHOR_FAULTS=(overlong closeafter everyother delay split drop)

next_fault() { # device
    local i=$1 sign=$(($1 / 2)) kind dur mode note=
    if [ "${MODE[i]}" != normal ]; then
        set_mode "$i" normal
        rand 3000 10000
        UNTIL[i]=$((NOW + R))
        return
    fi
    if [ "$i" -eq "$ANCHOR" ]; then
        kind=${ANCHOR_FAULTS[RANDOM % ${#ANCHOR_FAULTS[@]}]}
    else
        kind=${FAULTS[RANDOM % ${#FAULTS[@]}]}
    fi
    mode=$kind
    case $kind in
    silent) rand 4000 12000 ;;
    # Each second of nostx ends a connection by silence; six such ends
    # make the worker give up until the next Connect.
    nostx) rand 1000 2500 ;;
    overlong) rand 3000 8000 ;;
    closeafter)
        rand 3000 8000
        is_protected "$sign" "$NOW" $((NOW + R + 2000)) && mode=everyother
        ;;
    everyother) rand 4000 12000 ;;
    delay)
        local ms=(50 200 450 700 1200)
        [ "$i" -eq "$ANCHOR" ] && ms=(50 200 450)
        mode="delay=${ms[RANDOM % ${#ms[@]}]}"
        rand 4000 10000
        ;;
    split)
        local ms=(100 300 700)
        mode="split=${ms[RANDOM % ${#ms[@]}]}"
        rand 4000 10000
        ;;
    refuse)
        # Mostly short enough for the worker to get back; now and then so
        # long that it gives up until the next Connect.
        if [ $((RANDOM % 5)) -eq 0 ]; then
            rand 15000 25000
            note=long
        else
            rand 2000 4000
        fi
        is_protected "$sign" "$NOW" $((NOW + 1000)) && { mode=silent; note=; }
        ;;
    drop)
        is_protected "$sign" "$NOW" $((NOW + 1000)) || { control "drop ${DEVICES[i]}" && jot DROP "$i"; }
        rand 3000 10000
        UNTIL[i]=$((NOW + R))
        return
        ;;
    esac
    dur=$R
    set_mode "$i" "$mode" "$note"
    UNTIL[i]=$((NOW + dur))
}

all_normal() {
    local i
    for i in $(seq 0 7); do
        set_mode "$i" normal
        UNTIL[i]=0
    done
}

# ------------------------------------------------------------------ the window

WIN=
WIDTH=0
HEIGHT=0
HASH_CONNECTED=
CLOCK_HASH=
CONNECT_HASH=
LAST_CLOCK=
LAST_CLOCK_CHANGE=0
GRABS=0
CLOCK_CHANGES=0
CLOCK_LONGEST=0
CLOCK_FAILED=0
GRAB_FAILED=0
BOXES_SEEN=" "

# Pixel hashes of the clock panel (right part of the status bar) and of the
# "Connect" button, which is disabled exactly while the monitor is connected.
grab() {
    local out
    out=$("$X11H" grab "$WIN" 302 $((HEIGHT - 18)) $((WIDTH - 320)) 16 314 431 75 25 2>/dev/null) || return 1
    CLOCK_HASH=${out%%$'\n'*}
    CONNECT_HASH=${out##*$'\n'}
    [ -n "$CLOCK_HASH" ] && [ -n "$CONNECT_HASH" ]
}

# The one-second tick must keep the clock panel moving.
watch_clock() {
    now
    if ! grab; then
        [ "$GRAB_FAILED" -eq 1 ] || fail "cycle $CYCLE: could not grab the window"
        GRAB_FAILED=1
        return 1
    fi
    GRABS=$((GRABS + 1))
    if [ "$CLOCK_HASH" != "$LAST_CLOCK" ]; then
        [ -n "$LAST_CLOCK" ] && CLOCK_CHANGES=$((CLOCK_CHANGES + 1))
        LAST_CLOCK=$CLOCK_HASH
        LAST_CLOCK_CHANGE=$NOW
        return 0
    fi
    local still=$((NOW - LAST_CLOCK_CHANGE))
    [ "$still" -gt "$CLOCK_LONGEST" ] && CLOCK_LONGEST=$still
    if [ "$still" -gt "$CLOCK_STALL_MS" ] && [ "$CLOCK_FAILED" -eq 0 ]; then
        CLOCK_FAILED=1
        fail "the clock panel stood still for $((still / 1000)) s: the tick stopped"
    fi
}

reset_clock_watch() {
    now
    LAST_CLOCK=
    LAST_CLOCK_CHANGE=$NOW
    CLOCK_FAILED=0
}

# An error box ("Pilvo") means some event or file operation failed.
watch_boxes() {
    local id
    for id in $(xdotool search --onlyvisible --name '^Pilvo' 2>/dev/null); do
        [ "$id" = "$WIN" ] && continue
        case "$BOXES_SEEN" in *" $id "*) continue ;; esac
        BOXES_SEEN+="$id "
        fail "an error box appeared (window $id, $(xdotool getwindowname "$id" 2>/dev/null))"
        xdotool windowfocus "$id" key Return >/dev/null 2>&1
    done
}

click_at() {
    # The pointer leaves the button at once, so that no hover look stays.
    xdotool mousemove --window "$WIN" "$1" "$2" click 1 mousemove --window "$WIN" 200 500 >/dev/null 2>&1
}

# ------------------------------------------------------------------ the process

RSS=
T_ALL=0
T_POOL=0
T_WORK=0

sample_rss() {
    RSS=
    local k v u
    while read -r k v u; do
        [ "$k" = VmRSS: ] && { RSS=$v; break; }
    done <"/proc/$PILVO_PID/status" 2>/dev/null
}

count_threads() {
    T_ALL=0
    T_POOL=0
    T_WORK=0
    local f name
    for f in /proc/"$PILVO_PID"/task/*/comm; do
        read -r name <"$f" 2>/dev/null || continue
        T_ALL=$((T_ALL + 1))
        case "$name" in
        "Thread (pooled)") T_POOL=$((T_POOL + 1)) ;;
        TConThread*) T_WORK=$((T_WORK + 1)) ;;
        esac
    done
}

DEATH_SEEN=0
alive() {
    kill -0 "$PILVO_PID" 2>/dev/null
}

# Per cycle figures for the summary.
MEM_IDLE=()
MEM_START=()
MEM_MAX=()
MEM_END=()
IDLE_THREADS=()
MAX_THREADS=()
EXIT_CODES=()
DISCONNECTS=0
STOP_LONGEST=0
POOL_LONGEST=0
SESSIONS=0
WARM_UNTIL=0
CYCLE=0

watch_process() {
    if ! alive; then
        [ "$DEATH_SEEN" -eq 1 ] || fail "cycle $CYCLE: the program ended by itself"
        DEATH_SEEN=1
        return 1
    fi
    sample_rss
    count_threads
    [ "$T_ALL" -gt "${MAX_THREADS[CYCLE]:-0}" ] && MAX_THREADS[CYCLE]=$T_ALL
    [ -n "$RSS" ] || return 0
    if [ "$NOW" -ge "$WARM_UNTIL" ] && [ "$WARM_UNTIL" -gt 0 ]; then
        [ -z "${MEM_START[CYCLE]:-}" ] && MEM_START[CYCLE]=$RSS
        [ "$RSS" -gt "${MEM_MAX[CYCLE]:-0}" ] && MEM_MAX[CYCLE]=$RSS
    fi
    MEM_END[CYCLE]=$RSS
}

# Waits for a while, watching the clock, the process and error boxes.
pause() { # seconds
    now
    local end=$((NOW + $1 * 1000)) next=0
    while now && [ "$NOW" -lt "$end" ]; do
        if [ "$NOW" -ge "$next" ]; then
            watch_clock
            watch_process
            watch_boxes
            next=$((NOW + 2000))
        fi
        sleep 0.2
    done
}

# ------------------------------------------------------------------ Connect and Disconnect

connect() { # cycle, session
    local first=0 i
    [ "$2" -eq 1 ] && first=1
    now
    local since=$NOW
    grab
    local before=$CONNECT_HASH
    jot CONN "$1" "$2"
    click_at 351 443
    if [ "$first" -eq 1 ]; then
        # All eight devices answer at this point: the window's connected
        # look is learnt once they are all there.
        for i in $(seq 150); do
            [ "$(simq devices "$since")" -eq 8 ] && break
            sleep 0.2
        done
        # The same new look in two grabs in a row: the repaint is done.
        local last=
        for i in $(seq $((CONFIRM_MS / 300))); do
            grab
            [ "$CONNECT_HASH" != "$before" ] && [ "$CONNECT_HASH" = "$last" ] && break
            last=$CONNECT_HASH
            sleep 0.3
        done
        if [ "$(simq devices "$since")" -ne 8 ] || [ "$CONNECT_HASH" = "$before" ] || [ "$CONNECT_HASH" != "$last" ]; then
            fail "cycle $1: Connect did not connect all eight devices (see $SIMLOG)"
            return 1
        fi
        HASH_CONNECTED=$CONNECT_HASH
    else
        for i in $(seq $((CONFIRM_MS / 200))); do
            grab && [ "$CONNECT_HASH" = "$HASH_CONNECTED" ] && break
            sleep 0.2
        done
        if [ "$CONNECT_HASH" != "$HASH_CONNECTED" ]; then
            fail "cycle $1 session $2: the window did not show the connected state after Connect"
            return 1
        fi
    fi
    jot CONNOK "$1" "$2"
    now
    # A shift start that falls into the first connected tick fires now.
    protect -1 "$NOW" $((NOW + GRACE_MS))
}

# Disconnect and check that nothing of the connection is left: every
# connection closed at the devices, no worker thread, and, with full set,
# also Qt's pooled threads gone, so the count is back at its idle value.
disconnect() { # cycle, session, full
    local i t0 open
    jot DISC "$1" "$2"
    now
    t0=$NOW
    click_at 351 474
    DISCONNECTS=$((DISCONNECTS + 1))
    for i in $(seq $((CONFIRM_MS / 200))); do
        grab && [ "$CONNECT_HASH" != "$HASH_CONNECTED" ] && break
        sleep 0.2
    done
    [ "$CONNECT_HASH" != "$HASH_CONNECTED" ] || fail "cycle $1 session $2: the window still shows the connected state after Disconnect"
    jot DISCOK "$1" "$2"

    for i in $(seq $((STOP_MS / 200))); do
        open=$(simq open)
        count_threads
        [ "$open" -eq 0 ] && [ "$T_WORK" -eq 0 ] && [ $((T_ALL - T_POOL)) -le "${IDLE_THREADS[CYCLE]}" ] && break
        sleep 0.2
    done
    now
    local took=$((NOW - t0))
    [ "$took" -gt "$STOP_LONGEST" ] && STOP_LONGEST=$took
    if [ "$open" -ne 0 ]; then
        fail "cycle $1 session $2: $open connection(s) still open $((STOP_MS / 1000)) s after Disconnect: $(simq openlist | tr '\n' ';')"
    fi
    if [ "$T_WORK" -ne 0 ] || [ $((T_ALL - T_POOL)) -gt "${IDLE_THREADS[CYCLE]}" ]; then
        fail "cycle $1 session $2: $T_ALL threads ($T_WORK workers, $T_POOL pooled) $((STOP_MS / 1000)) s after Disconnect, idle was ${IDLE_THREADS[CYCLE]}"
    fi
    jot STOPPED "$1" "$2" "$took" "$T_ALL" "$T_POOL"

    if [ "$3" -eq 1 ]; then
        for i in $(seq $((POOL_MS / 500))); do
            count_threads
            [ "$T_ALL" -le "${IDLE_THREADS[CYCLE]}" ] && break
            watch_clock
            sleep 0.5
        done
        now
        took=$((NOW - t0))
        [ "$took" -gt "$POOL_LONGEST" ] && POOL_LONGEST=$took
        [ "$T_ALL" -le "${IDLE_THREADS[CYCLE]}" ] ||
            fail "cycle $1: thread count $T_ALL not back at its idle value ${IDLE_THREADS[CYCLE]} $((POOL_MS / 1000)) s after Disconnect"
        jot IDLE "$1" "$took" "$T_ALL"
    fi

    # Disconnected means quiet: no worker may come back and connect.
    now
    local quiet=$NOW
    pause 2
    local late
    late=$(simq connects "$quiet")
    [ "$late" -eq 0 ] || fail "cycle $1 session $2: $late connection(s) made while disconnected"
}

# ------------------------------------------------------------------ one session

# Connected from now until end-ms, with faults, clicks and watching.
session() { # cycle, session, end-ms
    local c=$1 s=$2 end=$3 i
    SESSIONS=$((SESSIONS + 1))
    connect "$c" "$s" || return 1
    [ "$WARM_UNTIL" -eq 0 ] && WARM_UNTIL=$((NOW + WARM_MS))
    # Devices due for a change get theirs a few seconds apart.
    for i in {0..7}; do
        if [ "${UNTIL[i]}" -le "$NOW" ]; then
            rand 1000 8000
            UNTIL[i]=$((NOW + R))
        fi
    done

    # "Reset Now" clicks, planned ahead so that faults keep away from them.
    local click_t=() click_s=() t sign busy
    rand 4000 8000
    t=$((NOW + R))
    while [ "$t" -lt $((end - GRACE_MS)) ]; do
        sign=$((RANDOM % 4))
        busy=0
        for i in $((sign * 2)) $((sign * 2 + 1)); do
            [ "${MODE[i]}" = closeafter ] && [ "${UNTIL[i]}" -gt $((t - 2000)) ] && busy=1
        done
        if [ "$busy" -eq 0 ]; then
            click_t+=("$t")
            click_s+=("$sign")
            protect "$sign" $((t - 2000)) $((t + GRACE_MS))
        fi
        rand 10000 22000
        t=$((t + R))
    done
    say "cycle $c session $s: connected until $(printf '%(%H:%M:%S)T' $((end / 1000))), ${#click_t[@]} Reset Now clicks planned"

    local next_watch=0 next_slow=0 ci=0
    reset_clock_watch
    while now && [ "$NOW" -lt "$end" ]; do
        if ! alive; then
            watch_process
            return 1
        fi
        # No fault changes just before Disconnect: a worker that connects at
        # that moment with a reset waiting would drop it (as designed).
        if [ "$NOW" -lt $((end - 6000)) ]; then
            for i in {0..7}; do
                [ "$NOW" -ge "${UNTIL[i]}" ] && next_fault "$i"
            done
        fi
        while [ "$ci" -lt ${#click_t[@]} ] && [ "$NOW" -ge "${click_t[ci]}" ]; do
            jot CLICK "$c" "${click_s[ci]}"
            click_at 265 $((47 + 104 * click_s[ci]))
            ci=$((ci + 1))
            now
        done
        if [ "$NOW" -ge "$next_watch" ]; then
            watch_clock
            if [ "$CONNECT_HASH" != "$HASH_CONNECTED" ]; then
                jot SELFDISC "$c" "$s"
                fail "cycle $c session $s: the monitor shows itself disconnected (Connect enabled) without a Disconnect"
                return 1
            fi
            next_watch=$((NOW + 2000))
        fi
        if [ "$NOW" -ge "$next_slow" ]; then
            watch_process
            watch_boxes
            next_slow=$((NOW + 5000))
        fi
        sleep 0.2
    done
}

# ------------------------------------------------------------------ one cycle

WARM_MS=60000

# A time at or after t whose second of the minute lies in [lo, hi], so that
# Disconnect/Connect keep away from the minute's start, where the shift
# starts fire.
align() { # t-ms, lo, hi
    local t=$1 sec=$((($1 / 1000) % 60))
    if [ "$sec" -lt "$2" ]; then
        t=$((t + ($2 - sec) * 1000))
    elif [ "$sec" -gt "$3" ]; then
        t=$((t + (60 - sec + $2) * 1000))
    fi
    echo "$t"
}

cycle() { # cycle number, connected minutes
    local c=$1 planned=$(($2 * 60000)) j i
    CYCLE=$c
    ANCHOR=$(((c * 3 + 5) % 8))
    PROT_SIGN=()
    PROT_FROM=()
    PROT_TO=()
    WARM_UNTIL=0
    WARM_MS=$((planned / 4))
    [ "$WARM_MS" -gt 60000 ] && WARM_MS=60000
    [ "$WARM_MS" -lt 15000 ] && WARM_MS=15000

    # A shift start in each of the next twelve minutes, signs in turn.
    now
    local minute=$((NOW / 60000 * 60000)) starts=()
    for j in $(seq 1 12); do
        local sign=$(((j - 1) % 4)) at=$((minute + j * 60000))
        starts[sign * 3 + (j - 1) / 4]=$(((at / 60000) % 1440))
        jot SCHED "$c" "$at" "$sign"
        protect "$sign" $((at - 2000)) $((at + GRACE_MS))
    done
    {
        for j in 0 1 2 3; do
            config_record "${DEVICES[j * 2]}" "${DEVICES[j * 2 + 1]}" \
                "${starts[j * 3]}" "${starts[j * 3 + 1]}" "${starts[j * 3 + 2]}"
        done
    } >"$WORK/config5.sbc"

    (cd "$WORK" && exec "$PILVO") >"$WORK/pilvo-$c.out" 2>&1 &
    PILVO_PID=$!
    note_pids
    jot CYCLE "$c" "$PILVO_PID"
    WIN=
    for i in $(seq 300); do
        WIN=$(xdotool search --onlyvisible --name '^Pilvo 1\.3$' 2>/dev/null | head -n 1)
        [ -n "$WIN" ] && break
        alive || break
        sleep 0.1
    done
    if [ -z "$WIN" ]; then
        fail "cycle $c: the window did not appear (see $WORK/pilvo-$c.out)"
        return 1
    fi
    # The caption the window manager shows (_NET_WM_NAME), nothing added.
    local caption
    caption=$(xdotool getwindowname "$WIN" 2>/dev/null)
    if [ "$caption" != "Pilvo 1.3" ]; then
        fail "cycle $c: the window's caption is \"$caption\", not \"Pilvo 1.3\""
    fi
    eval "$(xdotool getwindowgeometry --shell "$WIN" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=[0-9]+$')"
    if [ "$WIDTH" -lt 400 ] || [ "$HEIGHT" -lt 600 ]; then
        fail "cycle $c: the window is ${WIDTH}x${HEIGHT}, not the designed 411x616"
        return 1
    fi
    BOXES_SEEN=" "
    DEATH_SEEN=0
    GRAB_FAILED=0

    # The idle thread count: what is left when it stays the same for a while.
    local prev=-1
    for i in $(seq 20); do
        sleep 1
        count_threads
        [ "$T_ALL" -eq "$prev" ] && [ "$T_POOL" -eq 0 ] && break
        prev=$T_ALL
    done
    IDLE_THREADS[c]=$T_ALL
    MAX_THREADS[c]=$T_ALL
    sample_rss
    MEM_IDLE[c]=$RSS
    say "cycle $c: pid $PILVO_PID, window $WIN, $T_ALL threads and ${RSS} kB idle, shift starts $(hhmm $((minute + 60000)))-$(hhmm $((minute + 12 * 60000))), anchor device $ANCHOR"
    reset_clock_watch
    watch_clock

    # Connect away from the start of a minute.
    now
    local t
    t=$(align "$NOW" 3 54)
    pause $(((t - NOW + 999) / 1000))
    now
    local cycle_end=$((NOW + planned)) s=0 end final=0 last_disconnect=0
    # The last Disconnect keeps away from the minute's start as well.
    cycle_end=$(align "$cycle_end" 12 49)
    while [ "$final" -eq 0 ]; do
        s=$((s + 1))
        now
        rand 70 150
        end=$(align $((NOW + R * 1000)) 25 35)
        if [ "$end" -ge $((cycle_end - 45000)) ]; then
            end=$cycle_end
            final=1
        fi
        session "$c" "$s" "$end" || return 1
        if [ "$final" -eq 1 ]; then
            # Every device back, so that workers still trying get their
            # resets out before the Disconnect.
            all_normal
            pause 6
        else
            # The next session starts clean of connection-closing faults.
            for i in $(seq 0 7); do
                [ "${MODE[i]}" = closeafter ] && set_mode "$i" normal
            done
        fi
        now
        last_disconnect=$NOW
        disconnect "$c" "$s" "$final"
    done

    # Connect once more: resets still waiting for a worker that gave up go
    # out now. Then close while connected, which waits four ticks.
    now
    local since=$NOW
    connect "$c" $((s + 1)) || return 1
    for i in $(seq 150); do
        [ "$(simq devices "$since")" -eq 8 ] && break
        sleep 0.2
    done
    [ "$(simq devices "$since")" -eq 8 ] || fail "cycle $c: not all devices polled after the last Connect"
    # A new minute since the last Disconnect may have fired its shift start
    # in the first connected tick: its resets go out before the close.
    now
    if [ $((NOW / 60000)) -ne $((last_disconnect / 60000)) ]; then
        pause $((GRACE_MS / 1000))
    else
        pause 3
    fi
    watch_process
    say "cycle $c: closing the window while connected"
    jot CLOSE "$c"
    now
    local closed_at=$NOW
    "$X11H" close "$WIN" || fail "cycle $c: could not send the close request"
    for i in $(seq 300); do
        alive || break
        sleep 0.1
    done
    now
    local rc
    if alive; then
        fail "cycle $c: the program did not end within 30 s of the close request"
        stop_pid "$PILVO_PID" 30
        rc=timeout
    else
        wait "$PILVO_PID"
        rc=$?
    fi
    jot EXIT "$c" "$rc" $((NOW - closed_at))
    EXIT_CODES[c]=$rc
    PILVO_PID=
    note_pids
    [ "$rc" = 0 ] || fail "cycle $c: the program ended with exit status $rc (see $WORK/pilvo-$c.out)"
    [ $((NOW - closed_at)) -ge 2500 ] || fail "cycle $c: the program closed $((NOW - closed_at)) ms after the close request, not after the four-tick countdown"
    for i in $(seq 50); do
        [ "$(simq open)" -eq 0 ] && break
        sleep 0.2
    done
    [ "$(simq open)" -eq 0 ] || fail "cycle $c: connections open after the program ended"
}

# ------------------------------------------------------------------ the run

# All of it in functions: bash reads a script as it runs, and a function
# is read whole before it starts.
main() {
    say "soak of $SOAK_MINUTES min, cycles of up to $SOAK_CYCLE min, seed $SOAK_SEED, record in $WORK"
    start_watchdog
    start_xvfb || exit 1
    program_environment
    start_signsim || exit 1
    say "Xvfb on $DISPLAY, signsim pid $SIM_PID playing ${DEVICES[*]}"

    left=$SOAK_MINUTES
    c=0
    while [ "$left" -gt 0 ]; do
        c=$((c + 1))
        m=$SOAK_CYCLE
        [ "$m" -gt "$left" ] && m=$left
        if ! cycle "$c" "$m"; then
            stop_pid "$PILVO_PID" 30
            PILVO_PID=
            note_pids
            break
        fi
        left=$((left - m))
    done
    CYCLES=$c

    # signsim's last words are its poll totals.
    echo quit >&"$CTL" 2>/dev/null
    exec {CTL}>&-
    CTL=
    stop_pid "$SIM_PID" 50
    wait "$THIN_PID" 2>/dev/null
    SIM_PID=
    THIN_PID=
    note_pids
    if [ -s "$WORK/signsim.err" ]; then
        fail "signsim complained: $(head -c 300 "$WORK/signsim.err" | tr '\n' ';')"
    fi

    # The CSV log in epoch milliseconds: "MS SIGN-INDEX LINE".
    : >"$WORK/csv.ms"
    csv_form='^([1-4]),(.+),([0-9:]+),"[0-9]{2}:[0-9]{2}:[0-9]{2}","[0-9]{2}:[0-9]{2}:[0-9]{2}"$'
    if [ -f "$CSV" ]; then
        while IFS= read -r line || [ -n "$line" ]; do
            if [[ "$line" != *$'\r' ]]; then
                fail "log line not ended by CR LF: $line"
            fi
            line=${line%$'\r'}
            if [[ ! "$line" =~ $csv_form ]]; then
                fail "log line of an unexpected form: $line"
                continue
            fi
            secs=$(date -d "${BASH_REMATCH[2]} ${BASH_REMATCH[3]}" +%s 2>/dev/null)
            if [ -z "$secs" ]; then
                fail "log line with a date that does not read: $line"
                continue
            fi
            echo "$((secs * 1000)) $((BASH_REMATCH[1] - 1)) $line" >>"$WORK/csv.ms"
        done <"$CSV"
    fi

    report
}

# ------------------------------------------------------------------ the report

report() {
    echo
    echo "== Soak summary (seed $SOAK_SEED)"
    awk -v grace="$GRACE_MS" -f "$HERE/time.awk" -f "$HERE/check.awk" \
        "$JOURNAL" "$SIMLOG" "$WORK/csv.ms" >"$WORK/check.out"
    check_rc=$?
    grep -v '^FAIL ' "$WORK/check.out"
    while IFS= read -r line; do
        fail "${line#FAIL }"
    done < <(grep '^FAIL ' "$WORK/check.out")
    [ "$check_rc" -le 1 ] || fail "the record check itself failed (status $check_rc)"

    printf '%-34s %s\n' "Run" "$SOAK_MINUTES min, $CYCLES program run(s), $SESSIONS session(s), $DISCONNECTS Disconnect(s)"
    printf '%-34s %s\n' "Clock panel" "$GRABS grabs, $CLOCK_CHANGES changes, longest still $((CLOCK_LONGEST / 1000)).$(((CLOCK_LONGEST % 1000) / 100)) s"
    for k in $(seq 1 "$CYCLES"); do
        line="idle ${MEM_IDLE[k]:-?} kB, after warm-up start ${MEM_START[k]:-?} max ${MEM_MAX[k]:-?} end ${MEM_END[k]:-?} kB"
        printf '%-34s %s\n' "Memory (VmRSS), run $k" "$line"
        if [ -n "${MEM_START[k]:-}" ] && [ -n "${MEM_MAX[k]:-}" ]; then
            growth=$((MEM_MAX[k] - MEM_START[k]))
            if [ "$growth" -gt "$MEM_BOUND_KB" ]; then
                if [ "$SOAK_SANITIZED" -eq 1 ]; then
                    echo "  (grew $growth kB; not judged under the sanitizers)"
                else
                    fail "run $k: resident memory grew $growth kB after warm-up (bound $MEM_BOUND_KB kB)"
                fi
            fi
        elif [ "$k" -le "$CYCLES" ] && [ -n "${EXIT_CODES[k]:-}" ]; then
            fail "run $k: no memory samples after warm-up"
        fi
        printf '%-34s %s\n' "Threads, run $k" "idle ${IDLE_THREADS[k]:-?}, at most ${MAX_THREADS[k]:-?}; exit status ${EXIT_CODES[k]:-none}"
    done
    printf '%-34s %s\n' "After Disconnect" "connections and workers gone within $((STOP_LONGEST / 1000)).$(((STOP_LONGEST % 1000) / 100)) s, pooled threads within $((POOL_LONGEST / 1000)) s"

    echo
    if [ ${#FAILS[@]} -eq 0 ]; then
        echo "soak: PASS"
        exit 0
    fi
    echo "soak: FAILED, ${#FAILS[@]} check(s):"
    for f in "${FAILS[@]}"; do
        echo "  - $f"
    done
    for k in $(seq 1 "$CYCLES"); do
        if [ -s "$WORK/pilvo-$k.out" ] && [ "$(grep -vc 'XDG_RUNTIME_DIR' "$WORK/pilvo-$k.out")" -gt 0 ]; then
            echo "-- output of run $k:"
            tail -n 20 "$WORK/pilvo-$k.out"
        fi
    done
    exit 1
}

main
exit $?
