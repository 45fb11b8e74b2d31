#!/usr/bin/python3
"""The program killed (SIGKILL) at random moments: does the user's own
desktop proxy come back, exactly, and how long does it take?

Runs `kovra-diag connect --proxy` (the engine as the program runs it, with
the stand-in core and a loopback 204 endpoint) on GNOME's real settings
store: dconf behind a private session bus, in a home of its own, where a
manual proxy different in every key the program touches is set first. Each
run kills the program once, either at a random moment of its connect (from
the launch to the "connected" line, whose length is measured first) or at a
random moment of the first seconds after "connected" (the watchdog wakes
every 2 s, so the moment within its period matters). Then it waits for all
eight keys to hold the user's values again (at most --limit seconds) and
checks that no core is left. Between runs `kovra-diag proxy-recover` plays
the next program start.

As root it runs in a network namespace of its own, so the core's fixed
ports are not shared with whatever else runs. Printed per phase: restored exactly N/RUNS, worst and median time from the
kill to the last key back, and how many runs left a core behind.

    bench/kills/kills_bench.py --build BUILD [--runs 20]
or `cmake --build BUILD --target bench-kills`.
"""
import argparse
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import http.server

USER = [
    ("org.gnome.system.proxy", "mode", "'manual'"),
    ("org.gnome.system.proxy", "ignore-hosts", "['corp.lan']"),
    ("org.gnome.system.proxy.http", "host", "'proxy.lan'"),
    ("org.gnome.system.proxy.http", "port", "3128"),
    ("org.gnome.system.proxy.https", "host", "'secure.lan'"),
    ("org.gnome.system.proxy.https", "port", "3129"),
    ("org.gnome.system.proxy.socks", "host", "'socks.lan'"),
    ("org.gnome.system.proxy.socks", "port", "1080"),
]


class _Probe(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.send_response(204)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


class Bench:
    def __init__(self, build, source):
        self.tmp = tempfile.mkdtemp(prefix="kovra-kills-")
        os.chmod(self.tmp, 0o700)
        # An installed-tree layout of its own: the engine's pre-flight ends
        # every core started from its core directory, so a shared one would
        # reach into other runs (tests, other benchmarks).
        self.prefix = os.path.join(self.tmp, "prefix")
        os.makedirs(os.path.join(self.prefix, "core"))
        shutil.copy2(os.path.join(build, "kovra-diag"), self.prefix)
        os.symlink(os.path.join(build, "lib"), os.path.join(self.prefix, "lib"))
        shutil.copy2(os.path.join(source, "tests/support/standin/xray"), os.path.join(self.prefix, "core", "xray"))
        self.diag = os.path.join(self.prefix, "kovra-diag")
        self.core = os.path.join(self.prefix, "core", "xray")

        self.probe = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Probe)
        self.probe.daemon_threads = True
        threading.Thread(target=self.probe.serve_forever, daemon=True).start()
        url = "http://127.0.0.1:%d/generate_204" % self.probe.server_address[1]
        settings = os.path.join(self.tmp, "settings.json")
        with open(settings, "w") as f:
            json.dump({"probe_urls": [url, url]}, f)
        self.server = os.path.join(self.tmp, "server.json")
        with open(self.server, "w") as f:
            json.dump({"outbounds": [{"tag": "direct", "protocol": "freedom"}]}, f)

        home = os.path.join(self.tmp, "home")
        env = dict(os.environ)
        env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "TMPDIR": os.path.join(home, "tmp"),
            "XDG_CURRENT_DESKTOP": "GNOME",
            "GSETTINGS_BACKEND": "dconf",
            "KOVRA_SETTINGS": settings,
        })
        for d in ("config", "data", "cache", "tmp"):
            os.makedirs(os.path.join(home, d), exist_ok=True)
        env.pop("KOVRA_TEST_NETNS", None)
        # The private bus gets this environment, so the dconf service it
        # starts writes into the home above and nowhere else.
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                    start_new_session=True)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().strip()
        self.env = env
        for schema, key, value in USER:
            subprocess.run(["gsettings", "set", schema, key, value], env=env, check=True)
        if not self.user_values():
            raise SystemExit("the user's proxy did not stick: is dconf installed?")

    # ---- reading

    def values(self):
        out = subprocess.run(["gsettings", "list-recursively", "org.gnome.system.proxy"], env=self.env,
                             capture_output=True, text=True).stdout
        got = {}
        for line in out.splitlines():
            parts = line.split(" ", 2)
            if len(parts) == 3:
                got[(parts[0], parts[1])] = parts[2]
        return got

    def user_values(self):
        got = self.values()
        return all(got.get((s, k)) == v for s, k, v in USER)

    def cores_left(self):
        r = subprocess.run(["pgrep", "-f", self.core + " run"], capture_output=True, text=True)
        return [int(p) for p in r.stdout.split()]

    # ---- one run

    def launch(self):
        return subprocess.Popen([self.diag, "connect", "--proxy", self.server, "NL-1"], env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    @staticmethod
    def wait_connected(p, limit=30):
        deadline = time.monotonic() + limit
        for line in p.stdout:
            if '"connected"' in line:
                return True
            if time.monotonic() > deadline:
                break
        return False

    def connect_time(self):
        """How long a connect takes here, launch to "connected"."""
        took = []
        for _ in range(3):
            t = time.monotonic()
            p = self.launch()
            if not self.wait_connected(p):
                raise SystemExit("kovra-diag never connected")
            took.append(time.monotonic() - t)
            p.send_signal(signal.SIGINT)
            p.wait()
        return statistics.median(took)

    def one(self, phase, window, limit):
        p = self.launch()
        if phase == "connected":
            if not self.wait_connected(p):
                raise SystemExit("kovra-diag never connected")
        else:
            # The output is read meanwhile, so the program never blocks on it.
            threading.Thread(target=lambda: p.stdout.read(), daemon=True).start()
        time.sleep(random.uniform(0, window))  # the random moment itself, not a wait for something
        p.kill()
        p.wait()
        killed = time.monotonic()
        restored_after = None
        while time.monotonic() - killed < limit:
            if self.user_values():
                restored_after = time.monotonic() - killed
                break
        # The core ends by its parent-death signal; one second is its due.
        deadline = time.monotonic() + 1.0
        left = self.cores_left()
        while left and time.monotonic() < deadline:
            time.sleep(0.02)
            left = self.cores_left()
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        subprocess.run([self.diag, "proxy-recover"], env=self.env, check=True)
        if not self.user_values():
            raise SystemExit("proxy-recover did not leave the user's values")
        return restored_after, bool(left)

    def close(self):
        self.probe.shutdown()
        os.killpg(self.bus.pid, signal.SIGTERM)
        self.bus.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


def own_network_namespace():
    """As root, the runs go into a network namespace of their own: the
    core's fixed local ports are then theirs alone, whatever else runs on
    the machine meanwhile."""
    if os.geteuid() != 0 or os.environ.get("KOVRA_BENCH_NETNS") == "1" or not shutil.which("unshare"):
        return
    env = dict(os.environ, KOVRA_BENCH_NETNS="1")
    argv = ["unshare", "-n", "--", "sh", "-c", 'ip link set lo up && exec "$0" "$@"', sys.executable,
            os.path.abspath(__file__)] + sys.argv[1:]
    os.execvpe("unshare", argv, env)


def main():
    own_network_namespace()
    # Interrupted, it still ends its bus and removes its files.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(here, "../../build"))
    ap.add_argument("--source", default=os.path.join(here, "../.."))
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--after", type=float, default=4.0, help="the connected phase's window, seconds")
    ap.add_argument("--limit", type=float, default=10.0, help="longest wait for the proxy to come back")
    ap.add_argument("--seed", type=int)
    a = ap.parse_args()
    if a.seed is not None:
        random.seed(a.seed)
    b = Bench(os.path.abspath(a.build), os.path.abspath(a.source))
    try:
        took = b.connect_time()
        print("connect takes %.0f ms here (median of 3)" % (took * 1000))
        for phase, window in (("connecting", took), ("connected", a.after)):
            times, orphans = [], 0
            for _ in range(a.runs):
                t, left = b.one(phase, window, a.limit)
                orphans += left
                if t is not None:
                    times.append(t)
            worst = "%.0f ms" % (max(times) * 1000) if times else "-"
            median = "%.0f ms" % (statistics.median(times) * 1000) if times else "-"
            print("killed while %s (random moment in %.0f ms): restored exactly %d/%d, worst %s, median %s, "
                  "core left behind %d/%d" % (phase, window * 1000, len(times), a.runs, worst, median, orphans,
                                             a.runs))
            sys.stdout.flush()
    finally:
        b.close()


if __name__ == "__main__":
    main()
