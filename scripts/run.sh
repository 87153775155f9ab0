#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs the station against the
# simulated bench: benchsim serves a console with a good unit on COM1, and a copy of
# Stendo runs in stand-alone mode from build/run-station/ with HOME and XDG folders
# of its own, so the user's own calibration and registry are never touched.
# With a display the window opens: the start-up self-test runs, Enter tests the
# unit, Alt+Z ends the station. Without a display the station runs under xvfb-run
# until its start-up self-test is filed, and the script prints the protocol's path
# and verdict.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
configure build
cmake --build build

run=$PWD/build/run-station
rm -rf "$run"
mkdir -p "$run"/{program,home,config,com,runtime,data/Trivelt/ЛУКАР}
chmod 700 "$run/runtime"
cp build/bin/Stendo "$run/program/Stendo"
: >"$run/program/stendo"
# The calibration of the simulated bench: its six reference resistors in kilo-ohms,
# the control unit's step and tester number 17.
build/bin/benchsim --port 1 --write-calibration "$run/data/Trivelt/ЛУКАР/STENDO.INI"

pids=()
cleanup() {
    # Each helper runs in a process group of its own: xvfb-run's X server and the
    # station end with it.
    for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

setsid build/bin/benchsim --com-dir "$run/com" --port 1 2>"$run/benchsim.log" &
pids+=($!)
for _ in $(seq 100); do [ -e "$run/com/COM1" ] && break; sleep 0.1; done
[ -e "$run/com/COM1" ] || { echo "run: benchsim did not start:"; cat "$run/benchsim.log"; exit 1; }

station_env=(env TRIVELT_COM_DIR="$run/com" HOME="$run/home" XDG_CONFIG_HOME="$run/config"
    XDG_DATA_HOME="$run/data" XDG_RUNTIME_DIR="$run/runtime")
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    "${station_env[@]}" "$run/program/Stendo"
    exit 0
fi

echo "run: no display; the station runs under xvfb-run until its start-up self-test is filed (about 2.5 minutes)"
setsid "${station_env[@]}" xvfb-run -a "$run/program/Stendo" >"$run/stendo.log" 2>&1 &
pids+=($!)
protocols="$run/data/Trivelt/ЛУКАР/Протоколы испытаний"
protocol=""
for _ in $(seq 600); do
    protocol=$(find "$protocols" -name '*.pcl' 2>/dev/null | head -n 1 || true)
    [ -n "$protocol" ] && break
    sleep 1
done
if [ -z "$protocol" ]; then
    echo "run: no self-test protocol was filed; the station's output:"
    cat "$run/stendo.log"
    exit 1
fi
sleep 1
echo "run: start-up self-test protocol: $protocol"
echo "run: $(iconv -f CP1251 -t UTF-8 "$protocol" | tr -d '\r' | grep '^Заключение')"
