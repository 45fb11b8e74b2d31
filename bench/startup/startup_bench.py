#!/usr/bin/python3
"""Start-up of kovra-vpn: time from exec to the first painted frame, and
memory once it is up (PSS and private bytes from /proc/PID/smaps_rollup).

Run under tests/support/with-display (its own Xvfb and session bus). Each run
gets a fresh home, so nothing of an earlier run is reused except what the
operating system caches. The first run is reported on its own (the coldest
the page cache allows without root privileges to drop it), then the median
of the rest.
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


def one_run(exe, watcher_ready):
    home = tempfile.mkdtemp(prefix="kovra-bench-")
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_CONFIG_HOME": home + "/config", "XDG_DATA_HOME": home + "/data",
                "XDG_CACHE_HOME": home + "/cache", "GSETTINGS_BACKEND": "keyfile",
                "G_MESSAGES_DEBUG": "all", "KOVRA_SETTINGS": home + "/settings.json"})
    with open(env["KOVRA_SETTINGS"], "w") as f:
        json.dump({"api_hosts": ["127.0.0.1"], "api_port": 9,
                   "hosts_list_url": "http://127.0.0.1:9/hosts.json"}, f)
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
    return painted * 1000, m.get("Pss", 0), m.get("Private_Clean", 0) + m.get("Private_Dirty", 0), \
        m.get("Rss", 0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--watcher", required=True)
    ap.add_argument("--runs", type=int, default=7)
    args = ap.parse_args()
    watcher = subprocess.Popen(["/usr/bin/python3", args.watcher], stdout=subprocess.PIPE, text=True)
    assert watcher.stdout.readline().strip() == "READY"
    try:
        results = [one_run(args.exe, True) for _ in range(args.runs)]
    finally:
        watcher.kill()
    first, rest = results[0], results[1:]
    print("kovra-vpn start-up under Xvfb (%d runs)" % len(results))
    print("  first run:  first frame %.0f ms, PSS %d KiB, private %d KiB, RSS %d KiB" % first)
    if rest:
        med = [statistics.median(col) for col in zip(*rest)]
        print("  median of the other %d: first frame %.0f ms, PSS %d KiB, private %d KiB, RSS %d KiB"
              % (len(rest), med[0], med[1], med[2], med[3]))
        print("  first frame range: %.0f–%.0f ms" % (min(r[0] for r in rest), max(r[0] for r in rest)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
