#!/usr/bin/python3
"""Start-up of kovra-vpn: time from exec to the first painted frame, and
memory 1 s after it (PSS, anonymous and private bytes from
/proc/PID/smaps_rollup), against a bare gtkmm window (bench_bare_window)
started the same way in the same run: the two alternate, run by run, so both
see the same machine.

Run under tests/support/with-display (its own Xvfb and session bus). Each run
gets a fresh home, so nothing of an earlier run is reused except what the
operating system caches. The first run is reported on its own (the coldest
the page cache allows without root privileges to drop it), then the median
of the rest, and min / median / max of each figure.
"""
import argparse
import json
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MARK = "view: first frame painted"


def smaps(pid):
    out = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 3 and parts[-1] == "kB":
                out[parts[0].rstrip(":")] = int(parts[1])
    return out


def one_run(exe, signed_in=False):
    home = tempfile.mkdtemp(prefix="kovra-bench-")
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_CONFIG_HOME": home + "/config", "XDG_DATA_HOME": home + "/data",
                "XDG_CACHE_HOME": home + "/cache", "GSETTINGS_BACKEND": "keyfile",
                "G_MESSAGES_DEBUG": "all", "KOVRA_SETTINGS": home + "/settings.json"})
    with open(env["KOVRA_SETTINGS"], "w") as f:
        json.dump({"api_hosts": ["127.0.0.1"], "api_port": 9,
                   "hosts_list_url": "http://127.0.0.1:9/hosts.json"}, f)
    if signed_in:
        # A session from an earlier run: the token's copy in the preferences
        # file (where it lives when there is no keyring) opens the home screen.
        os.makedirs(env["XDG_CONFIG_HOME"] + "/kovra-vpn", mode=0o700)
        with open(env["XDG_CONFIG_HOME"] + "/kovra-vpn/preferences.json", "w") as f:
            json.dump({"session_token": "bench-session"}, f)
    t0 = time.monotonic()
    # GLib writes debug messages to standard output.
    p = subprocess.Popen([exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    buf = b""
    painted = None
    deadline = t0 + 30
    while painted is None and time.monotonic() < deadline:
        r, _, _ = select.select([p.stdout], [], [], 0.5)
        if r:
            chunk = os.read(p.stdout.fileno(), 65536)
            if not chunk:
                break
            buf += chunk
            if MARK.encode() in buf:
                painted = time.monotonic() - t0
    if painted is None:
        p.kill()
        raise RuntimeError("no first frame (exit %s); output:\n" % p.poll() + buf.decode(errors="replace")[-2000:])
    # Let the start-up's own idle work settle before measuring memory; keep
    # draining the debug output so the program never blocks on it.
    settle = time.monotonic() + 1.0
    while time.monotonic() < settle:
        r, _, _ = select.select([p.stdout], [], [], 0.1)
        if r:
            os.read(p.stdout.fileno(), 65536)
    m = smaps(p.pid)
    p.terminate()
    p.wait()
    shutil.rmtree(home, ignore_errors=True)
    return painted * 1000, m.get("Pss", 0), m.get("Anonymous", 0), \
        m.get("Private_Clean", 0) + m.get("Private_Dirty", 0), m.get("Rss", 0)


FIGURES = ("first frame ms", "PSS KiB", "anonymous KiB", "private KiB", "RSS KiB")


def spread(values):
    return "%8.0f %8.0f %8.0f" % (min(values), statistics.median(values), max(values))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--bare", required=True, help="the bare gtkmm window to compare with")
    ap.add_argument("--watcher", required=True)
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--signed-in", action="store_true",
                    help="start with a saved session (the home screen) instead of the sign-in screen")
    ap.add_argument("--before", help="another build of kovra-vpn to compare with, alternating too")
    args = ap.parse_args()
    runs = max(8, args.runs)
    watcher = subprocess.Popen(["/usr/bin/python3", args.watcher], stdout=subprocess.PIPE, text=True)
    assert watcher.stdout.readline().strip() == "READY"
    app, bare, before = [], [], []
    try:
        for _ in range(runs):
            app.append(one_run(args.exe, args.signed_in))
            bare.append(one_run(args.bare))
            if args.before:
                before.append(one_run(args.before, args.signed_in))
    finally:
        watcher.kill()
    screen = "home screen" if args.signed_in else "sign-in screen"
    print("start-up under Xvfb to the %s, kovra-vpn and a bare gtkmm window alternating (%d runs each)"
          % (screen, runs))
    print("  first run: kovra-vpn %.0f ms, bare %.0f ms%s" % (
        app[0][0], bare[0][0], ", before %.0f ms" % before[0][0] if before else ""))
    app, bare, before = app[1:], bare[1:], before[1:]
    print("  the other %d runs:%30s %8s %8s %8s" % (len(app), "", "min", "median", "max"))
    for i, name in enumerate(FIGURES):
        line = "  %-14s kovra-vpn %s   bare %s" % (name, spread([r[i] for r in app]), spread([r[i] for r in bare]))
        if before:
            line += "   before %s" % spread([r[i] for r in before])
        print(line)
    med = lambda rows, i: statistics.median(r[i] for r in rows)
    for name, rows in [("kovra-vpn", app)] + ([("before", before)] if before else []):
        print("  %s, ratio of medians to bare: first frame %.2f×, PSS %.2f×, anonymous %.2f×; "
              "anonymous memory 1 s after first paint %.1f MiB (median)"
              % (name, med(rows, 0) / med(bare, 0), med(rows, 1) / med(bare, 1), med(rows, 2) / med(bare, 2),
                 med(rows, 2) / 1024))
    return 0


if __name__ == "__main__":
    sys.exit(main())
