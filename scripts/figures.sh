#!/usr/bin/env bash
# Figures of the real programs, run on demand (not in CI), about 10 minutes: Stendo under
# an X server of its own, driven by xdotool key events, against benchsim on
# pseudo-terminals in real time. Prints the frame schedule and CPU share of device
# tests, the start-up time to the shown window, and the resident memory of Stendo,
# Calwrite and Calcheck. With strace present (FIGURES_STRACE=0 skips it) one more device
# test shows the frame schedule's own wake-ups. Everything runs below build/figures-run/.
set -euo pipefail
began=$SECONDS
command -v python3 >/dev/null || { echo "figures: python3 is needed for the figures"; exit 1; }
source "$(dirname "$0")/lib.sh"
configure build
cmake --build build

tests=3
starts=5
run=$PWD/build/figures-run
rm -rf "$run"
mkdir -p "$run"/{program,home,config/Trivelt,com,runtime,data/Trivelt/ЛУКАР,logs}
mkdir -p "$run"/cal/{home,config,data,work}
chmod 700 "$run/runtime"
cp build/bin/Stendo "$run/program/Stendo"
: >"$run/program/stendo"
data="$run/data/Trivelt/ЛУКАР"
# The simulated bench's calibration, tester number 17 (as scripts/run.sh).
build/bin/benchsim --port 1 --write-calibration "$data/STENDO.INI"
# A self-test passed today: no start-up self-test. The station compares the short
# date of its locale, so the same locale gives the date here. Written again before
# each start, so that a run that crosses midnight starts no self-test either.
selftest_today() {
    today=$(LC_ALL=ru_RU.UTF-8 date +"$(LC_ALL=ru_RU.UTF-8 locale d_fmt)")
    printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Trivelt\\ЛУКАР\\System]\r\n"LastSelfTest"="%s"\r\n' \
        "$today" >"$run/config/Trivelt/registry.reg"
}

groups=()
helper_pid=""
# The helper runs in the background so that a signal to this script is handled at once.
helper() {
    python3 scripts/figures_stats.py "$@" &
    helper_pid=$!
    local status=0
    wait "$helper_pid" || status=$?
    helper_pid=""
    return "$status"
}
cleanup() {
    if [ -n "$helper_pid" ]; then
        kill -TERM "$helper_pid" 2>/dev/null || true
        wait "$helper_pid" 2>/dev/null || true
    fi
    # The helper writes the process group of the station it runs while it runs.
    if [ -f "$run/stendo.pgid" ]; then kill -KILL -- "-$(cat "$run/stendo.pgid")" 2>/dev/null || true; fi
    for pgid in "${groups[@]}"; do kill -TERM -- "-$pgid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM
fail() {
    echo "figures: $*" >&2
    exit 1
}
wait_for_file() {  # file, tenths of a second
    for _ in $(seq "$2"); do [ -s "$1" ] && return 0; sleep 0.1; done
    return 1
}

# Xvfb and benchsim each lead a process group of their own (setsid execs in place here).
exec {display_fd}>"$run/display"
setsid Xvfb -displayfd "$display_fd" -screen 0 1280x1024x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
groups+=($!)
exec {display_fd}>&-
wait_for_file "$run/display" 100 || fail "Xvfb did not start in 10 s: $(cat "$run/xvfb.log")"
DISPLAY=":$(tr -d '[:space:]' <"$run/display")"
export DISPLAY
unset WAYLAND_DISPLAY

setsid build/bin/benchsim --com-dir "$run/com" --port 1 --always-ready 2>"$run/benchsim.log" &
groups+=($!)
for _ in $(seq 100); do [ -e "$run/com/COM1" ] && break; sleep 0.1; done
[ -e "$run/com/COM1" ] || fail "benchsim did not start in 10 s: $(cat "$run/benchsim.log")"

station=(env QT_QPA_PLATFORM=xcb TRIVELT_COM_DIR="$run/com" HOME="$run/home"
    XDG_CONFIG_HOME="$run/config" XDG_DATA_HOME="$run/data" XDG_RUNTIME_DIR="$run/runtime"
    LC_ALL=ru_RU.UTF-8 "$run/program/Stendo")
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# key=value lines of the helper into the array "fig".
declare -A fig
collect() {  # prefix, file
    local key value
    while IFS='=' read -r key value; do fig[$1$key]=$value; done <"$2"
}

echo "figures: $starts starts of Stendo on $DISPLAY (console on COM1 behind seven absent ports)"
for i in $(seq "$starts"); do
    selftest_today
    helper startup --pgid-file "$run/stendo.pgid" --output "$run/stendo-start.log" \
        -- "${station[@]}" >"$run/start$i.out" || fail "start $i of Stendo failed (see above)"
    collect "start$i." "$run/start$i.out"
done
[ -e "$data/Log.txt" ] && fail "a self-test ran at start-up: LastSelfTest=$today was not taken"

echo "figures: $tests device tests in real time, each about 2.5 minutes"
selftest_today
helper device-tests --tests "$tests" --data "$data" --out-dir "$run/logs" \
    --pgid-file "$run/stendo.pgid" --output "$run/stendo.log" -- "${station[@]}" \
    >"$run/device.out" || fail "the device tests failed (see above; station output: $run/stendo.log)"
collect "" "$run/device.out"
logs=()
for i in $(seq "$tests"); do logs+=("$run/logs/Log$i.txt"); done
helper frames "${logs[@]}" >"$run/frames.out" || fail "frame figures failed"
collect "" "$run/frames.out"

# The log stamps a frame after the status read that follows its deadline, so their
# jitter holds that read's round trip; strace shows the deadlines and wake-ups themselves.
traced=0
if [ "${FIGURES_STRACE:-1}" != 0 ] && command -v strace >/dev/null; then
    echo "figures: one more device test under strace (the schedule's own wake-ups)"
    mkdir -p "$run/strace"
    rm -f "$data/Log.txt"
    selftest_today
    helper device-tests --tests 1 --data "$data" --out-dir "$run/strace" \
        --pgid-file "$run/stendo.pgid" --output "$run/stendo-strace.log" \
        -- strace -f --seccomp-bpf -e trace=clock_nanosleep -e signal=none -ttt -T \
        -o "$run/strace/strace.txt" "${station[@]}" >"$run/strace/device.out" ||
        fail "the device test under strace failed (see above)"
    helper wakeups "$run/strace/strace.txt" >"$run/strace/wakeups.out" ||
        fail "wake-up figures failed"
    collect "wake." "$run/strace/wakeups.out"
    traced=1
fi

echo "figures: Calwrite and Calcheck"
console=(env TRIVELT_COM_DIR="$run/com" HOME="$run/cal/home" XDG_CONFIG_HOME="$run/cal/config"
    XDG_DATA_HOME="$run/cal/data" LC_ALL=ru_RU.UTF-8)
# Tester number, control unit's step, then 12 M, 250 K and 5 K, base and minimal.
helper console-peak --answers "17|0,2|12480|5590|600|275,7|10,994|5,423" \
    --last-prompt " Введите измеренное значение в кОм" --prompt-count 6 --cwd "$run/cal/work" \
    --output "$run/cal/calwrite.err" -- "${console[@]}" "$PWD/build/bin/Calwrite" \
    >"$run/calwrite.out" || fail "Calwrite failed"
collect "calwrite." "$run/calwrite.out"
# The six measured values, then Enter to leave.
helper console-peak --answers "12480|5590|600|275,7|10,994|5,423|" \
    --last-prompt "Нажмите <Enter> для выхода" --prompt-count 1 --cwd "$run/cal/work" \
    --output "$run/cal/calcheck.err" -- "${console[@]}" "$PWD/build/bin/Calcheck" \
    >"$run/calcheck.out" || fail "Calcheck failed"
collect "calcheck." "$run/calcheck.out"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# --- the block ---
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
startup=()
for i in $(seq "$starts"); do startup+=("${fig[start$i.startup_ms]}"); done
start_median=$(printf '%s\n' "${startup[@]}" | sort -n |
    awk '{ v[NR] = $1 } END { printf "%.0f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
altz=0
for i in $(seq "$starts"); do altz=$((altz + ${fig[start$i.ended_by_altz]})); done

echo
echo "Figures (scripts/figures.sh, $(date +%F), $(nproc) CPUs, load average $load_before before, $load_after after):"
echo "- Frame schedule of a device test against benchsim --always-ready, from the frame lines of"
echo "  \"Log.txt\" (1 ms stamps, taken after the status read that follows each frame's deadline;"
echo "  aims: drift under 5 ms, p99 within 2 ms of 249 ms):"
for i in $(seq "$tests"); do
    echo "  test $i: ${fig[frames${i}_n]} frames in ${fig[frames${i}_span_s]} s, interval median" \
        "${fig[frames${i}_median]} ms, p1 ${fig[frames${i}_p1]} ms, p99 ${fig[frames${i}_p99]} ms," \
        "max |dev| ${fig[frames${i}_maxdev]} ms (${fig[frames${i}_within2]} % within 2 ms)," \
        "drift ${fig[frames${i}_drift]} ms"
done
if [ "$traced" = 1 ]; then
    echo "  the schedule's wake-ups (strace, 1 us, separate test): ${fig[wake.n]} frames, interval" \
        "median ${fig[wake.median]} ms, p1 ${fig[wake.p1]} ms, p99 ${fig[wake.p99]} ms, max |dev|" \
        "${fig[wake.maxdev]} ms (${fig[wake.within2]} % within 2 ms), drift ${fig[wake.drift]} ms"
else
    echo "  the schedule's wake-ups: not measured (strace missing or FIGURES_STRACE=0)"
fi
cpu_line=""
for i in $(seq "$tests"); do
    share=$(awk -v c="${fig[test${i}_cpu_s]}" -v w="${fig[test${i}_wall_s]}" \
        'BEGIN { printf "%.2f", 100 * c / w }')
    cpu_line+="${cpu_line:+; }test $i ${fig[test${i}_cpu_s]} s in ${fig[test${i}_wall_s]} s = $share %"
done
echo "- CPU of Stendo over a device test (utime+stime, Enter in the number dialog to the filed"
echo "  protocol; aim under 2 % of one core): $cpu_line"
echo "- Start-up of Stendo to its mapped window, console on COM1 after COM8..COM2 absent, no"
echo "  self-test: median $start_median ms of $starts starts (${startup[*]} ms)"
rss_line=""
for i in $(seq "$tests"); do rss_line+="${rss_line:+ / }$(mib "${fig[test${i}_rss_kb]}")"; done
echo "- Resident memory (aims: Stendo under 100 MB, Calwrite and Calcheck under 10 MB): Stendo"
echo "  peak VmHWM $(mib "${fig[hwm_kb]}") over $tests device tests; VmRSS after each: $rss_line;"
echo "  Calwrite peak $(mib "${fig[calwrite.hwm_kb]}"), Calcheck peak $(mib "${fig[calcheck.hwm_kb]}")"
verdicts=""
for i in $(seq "$tests"); do verdicts+="${verdicts:+, }${fig[test${i}_verdict]}"; done
echo "Verdicts: $verdicts. Alt+Z ended the station $((altz + fig[ended_by_altz]))" \
    "of $((starts + 1)) times. Run took $(((SECONDS - began) / 60)) min $(((SECONDS - began) % 60)) s."
