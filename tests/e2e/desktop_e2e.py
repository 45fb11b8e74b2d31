#!/usr/bin/python3
"""The real kovra-vpn on a virtual display with a private session bus.

Run under tests/support/with-display with NO_AT_BRIDGE=0. A stand-in tray
watcher (sni_watcher.py) plays the desktop panel; the window is driven the
way a user and a screen reader would: the window manager's close request
(WM_DELETE_WINDOW), buttons through AT-SPI, the tray menu over D-Bus.

Checks: a second start re-shows the window and leaves no second window or
tray item; the close dialog's three outcomes; "close_action" kept across a
restart; the tray menu and its "Закрыть"; the minimum size; the dark
background. Screenshots go to the artifacts folder.
"""
import argparse
import ctypes
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import Gio, GLib

APP_ID = "com.pellam.orvik_client"
TITLE = "KOVRA VPN"


def wait_for(cond, timeout=15.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        v = cond()
        if v:
            return v
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


# ---------------------------------------------------------------- X11

class X11:
    """Just enough Xlib to do what a window manager does to a window."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5)]

    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XInternAtom.restype = ctypes.c_ulong
        self.x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                      ctypes.c_void_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.d = self.x.XOpenDisplay(None)
        assert self.d, "cannot open the display"

    def close_request(self, win):
        """WM_DELETE_WINDOW, as a window manager's close button sends it."""
        ev = (ctypes.c_long * 24)()
        msg = X11.ClientMessage.from_buffer(ev)
        msg.type = 33  # ClientMessage
        msg.send_event = 1
        msg.display = self.d
        msg.window = win
        msg.message_type = self.x.XInternAtom(self.d, b"WM_PROTOCOLS", 0)
        msg.format = 32
        msg.data[0] = self.x.XInternAtom(self.d, b"WM_DELETE_WINDOW", 0)
        msg.data[1] = 0  # CurrentTime
        self.x.XSendEvent(self.d, win, 0, 0, ctypes.addressof(ev))
        self.x.XFlush(self.d)


def windows_named(title):
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return [int(m.group(1), 16) for m in re.finditer(r"(0x[0-9a-f]+) \"" + re.escape(title) + "\"", out)]


def viewable(win):
    out = subprocess.run(["xwininfo", "-id", hex(win)], capture_output=True, text=True).stdout
    return "IsViewable" in out


def geometry(win):
    out = subprocess.run(["xwininfo", "-id", hex(win)], capture_output=True, text=True).stdout
    g = {}
    for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
        g[key] = int(re.search(key + r":\s+(-?\d+)", out).group(1))
    return g


def screenshot(path):
    subprocess.run(["import", "-window", "root", path], check=True)


def pixel(path, x, y):
    fx = "%%[fx:round(255*p{%d,%d}.%s)]"
    fmt = ",".join(fx % (x, y, c) for c in "rgb")
    out = subprocess.run(["convert", path, "-format", fmt, "info:"], capture_output=True,
                         text=True).stdout
    return tuple(int(v) for v in out.strip().split(","))


# ---------------------------------------------------------------- the desktop around the program

class Session:
    def __init__(self, exe, artifacts, dark=False):
        self.exe = exe
        self.artifacts = artifacts
        self.home = tempfile.mkdtemp(prefix="kovra-e2e-")
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "GSETTINGS_BACKEND": "keyfile",
            "NO_AT_BRIDGE": "0",
            "KOVRA_SETTINGS": os.path.join(self.home, "settings.json"),
        })
        os.makedirs(self.env["XDG_CONFIG_HOME"])
        # The service is a closed loopback port: nothing leaves the machine.
        with open(self.env["KOVRA_SETTINGS"], "w") as f:
            json.dump({"api_hosts": ["127.0.0.1"], "api_port": 9,
                       "hosts_list_url": "http://127.0.0.1:9/hosts.json"}, f)
        subprocess.run(["gsettings", "set", "org.gnome.desktop.interface", "color-scheme",
                        "prefer-dark" if dark else "default"], env=self.env, check=True)
        self.proc = None

    def prefs(self):
        path = os.path.join(self.env["XDG_CONFIG_HOME"], "kovra-vpn", "preferences.json")
        try:
            with open(path) as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def start(self):
        self.log = open(os.path.join(self.home, "app.log"), "a")
        self.proc = subprocess.Popen([self.exe], env=self.env, stdout=self.log, stderr=self.log)
        return self.proc

    def start_again(self):
        """A second start: it must hand over to the running one and end with 0."""
        p = subprocess.run([self.exe], env=self.env, capture_output=True, timeout=20)
        return p.returncode

    def cleanup(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.home, ignore_errors=True)


class Tray:
    def __init__(self, watcher_script):
        self.proc = subprocess.Popen(["/usr/bin/python3", watcher_script], stdout=subprocess.PIPE,
                                     text=True, bufsize=1)
        self.lines = []
        os.set_blocking(self.proc.stdout.fileno(), False)
        wait_for(lambda: self._has("READY"), what="the stand-in watcher")
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def _read(self):
        while True:
            line = self.proc.stdout.readline()
            if not line:
                break
            self.lines.append(line.strip())

    def _has(self, prefix):
        self._read()
        return any(l.startswith(prefix) for l in self.lines)

    def registered(self):
        self._read()
        return [l.split(" ", 1)[1] for l in self.lines if l.startswith("REGISTERED ")]

    def unregistered(self):
        self._read()
        return [l.split(" ", 1)[1] for l in self.lines if l.startswith("UNREGISTERED ")]

    def call(self, dest, path, iface, method, args):
        return self.bus.call_sync(dest, path, iface, method, args, None, Gio.DBusCallFlags.NONE,
                                  5000, None).unpack()

    def tooltip(self, item):
        v = self.call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                      GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "ToolTip")))[0]
        return v[2]

    def menu(self, item):
        layout = self.call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           GLib.Variant("(iias)", (0, -1, [])))[1]
        return [(c[0], c[1].get("label", ""), c[1].get("type", "")) for c in layout[2]]

    def click(self, item, ident):
        self.call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (ident, "clicked", GLib.Variant("i", 0), 0)))

    def stop(self):
        self.proc.kill()
        self.proc.wait()


# ---------------------------------------------------------------- AT-SPI

def app_node():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.name == APP_ID:
            return a
    return None


def find(root, role, name):
    if root is None:
        return None
    try:
        return pyatspi.findDescendant(
            root, lambda n: n.getRoleName() == role and n.name == name and
            n.getState().contains(pyatspi.STATE_SHOWING))
    except Exception:
        return None


def press(button):
    button.queryAction().doAction(0)


def escape_key(win):
    g = geometry(win)
    pyatspi.Registry.generateMouseEvent(g["Absolute upper-left X"] + 20,
                                        g["Absolute upper-left Y"] + 20, "abs")
    pyatspi.Registry.generateKeyboardEvent(0xff1b, None, pyatspi.KEY_SYM)


# ---------------------------------------------------------------- the checks

def main_window():
    wins = wait_for(lambda: [w for w in windows_named(TITLE) if viewable(w)], what="the window")
    return wins


def quit_from_tray(tray, s, item):
    menu = tray.menu(item)
    assert [m[1] if m[2] != "separator" else "-" for m in menu] == \
        ["Открыть KOVRA VPN", "Отключить VPN", "-", "Закрыть"], menu
    tray.click(item, menu[3][0])
    assert s.proc.wait(timeout=20) == 0, "quitting ends with status 0"
    wait_for(lambda: item in tray.unregistered(), what="the tray item to go")


def test_single_instance_and_tray(exe, artifacts, watcher):
    tray = Tray(watcher)
    s = Session(exe, artifacts)
    try:
        s.start()
        wins = main_window()
        assert len(wins) == 1, wins
        win = wins[0]
        item = wait_for(lambda: tray.registered(), what="the tray item")[0]
        assert tray.tooltip(item) == "KOVRA VPN — отключено", tray.tooltip(item)
        hints = subprocess.run(["xprop", "-id", hex(win), "WM_NORMAL_HINTS"], capture_output=True,
                               text=True).stdout
        # The window can be made as small as 380 × 600 and no smaller (the
        # first screen fits in that), and starts at 390 × 680.
        m = re.search(r"minimum size: (\d+) by (\d+)", hints)
        assert m and (int(m.group(1)), int(m.group(2))) == (380, 600), hints
        g = geometry(win)
        assert (g["Width"], g["Height"]) == (390, 680), g
        wait_for(lambda: find(app_node(), "panel", "LoginScreen"), what="the first screen")
        screenshot(os.path.join(artifacts, "e2e-window-light.png"))
        assert pixel(os.path.join(artifacts, "e2e-window-light.png"), g["Absolute upper-left X"] + 5,
                     g["Absolute upper-left Y"] + 5) == (242, 242, 247)

        # A second start while the window is open, then while it is hidden.
        assert s.start_again() == 0
        X11().close_request(win)
        keep = wait_for(lambda: find(app_node(), "push button", "Свернуть в трей"), what="the dialog")
        press(keep)
        wait_for(lambda: not viewable(win), what="the window to hide")
        assert s.start_again() == 0, "a second start ends with 0"
        wait_for(lambda: viewable(win), what="the window to come back")
        assert [w for w in windows_named(TITLE) if viewable(w)] == [win], "no second window"
        assert tray.registered() == [item], tray.lines
        assert s.proc.poll() is None
        quit_from_tray(tray, s, item)
    finally:
        s.cleanup()
        tray.stop()


def test_close_dialog(exe, artifacts, watcher):
    tray = Tray(watcher)
    s = Session(exe, artifacts)
    try:
        s.start()
        win = main_window()[0]
        item = wait_for(lambda: tray.registered(), what="the tray item")[0]
        wait_for(lambda: find(app_node(), "panel", "LoginScreen"), what="the first screen")

        # Dismissed with Escape: nothing happens.
        X11().close_request(win)
        wait_for(lambda: find(app_node(), "push button", "Свернуть в трей"), what="the dialog")
        screenshot(os.path.join(artifacts, "e2e-close-dialog.png"))
        escape_key(win)
        wait_for(lambda: not find(app_node(), "push button", "Свернуть в трей"),
                 what="the dialog to go")
        assert viewable(win) and s.proc.poll() is None
        assert "close_action" not in s.prefs()

        # "Свернуть в трей": hidden, remembered.
        X11().close_request(win)
        press(wait_for(lambda: find(app_node(), "push button", "Свернуть в трей"), what="the dialog"))
        wait_for(lambda: not viewable(win), what="the window to hide")
        assert s.prefs().get("close_action") == "tray", s.prefs()
        assert s.proc.poll() is None, "the program stays in the tray"

        # After a restart closing hides at once, without a question.
        menu = tray.menu(item)
        tray.click(item, menu[0][0])  # "Открыть KOVRA VPN"
        wait_for(lambda: viewable(win), what="the window to come back from the tray")
        quit_from_tray(tray, s, item)
        s.start()
        win = main_window()[0]
        item = wait_for(lambda: [i for i in tray.registered() if i != item],
                        what="the tray item after the restart")[0]
        wait_for(lambda: find(app_node(), "panel", "LoginScreen"), what="the first screen")
        X11().close_request(win)
        wait_for(lambda: not viewable(win), what="the window to hide without asking")
        assert not find(app_node(), "push button", "Свернуть в трей")
        quit_from_tray(tray, s, item)
    finally:
        s.cleanup()
        tray.stop()


def test_close_dialog_quit(exe, artifacts, watcher):
    tray = Tray(watcher)
    s = Session(exe, artifacts, dark=True)
    try:
        s.start()
        win = main_window()[0]
        item = wait_for(lambda: tray.registered(), what="the tray item")[0]
        wait_for(lambda: find(app_node(), "panel", "LoginScreen"), what="the first screen")
        shot = os.path.join(artifacts, "e2e-window-dark.png")
        screenshot(shot)
        g = geometry(win)
        assert pixel(shot, g["Absolute upper-left X"] + 5, g["Absolute upper-left Y"] + 5) == \
            (0, 0, 0), "a dark desktop gets a black window"
        X11().close_request(win)
        press(wait_for(lambda: find(app_node(), "push button", "Закрыть"), what="the dialog"))
        assert s.proc.wait(timeout=20) == 0
        wait_for(lambda: item in tray.unregistered(), what="the tray item to go")
        assert "close_action" not in s.prefs()
    finally:
        s.cleanup()
        tray.stop()


def test_no_tray(exe, artifacts, watcher):
    s = Session(exe, artifacts)
    try:
        s.start()
        win = main_window()[0]
        wait_for(lambda: find(app_node(), "panel", "LoginScreen"), what="the first screen")
        X11().close_request(win)
        press(wait_for(lambda: find(app_node(), "push button", "Закрыть"), what="the dialog"))
        assert s.proc.wait(timeout=20) == 0
    finally:
        s.cleanup()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--artifacts", required=True)
    args = ap.parse_args()
    os.makedirs(args.artifacts, exist_ok=True)
    watcher = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sni_watcher.py")
    failed = 0
    for t in (test_single_instance_and_tray, test_close_dialog, test_close_dialog_quit, test_no_tray):
        try:
            t(args.exe, args.artifacts, watcher)
            print("PASS", t.__name__, flush=True)
        except Exception as e:  # report every scenario, fail at the end
            failed += 1
            print("FAIL", t.__name__, repr(e), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
