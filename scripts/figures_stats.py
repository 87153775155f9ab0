#!/usr/bin/env python3
"""Helper of scripts/figures.sh: drives Stendo under an X server of its own with real
key events (xdotool), samples /proc, and works the figures out.

Subcommands print "key=value" lines for the shell script; errors end with exit code 1
and one line on standard error."""
import argparse
import ctypes
import ctypes.util
import glob
import os
import re
import select
import signal
import statistics
import subprocess
import sys
import threading
import time

FRAME_MS = 249
CLK_TCK = os.sysconf("SC_CLK_TCK")


class Failure(Exception):
    pass


# --- /proc ---

def proc_cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    # The command name may hold blanks; the fields after its ")" are fixed.
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def proc_state(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    return text[text.rindex(")") + 2]


def alive(pid):
    state = proc_state(pid)
    return state is not None and state not in "ZX"


def proc_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise Failure(f"no {field} in /proc/{pid}/status")


# --- X11 through the system's libX11, so that a window's mapping is seen at once ---

class XEvent(ctypes.Structure):
    _fields_ = [("pad", ctypes.c_long * 24)]


class X11:
    MAP_NOTIFY = 19
    SUBSTRUCTURE_NOTIFY_MASK = 1 << 19

    def __init__(self, display):
        name = ctypes.util.find_library("X11") or "libX11.so.6"
        self.lib = x = ctypes.CDLL(name)
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
            ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        x.XFree.argtypes = [ctypes.c_void_p]
        # A window that is gone before we look at it must not end this process.
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        self._handler = handler_type(lambda d, e: 0)
        x.XSetErrorHandler.argtypes = [handler_type]
        x.XSetErrorHandler(self._handler)
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise Failure(f"cannot open X display {display}")
        self.root = x.XDefaultRootWindow(self.dpy)
        self.net_wm_name = x.XInternAtom(self.dpy, b"_NET_WM_NAME", 0)
        x.XSelectInput(self.dpy, self.root, self.SUBSTRUCTURE_NOTIFY_MASK)
        x.XSync(self.dpy, 0)

    def name(self, window):
        x = self.lib
        actual = ctypes.c_ulong()
        fmt = ctypes.c_int()
        count = ctypes.c_ulong()
        after = ctypes.c_ulong()
        data = ctypes.c_void_p()
        if x.XGetWindowProperty(self.dpy, window, self.net_wm_name, 0, 1024, 0, 0,
                                ctypes.byref(actual), ctypes.byref(fmt), ctypes.byref(count),
                                ctypes.byref(after), ctypes.byref(data)) != 0 or not data:
            return ""
        text = ctypes.string_at(data, count.value).decode("utf-8", "replace")
        x.XFree(data)
        return text

    def mapped_windows(self, timeout):
        """(monotonic time, window) of every top-level window mapped until timeout."""
        deadline = time.monotonic() + timeout
        event = XEvent()
        fd = self.lib.XConnectionNumber(self.dpy)
        while True:
            while self.lib.XPending(self.dpy):
                self.lib.XNextEvent(self.dpy, ctypes.byref(event))
                now = time.monotonic()
                raw = ctypes.string_at(ctypes.addressof(event), 48)
                if int.from_bytes(raw[0:4], "little") == self.MAP_NOTIFY:
                    yield now, int.from_bytes(raw[40:48], "little")
            left = deadline - time.monotonic()
            if left <= 0:
                return
            select.select([fd], [], [], min(left, 0.5))
            yield None, None  # lets the caller look at its child


# --- keys ---

def xdotool(*args, timeout=15):
    try:
        return subprocess.run(["xdotool", *args], capture_output=True, text=True,
                              timeout=timeout).stdout.split()
    except subprocess.TimeoutExpired:
        raise Failure(f"xdotool {' '.join(args)}: no answer in {timeout} s")


def find_window(pattern, timeout):
    """The visible window whose name matches, waited for up to timeout."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = xdotool("search", "--onlyvisible", "--name", pattern)
        if found:
            return found[0]
        time.sleep(0.1)
    return None


def keys_to(window, *keys):
    # Without a window manager focus is set straight on the window; the key events
    # then come through the X test extension like a keyboard's.
    xdotool("windowfocus", "--sync", window)
    xdotool("key", "--clearmodifiers", *keys)


def type_to(window, text):
    xdotool("windowfocus", "--sync", window)
    xdotool("type", "--delay", "50", text)


# --- Stendo ---

MAIN_CAPTION = "^ЛУКАР версия"
DIALOG_CAPTION = "^Серийный номер$"


class Station:
    def __init__(self, command, pgid_file):
        self.command = command
        self.pgid_file = pgid_file
        self.process = None

    def start(self):
        self.started = time.monotonic()
        self.process = subprocess.Popen(self.command, stdout=self.log, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        with open(self.pgid_file, "w") as f:
            f.write(f"{self.process.pid}\n")
        return self.process.pid

    @property
    def pid(self):
        return self.process.pid

    def check_alive(self, what):
        if self.process.poll() is not None:
            raise Failure(f"Stendo ended (exit code {self.process.returncode}) {what}; "
                          f"its output: {self.log_path}")

    def end(self, window, timeout=15):
        """Alt+Z; a station that does not end is killed and that is reported."""
        if self.process.poll() is not None:
            return True
        if window:
            # xdotool's "alt+z" lets Alt go before Z, and the window acts on Z's
            # release: Alt is held over it here, as an operator does.
            xdotool("windowfocus", "--sync", window)
            xdotool("keydown", "Alt_L", "key", "z", "keyup", "Alt_L")
        try:
            self.process.wait(timeout)
            return True
        except subprocess.TimeoutExpired:
            self.kill()
            return False

    def kill(self):
        if self.process and self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()
        # The group is gone: the shell's clean-up must not signal a reused id.
        try:
            os.remove(self.pgid_file)
        except FileNotFoundError:
            pass


def station_for(args):
    station = Station(args.command, args.pgid_file)
    station.log_path = args.output
    station.log = open(args.output, "ab")
    return station


def cmd_startup(args):
    """Exec to the main window being mapped, for one start; then Alt+Z."""
    x = X11(os.environ["DISPLAY"])
    station = station_for(args)
    try:
        t0 = time.monotonic()
        station.start()
        pending = []  # windows mapped before their name was there
        shown = None
        for at, window in x.mapped_windows(args.timeout):
            if window is not None:
                pending.append((at, window))
            for item in list(pending):
                if re.search(MAIN_CAPTION, x.name(item[1])):
                    shown = item
                    break
            if shown:
                break
            station.check_alive("before its window was shown")
        if not shown:
            raise Failure(f"no window \"{MAIN_CAPTION}\" within {args.timeout} s")
        print(f"startup_ms={(shown[0] - t0) * 1000:.1f}")
        # Let its first activation be handled before it is ended.
        time.sleep(args.settle)
        station.check_alive("after its window was shown")
        ended = station.end(hex(shown[1]))
        print(f"ended_by_altz={1 if ended else 0}")
    finally:
        station.kill()


def wait_for(predicate, timeout, what, station=None):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        if station:
            station.check_alive(what)
        time.sleep(0.05)
    raise Failure(f"timed out after {timeout} s {what}")


def protocols(data):
    return sorted(glob.glob(os.path.join(data, "**", "*.pcl"), recursive=True))


VERDICT_LINE = re.compile(r"(годен|Прервано)")


def log_complete(path):
    """The test log once its verdict lines are on disk (it is closed right after)."""
    try:
        with open(path, "rb") as f:
            text = f.read().decode("cp1251", "replace")
    except OSError:
        return None
    lines = [l for l in text.split("\r\n") if l]
    return text if lines and VERDICT_LINE.search(lines[-1]) else None


def cmd_device_tests(args):
    station = station_for(args)
    data = args.data
    log_path = os.path.join(data, "Log.txt")
    try:
        station.start()
        main = find_window(MAIN_CAPTION, args.timeout_start)
        station.check_alive("at start")
        if not main:
            raise Failure(f"the station's window \"{MAIN_CAPTION}\" was not shown "
                          f"within {args.timeout_start} s")
        time.sleep(1.5)
        if os.path.exists(log_path):
            raise Failure("a self-test started at start-up: LastSelfTest was not taken as today")
        for n in range(1, args.tests + 1):
            before = len(protocols(data))
            keys_to(main, "Return")
            dialog = find_window(DIALOG_CAPTION, 15)
            station.check_alive(f"after Enter (test {n})")
            if not dialog:
                raise Failure(f"test {n}: the number dialog did not open within 15 s of Enter")
            print(f"figures: device test {n} of {args.tests}, unit A10{n}", file=sys.stderr)
            type_to(dialog, f"A10{n}")
            cpu0 = proc_cpu_ticks(station.pid)
            t0 = time.monotonic()
            keys_to(dialog, "Return")
            wait_for(lambda: len(protocols(data)) > before, args.timeout_test,
                     f"for the protocol of device test {n}", station)
            t1 = time.monotonic()
            cpu1 = proc_cpu_ticks(station.pid)
            text = wait_for(lambda: log_complete(log_path), 20,
                            f"for the test log of device test {n} to be closed", station)
            with open(os.path.join(args.out_dir, f"Log{n}.txt"), "w", encoding="utf-8") as f:
                f.write(text)
            time.sleep(1.0)  # the window's handler returns and goes idle
            station.check_alive(f"after device test {n}")
            verdict = [l for l in text.split("\r\n") if l][-1].split(" ", 1)[1]
            print(f"test{n}_wall_s={t1 - t0:.2f}")
            print(f"test{n}_cpu_s={(cpu1 - cpu0) / CLK_TCK:.2f}")
            print(f"test{n}_rss_kb={proc_kb(station.pid, 'VmRSS')}")
            print(f"test{n}_verdict={verdict}")
            print(f"figures: device test {n}: {verdict}, {t1 - t0:.1f} s", file=sys.stderr)
            sys.stdout.flush()
        print(f"hwm_kb={proc_kb(station.pid, 'VmHWM')}")
        ended = station.end(main)
        print(f"ended_by_altz={1 if ended else 0}")
    finally:
        station.kill()


# --- frame schedule ---

STAMP = re.compile(r"^(\d\d)\D(\d\d)\D(\d\d)\D(\d{3}) (.*)$")
FRAME_TEXT = "Данные приёмника"


def frame_times(path):
    times = []
    day = 0
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = STAMP.match(line.rstrip("\r\n"))
            if not m or not m.group(5).startswith(FRAME_TEXT):
                continue
            h, mi, s, ms = (int(g) for g in m.groups()[:4])
            t = ((h * 60 + mi) * 60 + s) * 1000 + ms + day
            if times and t < times[-1] - 43200000:  # past midnight
                day += 86400000
                t += 86400000
            times.append(t)
    return times


def percentile(values, p):
    # Nearest rank.
    ordered = sorted(values)
    rank = max(1, -(-len(ordered) * p // 100))
    return ordered[int(rank) - 1]


def cmd_frames(args):
    for i, path in enumerate(args.logs, 1):
        t = frame_times(path)
        if len(t) < 3:
            raise Failure(f"{path}: only {len(t)} frame lines")
        d = [b - a for a, b in zip(t, t[1:])]
        dev = [abs(x - FRAME_MS) for x in d]
        print(f"frames{i}_n={len(t)}")
        print(f"frames{i}_median={statistics.median(d):g}")
        print(f"frames{i}_p99={percentile(d, 99)}")
        print(f"frames{i}_p1={percentile(d, 1)}")
        print(f"frames{i}_maxdev={max(dev)}")
        print(f"frames{i}_within2={100.0 * sum(x <= 2 for x in dev) / len(dev):.1f}")
        print(f"frames{i}_drift={t[-1] - t[0] - FRAME_MS * (len(t) - 1)}")
        print(f"frames{i}_span_s={(t[-1] - t[0]) / 1000:.1f}")


SLEEP = re.compile(r"^\d+\s+(\d+\.\d+) clock_nanosleep\(CLOCK_MONOTONIC, TIMER_ABSTIME, "
                   r"\{tv_sec=(\d+), tv_nsec=(\d+)\}.*<(\d+\.\d+)>$")


def cmd_wakeups(args):
    """The schedule itself: the engine's absolute sleeps as strace saw them (targets on
    the monotonic clock, wake-ups as entry plus duration, microseconds)."""
    sleeps = []
    with open(args.trace) as f:
        for line in f:
            m = SLEEP.match(line.rstrip("\n"))
            if m:
                target_ns = int(m.group(2)) * 1000000000 + int(m.group(3))
                woke = float(m.group(1)) + float(m.group(4))
                sleeps.append((target_ns, woke))
    # The frame waits: targets exactly one frame after the one before.
    frames = [b for a, b in zip(sleeps, sleeps[1:]) if b[0] - a[0] == FRAME_MS * 1000000]
    if len(frames) < 3:
        raise Failure(f"{args.trace}: only {len(frames)} frame waits")
    wakes = [w * 1000 for _, w in frames]
    d = [b - a for a, b in zip(wakes, wakes[1:])]
    dev = [abs(x - FRAME_MS) for x in d]
    print(f"n={len(frames)}")
    print(f"median={statistics.median(d):.3f}")
    print(f"p1={percentile(d, 1):.3f}")
    print(f"p99={percentile(d, 99):.3f}")
    print(f"maxdev={max(dev):.3f}")
    print(f"within2={100.0 * sum(x <= 2 for x in dev) / len(dev):.1f}")
    print(f"drift={wakes[-1] - wakes[0] - FRAME_MS * (len(wakes) - 1):.3f}")


# --- console programs ---

def cmd_console_peak(args):
    """Runs a console program with its answers on a pipe; the last answer waits until
    the program asks for it, so that its high-water mark is read while it still runs."""
    lines = [l + "\n" for l in args.answers.split("|")]
    marker = args.last_prompt.encode("cp866")
    with open(args.output, "wb") as log:
        p = subprocess.Popen(args.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=log, cwd=args.cwd, start_new_session=True)
    out = bytearray()

    def reader():
        while True:
            chunk = p.stdout.read1(4096)
            if not chunk:
                return
            out.extend(chunk)

    thread = threading.Thread(target=reader, daemon=True)
    thread.start()
    hwm = 0
    try:
        p.stdin.write("".join(lines[:-1]).encode("cp1251"))
        p.stdin.flush()
        deadline = time.monotonic() + args.timeout
        while out.count(marker) < args.prompt_count:
            if p.poll() is not None:
                raise Failure(f"{os.path.basename(args.command[-1])} ended (exit code {p.returncode}) before its "
                              f"last question; stderr in {args.output}")
            if time.monotonic() > deadline:
                raise Failure(f"{os.path.basename(args.command[-1])}: no last question within {args.timeout} s")
            try:
                hwm = max(hwm, proc_kb(p.pid, "VmHWM"))
            except (OSError, Failure):
                pass
            time.sleep(0.005)
        time.sleep(0.2)
        hwm = max(hwm, proc_kb(p.pid, "VmHWM"))
        p.stdin.write(lines[-1].encode("cp1251"))
        p.stdin.close()
        while p.poll() is None:
            try:
                hwm = max(hwm, proc_kb(p.pid, "VmHWM"))
            except (OSError, Failure):
                pass
            time.sleep(0.001)
            if time.monotonic() > deadline:
                raise Failure(f"{os.path.basename(args.command[-1])} did not end within {args.timeout} s")
        thread.join(5)
        if p.returncode != 0:
            raise Failure(f"{os.path.basename(args.command[-1])} exit code {p.returncode}; stderr in {args.output}")
        print(f"hwm_kb={hwm}")
    finally:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="what", required=True)

    s = sub.add_parser("startup")
    s.add_argument("--timeout", type=float, default=30)
    s.add_argument("--settle", type=float, default=1.0)
    s.add_argument("--pgid-file", required=True)
    s.add_argument("--output", required=True)
    s.add_argument("command", nargs="+")
    s.set_defaults(run=cmd_startup)

    d = sub.add_parser("device-tests")
    d.add_argument("--tests", type=int, default=3)
    d.add_argument("--data", required=True)
    d.add_argument("--out-dir", required=True)
    d.add_argument("--timeout-start", type=float, default=30)
    d.add_argument("--timeout-test", type=float, default=300)
    d.add_argument("--pgid-file", required=True)
    d.add_argument("--output", required=True)
    d.add_argument("command", nargs="+")
    d.set_defaults(run=cmd_device_tests)

    f = sub.add_parser("frames")
    f.add_argument("logs", nargs="+")
    f.set_defaults(run=cmd_frames)

    w = sub.add_parser("wakeups")
    w.add_argument("trace")
    w.set_defaults(run=cmd_wakeups)

    c = sub.add_parser("console-peak")
    c.add_argument("--answers", required=True, help="lines separated by |")
    c.add_argument("--last-prompt", required=True)
    c.add_argument("--prompt-count", type=int, required=True)
    c.add_argument("--cwd", required=True)
    c.add_argument("--timeout", type=float, default=60)
    c.add_argument("--output", required=True)
    c.add_argument("command", nargs="+")
    c.set_defaults(run=cmd_console_peak)

    args = parser.parse_args()
    # Ended by the script's clean-up: the station it started goes too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        args.run(args)
    except Failure as e:
        print(f"figures: {e}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
