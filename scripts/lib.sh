# Shared by scripts/run and scripts/test: install what the build needs, then
# configure and build into build/.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
BUILD_ASAN="$ROOT/build-asan"
# xvfb, xdotool and libx11-dev serve the soak test that drives the real window.
PACKAGES=(cmake ninja-build g++ qt6-base-dev fonts-dejavu-core xvfb xdotool libx11-dev)

ensure_packages() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

configure() {
    if [ ! -f "$BUILD/CMakeCache.txt" ]; then
        cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    fi
}

# Builds everything, or the targets named.
build() {
    configure
    cmake --build "$BUILD" -j "$(nproc)" ${1:+--target "$@"}
}

build_sanitized() {
    if [ ! -f "$BUILD_ASAN/CMakeCache.txt" ]; then
        cmake -S "$ROOT" -B "$BUILD_ASAN" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPILVO_SANITIZE=ON
    fi
    cmake --build "$BUILD_ASAN" -j "$(nproc)"
}

# One 68-byte record of config5.sbc to stdout: two addresses, three start
# times in minutes (1440 for none), little-endian.
config_record() {
    local addr
    for addr in "$1" "$2"; do
        local n=${#addr}
        printf "\\$(printf '%03o' "$n")%s" "$addr"
        head -c $((30 - n)) /dev/zero
    done
    local m
    for m in "$3" "$4" "$5"; do
        printf "\\$(printf '%03o' $((m & 255)))\\$(printf '%03o' $((m >> 8)))"
    done
}

# Starts signsim with the given device specs in the background; sets
# SIGNSIM_PID and fills the array DEVICES with the ADDR:PORT it listens on.
start_signsim() {
    local log="$1"
    shift
    local args=()
    for d in "$@"; do args+=(--device "$d"); done
    "$BUILD/pilvo-signsim" "${args[@]}" </dev/null >"$log" 2>&1 &
    SIGNSIM_PID=$!
    local i
    for i in $(seq 100); do
        grep -q '^ready' "$log" && break
        kill -0 "$SIGNSIM_PID" 2>/dev/null || { cat "$log" >&2; return 1; }
        sleep 0.1
    done
    grep -q '^ready' "$log" || { echo "signsim did not start" >&2; return 1; }
    mapfile -t DEVICES < <(awk '$1 == "listening" { print $2 }' "$log")
}

# A demo floor in folder $1: signsim playing eight devices (SIGNSIM_PID,
# DEVICES), a config5.sbc pointing the four signs at them with shift starts
# for signs 1 and 2 two and three minutes ahead (START1, START2), and the
# demo's own window settings with the CSV log preselected (XDG_CONFIG_HOME).
prepare_demo() {
    local DEMO="$1"
    mkdir -p "$DEMO/settings"
    start_signsim "$DEMO/signsim.log" $(for i in $(seq 8); do echo "127.0.0.1:0,start=$((i * 3600 + i * 61))"; done)

    # Shift starts two and three minutes from now for the first two signs.
    local now=$((10#$(date +%H) * 60 + 10#$(date +%M)))
    START1=$(((now + 2) % 1440))
    START2=$(((now + 3) % 1440))
    {
        config_record "${DEVICES[0]}" "${DEVICES[1]}" "$START1" 1440 1440
        config_record "${DEVICES[2]}" "${DEVICES[3]}" "$START2" 1440 1440
        config_record "${DEVICES[4]}" "${DEVICES[5]}" 1440 1440 1440
        config_record "${DEVICES[6]}" "${DEVICES[7]}" 1440 1440 1440
    } >"$DEMO/config5.sbc"

    # The demo keeps its own window state and CSV name, away from the user's.
    export XDG_CONFIG_HOME="$DEMO/settings"
    if [ ! -f "$XDG_CONFIG_HOME/Pilvo.conf" ]; then
        printf '[MainForm]\nJvFilenameEdit1_FileName=%s\n' "$DEMO/shifts.csv" >"$XDG_CONFIG_HOME/Pilvo.conf"
    fi
}
