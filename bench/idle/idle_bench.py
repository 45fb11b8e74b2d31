#!/usr/bin/python3
"""CPU time of kovra-vpn while connected and idle, window open.

The program signs in to the fake service (standalone mode, HTTPS), connects
in proxy mode through the stand-in core, and is then left alone on the VPN
tab: the clock ticks every second and the statistics are polled every second.
Each run is one window of KOVRA_IDLE_SECONDS (120 by default) over the same
connection; the figure is the program's own user + system time over that
window as a percentage of one core (the core and the service are other
processes). Prints min / median / max over the runs (at least 7).

Run under tests/support/with-display with NO_AT_BRIDGE=0, KOVRA_BUILD_DIR and
KOVRA_SOURCE_DIR set (the bench-idle target does). The engine's ports are
fixed: run it alone, or as root in a namespace of its own:
  unshare -n sh -c 'ip link set lo up && tests/support/with-display ...'

To look at where the time goes, --attach runs a command against the idle
program instead of the measured windows, with {pid} replaced by its process
id, e.g. --attach 'perf record -g -o idle.data -p {pid} -- sleep 60' or
--attach 'strace -f -c -o idle.strace -p {pid}' (ended after
KOVRA_IDLE_SECONDS by SIGINT).
"""
import argparse
import os
import shlex
import signal
import subprocess
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/e2e/screens"))

from stack import Stack, wait_until  # noqa: E402
from ui import App  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the whole line.
    return (int(fields[11]) + int(fields[12])) / TICK


def sign_in_and_connect(app):
    app.find("button", "Получить звонок", timeout=40)
    app.press("Почта")
    app.type_into("Email или номер телефона", "demo@kovra.example")
    app.type_into("Пароль", "demo1234")
    app.press("Войти")
    app.find("button", "Подключить VPN", timeout=30)
    app.press("Подключить VPN")
    app.wait_text("Подключено", timeout=60)
    app.find("button", "Отключить VPN")


def attach(command, pid, seconds, stack, app):
    tool = subprocess.Popen(shlex.split(command.replace("{pid}", str(pid))))
    try:
        tool.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        tool.send_signal(signal.SIGINT)
        tool.wait()
    assert stack.app.poll() is None, "the program ended"
    assert app.has_text("Подключено"), "still connected"
    return tool.returncode


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--attach", metavar="COMMAND",
                    help="run COMMAND ({pid} = the program) over one idle window instead of measuring")
    args = ap.parse_args()
    runs = max(7, args.runs)
    seconds = float(os.environ.get("KOVRA_IDLE_SECONDS", "120"))
    stack = Stack().start()
    try:
        app = App(stack.app.pid)
        sign_in_and_connect(app)
        # Let the connection's own start-up work (the check, the first
        # statistics) finish before the first window.
        time.sleep(5)
        pid = stack.app.pid
        if args.attach:
            return attach(args.attach, pid, seconds, stack, app)
        results = []
        for _ in range(runs):
            c0, t0 = cpu_seconds(pid), time.monotonic()
            time.sleep(seconds)
            c1, t1 = cpu_seconds(pid), time.monotonic()
            results.append(100.0 * (c1 - c0) / (t1 - t0))
            assert stack.app.poll() is None, "the program ended"
        assert app.has_text("Подключено"), "still connected"
    finally:
        stack.stop()
    print("kovra-vpn connected and idle, window open: %d runs of %.0f s" % (runs, seconds))
    print("  CPU %% of one core: min %.3f  median %.3f  max %.3f"
          % (min(results), statistics.median(results), max(results)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
