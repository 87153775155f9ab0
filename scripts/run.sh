#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs the station against the
# simulated bench: benchsim serves a console with a good unit on COM1, and a copy of
# Stendo runs in stand-alone mode from build/run-station/ with HOME and XDG folders
# of its own, so the user's own calibration and registry are never touched. Both run
# under ru_RU.UTF-8, the regional settings of a Russian station. The registry, the
# protocols and the other files of earlier runs stay in build/run-station/.
# With a display the window opens: the start-up self-test runs, Enter tests the
# unit, Alt+Z ends the station. Without a display the station runs on an X server
# of its own until a self-test is filed (the start-up self-test, or one started with
# F10 when a self-test passed today already), and the script prints the protocol's
# path and verdict.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
configure build
cmake --build build

run=$PWD/build/run-station
data="$run/data/Trivelt/ЛУКАР"
registry="$run/config/Trivelt/registry.reg"
if [ -d "$run" ]; then
    echo "run: keeping the registry, protocols and workbooks of earlier runs in $run" \
        "(remove that folder for a fresh start)"
fi
mkdir -p "$run"/{program,home,config,com,runtime} "$data"
chmod 700 "$run/runtime"
# -f: a program file still running elsewhere is replaced, not written into.
cp -f build/bin/Stendo "$run/program/Stendo"
: >"$run/program/stendo"
# The calibration of the simulated bench, written anew at every start: its six
# reference resistors in kilo-ohms, the control unit's step and tester number 17.
build/bin/benchsim --port 1 --write-calibration "$data/STENDO.INI"

locale_env=(LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8)
pids=()
cleanup() {
    # Each helper runs in a process group of its own, the station before its X server.
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -TERM -- "-${pids[i]}" 2>/dev/null || kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
}
trap cleanup EXIT

setsid env "${locale_env[@]}" build/bin/benchsim --com-dir "$run/com" --port 1 \
    >"$run/benchsim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "$run/com/COM1" ] && break; sleep 0.1; done
[ -e "$run/com/COM1" ] || { echo "run: benchsim did not start:"; cat "$run/benchsim.log"; exit 1; }

station_env=(env "${locale_env[@]}" TRIVELT_COM_DIR="$run/com" HOME="$run/home"
    XDG_CONFIG_HOME="$run/config" XDG_DATA_HOME="$run/data" XDG_RUNTIME_DIR="$run/runtime")
echo "run: protocols go to $data/Протоколы испытаний"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    "${station_env[@]}" "$run/program/Stendo"
    exit 0
fi

# A self-test passed today (the station compares its locale's short date) means no
# start-up self-test.
today=$(LC_ALL=ru_RU.UTF-8 date +"$(LC_ALL=ru_RU.UTF-8 locale d_fmt)")
passed_today=0
grep -qF "\"LastSelfTest\"=\"$today\"" "$registry" 2>/dev/null && passed_today=1

exec {display_fd}>"$run/display"
setsid Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
pids+=($!)
exec {display_fd}>&-
for _ in $(seq 100); do [ -s "$run/display" ] && break; sleep 0.1; done
[ -s "$run/display" ] || { echo "run: Xvfb did not start:"; cat "$run/xvfb.log"; exit 1; }
display=":$(tr -d '[:space:]' <"$run/display")"

if [ "$passed_today" = 1 ]; then
    echo "run: no display; a self-test passed today already (the registry's LastSelfTest is" \
        "$today), so there is no start-up self-test: F10 starts one; it is filed in about 2.5 minutes"
else
    echo "run: no display; the station runs on an X server of its own until its start-up" \
        "self-test is filed (about 2.5 minutes)"
fi
: >"$run/started"
setsid "${station_env[@]}" DISPLAY="$display" QT_QPA_PLATFORM=xcb "$run/program/Stendo" \
    >"$run/stendo.log" 2>&1 &
pids+=($!)

if [ "$passed_today" = 1 ]; then
    pressed=0
    for _ in $(seq 300); do
        window=$(DISPLAY="$display" xdotool search --onlyvisible --name '^ЛУКАР версия' 2>/dev/null |
            head -n 1 || true)
        if [ -n "$window" ] && DISPLAY="$display" xdotool windowfocus --sync "$window" key F10 2>/dev/null; then
            pressed=1
            break
        fi
        sleep 0.1
    done
    [ "$pressed" = 1 ] || { echo "run: the station's window did not show; its output:"; cat "$run/stendo.log"; exit 1; }
fi

protocols="$data/Протоколы испытаний"
protocol=""
for _ in $(seq 600); do
    protocol=$(find "$protocols" -name '*.pcl' -newer "$run/started" 2>/dev/null | head -n 1 || true)
    [ -n "$protocol" ] && break
    sleep 1
done
if [ -z "$protocol" ]; then
    echo "run: no self-test protocol was filed; the station's output:"
    cat "$run/stendo.log"
    exit 1
fi
sleep 1
echo "run: self-test protocol: $protocol"
echo "run: $(iconv -f CP1251 -t UTF-8 "$protocol" | tr -d '\r' | grep '^Заключение')"
