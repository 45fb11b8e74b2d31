"""The program and everything it talks to, on loopback, for the screen tests.

  - a small "internet": the 204 probe, the trace endpoint and a download, all
    on one local HTTP port (so the connection check and the speeds work
    without a network);
  - the fake service in its standalone mode over HTTPS with a test authority,
    with a stand-in core acting as the VPN server;
  - kovra-vpn from an installed-tree layout in a private directory (the
    executable, lib/ and data/ from the build, core/xray = the stand-in core),
    in proxy mode, with a home of its own and GSettings in a key file.

Used by the end-to-end tests under Xvfb; never by the program itself.
"""
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time


def source_dir():
    return os.environ.get("KOVRA_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "../../.."))


def build_dir():
    return os.environ.get("KOVRA_BUILD_DIR") or os.path.join(source_dir(), "build")


def wait_until(cond, timeout=20.0, what="condition", step=0.05):
    """Polls `cond` until it returns something true or the deadline passes."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = cond()
        if last:
            return last
        time.sleep(step)
    raise TimeoutError("timed out waiting for " + what)


class _Origin(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        path = self.path.split("?")[0]
        if path.startswith("/generate_204"):
            self.send_response(204)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/cdn-cgi/trace":
            body = b"fl=1\nh=local\nip=203.0.113.7\nloc=NL\n"
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif path.startswith("/bytes/"):
            n = int(path.split("/")[2])
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(n))
            self.end_headers()
            chunk = b"\0" * 65536
            left = n
            while left > 0:
                part = chunk[: min(left, len(chunk))]
                self.wfile.write(part)
                left -= len(part)
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

    def do_HEAD(self):
        if self.path.split("?")[0].startswith("/generate_204"):
            self.send_response(204)
        else:
            self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


class Origin:
    """The local stand-in for the internet."""

    def __init__(self):
        self.port = 0
        self.silent = None
        self.held = []
        self._serve()

    def _serve(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), _Origin)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def go_silent(self):
        """The internet stops answering: connections are accepted and never
        answered, as behind a dead VPN server."""
        self.server.shutdown()
        self.server.server_close()
        self.silent = socket.socket()
        self.silent.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.silent.bind(("127.0.0.1", self.port))
        self.silent.listen(64)

        def hold():
            while True:
                try:
                    c, _ = self.silent.accept()
                except OSError:
                    return
                self.held.append(c)

        threading.Thread(target=hold, daemon=True).start()

    def answer_again(self):
        if self.silent is None:
            return
        try:
            self.silent.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread
        except OSError:
            pass
        self.silent.close()
        self.silent = None
        for c in self.held:
            c.close()
        self.held = []
        self._serve()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def close(self):
        if self.silent is not None:
            self.answer_again()
        self.server.shutdown()
        self.server.server_close()


def fetch_through_proxy(port, url, timeout=10):
    """GET `url` through the HTTP proxy on 127.0.0.1:`port`; returns the
    number of body bytes read."""
    import urllib.request

    opener = urllib.request.build_opener(urllib.request.ProxyHandler({"http": "http://127.0.0.1:%d" % port}))
    with opener.open(url, timeout=timeout) as r:
        n = 0
        while True:
            b = r.read(65536)
            if not b:
                return n
            n += len(b)


class Stack:
    def __init__(self, dark=False, service_args=(), reader=False):
        self.dark = dark
        # A stand-in screen reader on the accessibility bus from the start.
        self.reader = reader
        # More options for kovra-fake-service.
        self.service_args = list(service_args)
        self.tmp = tempfile.mkdtemp(prefix="kovra-e2e-")
        os.chmod(self.tmp, 0o700)
        self.procs = []
        self.origin = None
        self.app = None
        self.ready = None
        self.env = None

    # ---- parts

    def start_service(self):
        self.origin = Origin()
        ready = os.path.join(self.tmp, "service.json")
        settings = os.path.join(self.tmp, "settings.json")
        log = open(os.path.join(self.tmp, "service.log"), "w")
        p = subprocess.Popen(
            [os.path.join(build_dir(), "kovra-fake-service"), "--tls", "--address", "127.0.0.1",
             "--ca-dir", os.path.join(self.tmp, "ca"),
             "--server-core", os.path.join(source_dir(), "tests/support/standin/xray"),
             "--ready-file", ready, "--settings-out", settings] + self.service_args,
            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        self.procs.append(p)
        wait_until(lambda: os.path.exists(ready) and os.path.getsize(ready) > 0, what="the fake service")
        with open(ready) as f:
            self.ready = json.load(f)
        with open(settings) as f:
            s = json.load(f)
        s.update({
            "probe_urls": [self.origin.url("/generate_204"), self.origin.url("/generate_204?second")],
            "latency_probe_host": "127.0.0.1",
            "latency_probe_port": self.origin.port,
            "trace_url": self.origin.url("/cdn-cgi/trace"),
        })
        self.settings = settings
        with open(settings, "w") as f:
            json.dump(s, f, indent=2)

    def install(self):
        """An installed-tree layout: the program finds lib/, data/ and core/
        beside its executable."""
        prefix = os.path.join(self.tmp, "prefix")
        os.makedirs(os.path.join(prefix, "core"))
        shutil.copy2(os.path.join(build_dir(), "kovra-vpn"), prefix)
        os.symlink(os.path.join(build_dir(), "lib"), os.path.join(prefix, "lib"))
        os.symlink(os.path.join(source_dir(), "data"), os.path.join(prefix, "data"))
        os.symlink(os.path.join(source_dir(), "tests/support/standin/xray"), os.path.join(prefix, "core", "xray"))
        self.prefix = prefix

    def environment(self):
        home = os.path.join(self.tmp, "home")
        for d in ("config", "data", "cache", "tmp"):
            os.makedirs(os.path.join(home, d), exist_ok=True)
        data = os.path.join(home, "data", "kovra-vpn")
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(data, "mode"), "w") as f:
            f.write("proxy")
        env = dict(os.environ)
        env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "TMPDIR": os.path.join(home, "tmp"),
            "GSETTINGS_BACKEND": "keyfile",
            "KOVRA_SETTINGS": self.settings,
            "KOVRA_EXTRA_CA_CERTS": self.ready["ca_file"],
            "NO_AT_BRIDGE": "0",
            "XDG_CURRENT_DESKTOP": "GNOME",
        })
        env.pop("KOVRA_TEST_DATA", None)
        self.env = env
        self.home = home
        # The desktop's preference that the program follows.
        subprocess.run(["gsettings", "set", "org.gnome.desktop.interface", "color-scheme",
                        "prefer-dark" if self.dark else "default"], env=env, check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start_keyring(self):
        """A real Secret Service with an unlocked login keyring of the test's
        own home, so storing the session token never waits for a prompt."""
        p = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                             env=self.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=open(os.path.join(self.tmp, "keyring.log"), "w"), start_new_session=True)
        # Any non-empty password unlocks (and first creates) the login keyring
        # without a prompt.
        p.stdin.write(b"kovra-e2e")
        p.stdin.close()
        self.procs.append(p)
        wait_until(lambda: subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
            env=self.env, capture_output=True, text=True).stdout.strip().endswith("true"),
            what="the Secret Service")

    def start_reader(self):
        ready = os.path.join(self.tmp, "reader.ready")
        p = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)), "reader.py"),
                              ready], env=self.env, stdout=subprocess.DEVNULL,
                             stderr=open(os.path.join(self.tmp, "reader.log"), "w"), start_new_session=True)
        self.procs.append(p)
        # The accessibility bus and its registry start on the first call; on
        # a busy machine that can take one D-Bus reply time-out (25 s).
        wait_until(lambda: os.path.exists(ready) or p.poll() is not None, timeout=60, what="the screen reader")
        assert p.poll() is None, "the stand-in screen reader ended:\n" + self.log("reader.log")

    def criticals(self):
        """GLib's critical messages in the program's output (failed checks in
        GTK, ATK, GObject or our own code)."""
        return [line for line in self.log().splitlines() if "CRITICAL" in line]

    def start_app(self):
        log = open(os.path.join(self.tmp, "app.log"), "w")
        self.app = subprocess.Popen([os.path.join(self.prefix, "kovra-vpn")], env=self.env, stdout=log,
                                    stderr=subprocess.STDOUT, start_new_session=True)
        self.procs.append(self.app)

    def start(self):
        # A part that fails to come up takes the parts already started down
        # with it: nothing of a failed run outlives it.
        try:
            self.start_service()
            self.install()
            self.environment()
            self.start_keyring()
            if self.reader:
                self.start_reader()
            self.start_app()
        except BaseException:
            self.stop()
            raise
        return self

    def data_dir(self):
        """The program's own data folder in the test's home."""
        return os.path.join(self.home, "data", "kovra-vpn")

    def core_running(self):
        """A core started from the program's own core directory is alive."""
        core = os.path.join(self.prefix, "core", "xray")
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    args = f.read().split(b"\0")
            except OSError:
                continue
            if any(a.decode(errors="replace") == core for a in args) and b"run" in args:
                return True
        return False

    def log(self, name="app.log"):
        try:
            with open(os.path.join(self.tmp, name)) as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for p in reversed(self.procs):
            try:
                p.wait(timeout=8)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait()
        if self.origin:
            self.origin.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


if __name__ == "__main__":
    # `stack.py origin READY_FILE`: serves the local "internet" until killed
    # and writes its port to READY_FILE (the demo uses it).
    import sys

    if len(sys.argv) != 3 or sys.argv[1] != "origin":
        sys.exit("usage: stack.py origin READY_FILE")
    o = Origin()
    with open(sys.argv[2] + ".part", "w") as f:
        f.write("%d\n" % o.port)
    os.rename(sys.argv[2] + ".part", sys.argv[2])
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    threading.Event().wait()
