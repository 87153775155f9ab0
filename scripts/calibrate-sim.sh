#!/usr/bin/env bash
# Calibrates the simulated bench by hand: benchsim serves a console on COM3, then
# Calwrite asks for the values and writes "STENDO.INI", and Calcheck asks for them
# again and writes its report "STENDO.IZM". Everything happens below
# build/calibrate-sim/: copies of both programs in stand-alone mode, HOME and XDG
# folders of their own (the user's own calibration and registry are never touched),
# and the working folder that receives "STENDO.IZM". benchsim is stopped at the end.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
configure build
cmake --build build

run=$PWD/build/calibrate-sim
data="$run/data/Trivelt/ЛУКАР"
mkdir -p "$run"/{program,home,config,com,work} "$data"
cp -f build/bin/Calwrite build/bin/Calcheck "$run/program/"
: >"$run/program/stendo"

pid=""
cleanup() {
    if [ -n "$pid" ]; then
        kill -TERM -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT

locale_env=(LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8)
setsid env "${locale_env[@]}" build/bin/benchsim --com-dir "$run/com" --port 3 \
    >"$run/benchsim.log" 2>&1 &
pid=$!
for _ in $(seq 100); do [ -e "$run/com/COM3" ] && break; sleep 0.1; done
[ -e "$run/com/COM3" ] || { echo "calibrate: benchsim did not start:"; cat "$run/benchsim.log"; exit 1; }

program_env=(env "${locale_env[@]}" TRIVELT_COM_DIR="$run/com" HOME="$run/home"
    XDG_CONFIG_HOME="$run/config" XDG_DATA_HOME="$run/data")
cd "$run/work"

echo "calibrate: the simulated console answers on COM3. Calwrite asks, in this order:"
echo "  the tester's number: any whole number, say 17"
echo "  the control unit's step: 0,2"
echo "  12 M base and minimal resistor: 12480, then 5590"
echo "  250 K base and minimal resistor: 600, then 275,7"
echo "  5 K base and minimal resistor: 10,994, then 5,423"
echo "(\",\" and \".\" both serve as the decimal separator.)"
"${program_env[@]}" "$run/program/Calwrite"
echo
echo "calibrate: $data/STENDO.INI (Windows-1251):"
iconv -f CP1251 -t UTF-8 "$data/STENDO.INI" | tr -d '\r'
echo
echo "calibrate: Calcheck asks for the same six values in the same order (12480, 5590,"
echo "  600, 275,7, 10,994, 5,423; type others to see differences), then Enter to end."
"${program_env[@]}" "$run/program/Calcheck"
echo
echo "calibrate: its report $run/work/STENDO.IZM (code page 866):"
iconv -f CP866 -t UTF-8 "$run/work/STENDO.IZM" | tr -d '\r'
