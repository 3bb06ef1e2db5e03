# Shared by the scripts: install what the build needs, configure and build
# into build/ (the default preset), and set up the demo floor.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
# The simulator, by the one name the scripts know it by.
SIGNSIM="$BUILD/pilvo-signsim"
# Jobs for the builds and the tests; PILVO_JOBS caps them on a shared machine.
JOBS="${PILVO_JOBS:-$(nproc)}"
# xvfb, libx11-dev and libxtst-dev serve the soak that drives the real window;
# clang-format the format check; desktop-file-utils, appstream and groff-base
# the validators of the package's data files; dpkg-dev, file and lintian the
# Debian package that the suite builds and tries; libmosquitto-dev the plant
# link's MQTT client, mosquitto, mosquitto-clients and openssl the broker,
# subscriber and certificates its suites start, chromium the browser the
# plant page is tried in.
PACKAGES=(cmake ninja-build g++ qt6-base-dev fonts-dejavu-core xvfb libx11-dev libxtst-dev
          clang-format desktop-file-utils appstream groff-base dpkg-dev file lintian
          libmosquitto-dev mosquitto mosquitto-clients openssl chromium)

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

# The presets of CMakePresets.json are read from the current folder.
in_root() {
    (cd "$ROOT" && "$@")
}

# Configures with a preset, quiet unless it fails; further arguments go to
# cmake.
configure_preset() {
    local out
    out=$(in_root cmake --preset "$@" 2>&1) || { echo "$out" >&2; return 1; }
}

# Builds everything into build/, or the targets named.
build() {
    configure_preset default
    in_root cmake --build --preset default -j "$JOBS" ${1:+--target "$@"}
}

# Starts the simulator with the given device specs in the background; sets
# SIGNSIM_PID and fills the array DEVICES with the ADDR:PORT it listens on.
start_signsim() {
    local log="$1"
    shift
    local args=()
    for d in "$@"; do args+=(--device "$d"); done
    "$SIGNSIM" "${args[@]}" </dev/null >"$log" 2>&1 &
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
# DEVICES; the Downtime ones count only during made-up stops), a config5.sbc pointing the four signs at them with shift starts
# for signs 1 and 2 two and three minutes ahead (START1, START2 as HH:MM),
# and the demo's own window settings with the CSV log preselected
# (XDG_CONFIG_HOME). Four more arguments name the signs, Press, Welding,
# Paint and Assembly unless given. DEMO_STOPS1 is the seed of sign 1's
# made-up stops (2 unless set: from 82 s after the start to 186 s).
prepare_demo() {
    local DEMO="$1"
    shift
    local names=("$@")
    [ ${#names[@]} -eq 4 ] || names=(Press Welding Paint Assembly)
    mkdir -p "$DEMO/settings"
    # The Downtime devices count only during made-up stops, each sign's own,
    # so that the demo shows lines running and going down.
    start_signsim "$DEMO/signsim.log" $(for i in $(seq 8); do
        if ((i % 2)); then
            echo "127.0.0.1:0,start=$((i * 3600 + i * 61))"
        else
            echo "127.0.0.1:0,start=$((i * 60)),stops=$( ((i == 2)) && echo "${DEMO_STOPS1:-2}" || echo "$i")"
        fi
    done)

    START1=$(date -d '+2 min' +%H:%M)
    START2=$(date -d '+3 min' +%H:%M)
    # The demo keeps its own window state and CSV name, away from the user's.
    "$BUILD/demofloor" --folder "$DEMO" \
        --sign "${DEVICES[0]},${DEVICES[1]},$START1" --sign "${DEVICES[2]},${DEVICES[3]},$START2" \
        --sign "${DEVICES[4]},${DEVICES[5]}" --sign "${DEVICES[6]},${DEVICES[7]}" \
        --name "${names[0]}" --name "${names[1]}" --name "${names[2]}" --name "${names[3]}" \
        --settings "$DEMO/settings" --log "$DEMO/shifts.csv" --history-days 14 --reasons --stops-days 7
    export XDG_CONFIG_HOME="$DEMO/settings"
}
