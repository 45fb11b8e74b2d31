"""The update round trip's part on the display (run by round_trip_test.sh
under tests/support/with-display): the installed kovra-vpn starts, asks
whether to update, the user clicks "Обновить" with the pointer, the program
installs the new package and ends with code 0, and about 2 s later it is
running again with its window shown.
"""
import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e", "screens"))

import pyatspi  # noqa: E402

from stack import wait_until  # noqa: E402
from ui import App  # noqa: E402


def click(node):
    x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"], check=True)


def window_pid(exclude):
    """The process of a shown "KOVRA VPN" window other than `exclude`."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^KOVRA VPN$"],
                       capture_output=True, text=True)
    for win in r.stdout.split():
        p = subprocess.run(["xdotool", "getwindowpid", win], capture_output=True, text=True)
        try:
            pid = int(p.stdout.strip())
        except ValueError:
            continue
        if pid != exclude:
            return pid
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--ca", required=True)
    ap.add_argument("--settings", required=True)
    ap.add_argument("--pkexec-dir", required=True)
    a = ap.parse_args()

    home = os.path.join(a.work, "home")
    for d in ("config", "data", "cache", "tmp"):
        os.makedirs(os.path.join(home, d), exist_ok=True)
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "TMPDIR": os.path.join(home, "tmp"),
        "LANG": "C.UTF-8",
        "GSETTINGS_BACKEND": "memory",
        "KOVRA_SETTINGS": a.settings,
        "KOVRA_EXTRA_CA_CERTS": a.ca,
        # The stand-in pkexec runs dpkg -i itself (the test runs as root).
        "PATH": a.pkexec_dir + ":" + env.get("PATH", "/usr/bin:/bin"),
        "KOVRA_TEST_PKEXEC": "run",
        "KOVRA_TEST_PKEXEC_LOG": os.path.join(a.work, "pkexec.log"),
    })
    env.pop("KOVRA_TEST_VPN_MARK", None)
    log = open(os.path.join(a.work, "program.log"), "w")
    first = subprocess.Popen(["kovra-vpn"], env=env, stdout=log, stderr=subprocess.STDOUT, cwd=home)
    restarted = None
    try:
        app = App(first.pid, first)
        question = app.find("button", "Обновить", timeout=60)
        app.screenshot(os.path.join(a.artifacts, "round-trip-question.png"))
        click(question)
        code = first.wait(timeout=180)
        if code != 0:
            raise SystemExit("the program ended with code %d after installing (log: %s)" % (code, log.name))
        started = time.monotonic()
        restarted = wait_until(lambda: window_pid(first.pid), timeout=60, what="the restarted program's window")
        print("restarted as process %d, %.1f s after the first one ended" % (restarted, time.monotonic() - started))
        again = App(restarted)
        again.frame()
        again.screenshot(os.path.join(a.artifacts, "round-trip-restarted.png"))
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()
        if restarted:
            try:
                os.kill(restarted, 15)
                wait_until(lambda: not os.path.exists("/proc/%d" % restarted) or
                           open("/proc/%d/stat" % restarted).read().split()[2] == "Z",
                           timeout=15, what="the restarted program to end")
            except (ProcessLookupError, TimeoutError):
                try:
                    os.kill(restarted, 9)
                except ProcessLookupError:
                    pass


if __name__ == "__main__":
    main()
