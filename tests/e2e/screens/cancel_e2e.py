#!/usr/bin/python3
"""The power button pressed again while the VPN is still connecting, as a
person does it: the real kovra-vpn under Xvfb with the fake service, real
pointer clicks (XTest, through xdotool); AT-SPI only finds controls and
reads them.

The program's cores never print their start line here (the stand-in core's
"no_start_line" knob, given through the program's environment), so the
connect stays at "Подключение…" for as long as the engine would wait for
it (20 s). The person signs in, presses the power button, and once the core
runs presses it again. Then, well before the engine's own limit:

  - the tab says "Не подключено" and offers "Подключить VPN" (not an error);
  - no core runs;
  - the desktop proxy holds the user's own manual proxy, every key as it was
    (real gsettings on the test's own key file);
  - in tunnel mode, the core's TUN interface is gone with it.

`cancel_e2e.py proxy` runs under tests/support/with-display. `cancel_e2e.py
tunnel` needs root for a network namespace of its own, where the stand-in
core creates a real TUN interface: it starts itself there, under its own
display; without root it is skipped (exit code 77) and says why.

Screenshots go to $KOVRA_BUILD_DIR/artifacts/screens (cancel-*.png).
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

SKIP = 77

# The user's own manual proxy, different in every key the program touches.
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


def into_namespace(mode):
    """Tunnel mode runs in a network namespace of its own, display and all;
    returns only when already there (or for proxy mode)."""
    if mode != "tunnel" or os.environ.get("KOVRA_TEST_NETNS") == "1":
        return
    if os.geteuid() != 0:
        print("SKIPPED: tunnel mode needs root for a network namespace of its own")
        sys.exit(SKIP)
    if not os.path.exists("/dev/net/tun"):
        print("SKIPPED: no /dev/net/tun on this machine")
        sys.exit(SKIP)
    here = os.path.dirname(os.path.abspath(__file__))
    display = os.path.join(here, "../../support/with-display")
    env = dict(os.environ, KOVRA_TEST_NETNS="1", NO_AT_BRIDGE="0")
    # The script's own path and arguments travel as $0 and $@. The X
    # server's socket folder is the namespace's own too: display numbers are
    # chosen per network namespace, so an X server of the host may take the
    # same number and would otherwise replace or remove our socket file.
    argv = ["unshare", "-n", "-m", "--", "sh", "-c",
            'ip link set lo up && mkdir -p /tmp/.X11-unix && '
            'mount -t tmpfs -o mode=1777 kovra-x11 /tmp/.X11-unix && exec "$0" "$@"',
            display, "/usr/bin/python3", os.path.abspath(__file__), mode]
    os.execvpe("unshare", argv, env)


def flow_class():
    """The flow, defined once the script runs where it is meant to (its
    namespace and display): the shared parts talk to the display."""
    from flow import Flow

    class Run(Flow):
        name = "cancel"

        def press_twice(self):
            from stack import wait_until

            a, h, s = self.app, self.hand, self.stack
            assert s.desktop_proxy() == dict(((k[0], k[1]), k[2]) for k in USER), s.desktop_proxy()
            h.press("Подключить VPN")
            a.wait_text("Подключение…", timeout=10)
            # The engine is waiting for the core's start line now (in tunnel mode
            # with the interface up); a start that waited this long never ends
            # by itself before 20 s.
            wait_until(s.core_running, timeout=15, what="the core to start")
            if self.variant == "tunnel":
                wait_until(lambda: s.link_exists("KOVRA"), timeout=10, what="the TUN interface")
            a.wait_text("Подключение…")
            self.shot("connecting")
            pressed = time.monotonic()
            h.press("Отключить VPN")
            a.wait_text("Не подключено", timeout=10)
            a.find("button", "Подключить VPN")
            took = time.monotonic() - pressed
            assert took < 15, "the start ended by its own limit, not by the button (%.1f s)" % took
            wait_until(lambda: not s.core_running(), timeout=5, what="the core to end")
            wait_until(lambda: s.desktop_proxy() == dict(((k[0], k[1]), k[2]) for k in USER), timeout=5,
                       what="the user's own proxy (now %r)" % (s.desktop_proxy(),))
            if self.variant == "tunnel":
                wait_until(lambda: not s.link_exists("KOVRA") and not s.link_exists("KOVRA-2"), timeout=5,
                           what="the TUN interface to go")
            assert not a.has_text("Не удалось подключиться"), a.texts()
            self.shot("stopped")
            print("the second press ended the connect in %.1f s" % took)

    return Run


def main(mode):
    into_namespace(mode)
    from stack import Stack

    class CancelStack(Stack):
        """The usual stack, in the given mode, with the user's own manual
        proxy set and cores that never report their start."""

        def environment(self):
            super().environment()
            if mode == "tunnel":
                os.unlink(os.path.join(self.data_dir(), "mode"))
            self.env["KOVRA_STANDIN_X_TEST"] = json.dumps({"no_start_line": True})
            for schema, key, value in USER:
                subprocess.run(["gsettings", "set", schema, key, value], env=self.env, check=True)

        def desktop_proxy(self):
            out = subprocess.run(["gsettings", "list-recursively", "org.gnome.system.proxy"], env=self.env,
                                 capture_output=True, text=True).stdout
            got = {}
            for line in out.splitlines():
                parts = line.split(" ", 2)
                if len(parts) == 3 and (parts[0], parts[1]) in {(k[0], k[1]) for k in USER}:
                    got[(parts[0], parts[1])] = parts[2]
            return got

        @staticmethod
        def link_exists(name):
            return subprocess.run(["ip", "link", "show", "dev", name], capture_output=True).returncode == 0

    stack = CancelStack().start()

    from flow import run_flow

    def steps(run):
        run.sign_in()
        run.press_twice()

    return run_flow(stack, flow_class(), mode, steps)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "proxy"))
