"""Driving the program as a person and a screen reader would: controls are
found through AT-SPI by their role and accessible name and pressed through
their action; text is typed with real key events through the X server
(XTest, by xdotool) into the field clicked with the real pointer, so the
program sees exactly what a keyboard sends.
"""
import os
import subprocess
import time

import pyatspi

from stack import wait_until

ROLE = {
    "button": pyatspi.ROLE_PUSH_BUTTON,
    "text": pyatspi.ROLE_TEXT,
    "password": pyatspi.ROLE_PASSWORD_TEXT,
    "label": pyatspi.ROLE_LABEL,
    "frame": pyatspi.ROLE_FRAME,
    "panel": pyatspi.ROLE_PANEL,
}


def _walk(node, depth=0):
    if node is None or depth > 80:
        return
    yield node
    try:
        n = node.childCount
    except Exception:
        return
    for i in range(n):
        try:
            c = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from _walk(c, depth + 1)


def showing(node):
    try:
        s = node.getState()
        return s.contains(pyatspi.STATE_SHOWING) and s.contains(pyatspi.STATE_VISIBLE)
    except Exception:
        return False


class App:
    def __init__(self, pid, process=None):
        self.pid = pid
        self.process = process
        self.root = wait_until(self._find_app, timeout=40, what="the program on the accessibility bus")

    def _find_app(self):
        # A program that ended before it showed up fails the run at once,
        # with its exit status, rather than after the whole wait.
        if self.process is not None and self.process.poll() is not None:
            raise RuntimeError("the program ended (exit status %d) before it showed a window"
                               % self.process.returncode)
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            try:
                if a is not None and a.get_process_id() == self.pid:
                    return a
            except Exception:
                continue
        return None

    def all(self, role=None, name=None, contains=None, visible=True):
        out = []
        r = ROLE.get(role, role)
        for n in _walk(self.root):
            try:
                if r is not None and n.getRole() != r:
                    continue
                nm = n.name or ""
                if name is not None and nm != name:
                    continue
                if contains is not None and contains not in nm:
                    continue
                if visible and not showing(n):
                    continue
                out.append(n)
            except Exception:
                continue
        return out

    def find(self, role=None, name=None, contains=None, timeout=20):
        what = "%s %r" % (role, name if name is not None else contains)
        return wait_until(lambda: (self.all(role, name, contains) or [None])[0], timeout=timeout, what=what)

    def gone(self, role=None, name=None, contains=None, timeout=20):
        wait_until(lambda: not self.all(role, name, contains), timeout=timeout,
                   what="%s %r to disappear" % (role, name if name is not None else contains))

    def texts(self):
        """Every visible label's text, for assertions and failure messages."""
        return [n.name for n in self.all("label") if n.name]

    def has_text(self, text):
        return any(text == t for t in self.texts())

    def wait_text(self, text, timeout=20):
        wait_until(lambda: self.has_text(text), timeout=timeout, what="the text %r (shown: %r)" % (text, self.texts()[:40]))

    def present(self, text):
        """A label with exactly this text is on the page, even when it is
        scrolled out of view (AT-SPI's "showing" means on screen)."""
        for n in self.all("label", text, visible=False):
            try:
                if n.getState().contains(pyatspi.STATE_VISIBLE):
                    return True
            except Exception:
                continue
        return False

    def wait_present(self, text, timeout=20):
        wait_until(lambda: self.present(text), timeout=timeout, what="the text %r on the page" % text)

    def press(self, name, role="button", timeout=20):
        node = self.find(role, name, timeout=timeout)
        wait_until(lambda: node.getState().contains(pyatspi.STATE_SENSITIVE), what="%r to be enabled" % name)
        action = node.queryAction()
        for i in range(action.nActions):
            if action.getName(i) in ("click", "press", "activate"):
                action.doAction(i)
                return node
        action.doAction(0)
        return node

    @staticmethod
    def _xdo(*args):
        subprocess.run(["xdotool"] + [str(a) for a in args], check=True)

    def reveal(self, node, bottom_bar=110):
        """Scrolls with the mouse wheel until `node` is clear of the window's
        edges and of the floating tab bar."""
        fx, fy, fw, fh = self.frame().queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        for _ in range(40):
            x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            if y + h <= fy + fh - bottom_bar and y >= fy:
                return
            self._xdo("mousemove", fx + fw // 2, fy + fh // 3, "click", "5" if y >= fy else "4")
        raise AssertionError("cannot scroll %r into view" % node.name)

    def click(self, node):
        self.reveal(node)
        x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        assert w > 0 and h > 0, "%r has no place on the screen" % node.name
        self._xdo("mousemove", x + w // 2, y + h // 2, "click", "1")
        return node

    def keys(self, *names):
        self._xdo("key", "--clearmodifiers", *names)

    def type(self, text):
        if text:
            self._xdo("type", "--delay", "30", text)

    def type_into(self, name, text, role=None, expect=""):
        """Clicks into the field, clears it with Ctrl+A and Backspace and types
        `text` key by key, as a person does; then waits until the field shows
        `expect` (by default the text itself; None: do not wait, for a field
        that goes away on its last key)."""
        node = None
        for r in ([role] if role else ["text", "password"]):
            found = self.all(r, name)
            if found:
                node = found[0]
                break
        if node is None:
            node = wait_until(lambda: (self.all("text", name) + self.all("password", name) or [None])[0],
                              what="the field %r" % name)
        self.click(node)
        wait_until(lambda: node.getState().contains(pyatspi.STATE_FOCUSED), what="focus in %r" % name)
        self.keys("ctrl+a", "BackSpace")
        if text.isascii():
            self.type(text)
        else:
            # XTest cannot deliver Cyrillic keysyms to GTK under Xvfb (xdotool
            # remaps a spare keycode per character and GTK reads the keymap
            # late): such text goes in through the field's editable-text
            # interface, one character at a time at the caret, after the
            # real click and clearing above.
            et = node.queryEditableText()
            for ch in text:
                et.insertText(node.queryText().caretOffset, ch, len(ch.encode("utf-8")))
        if expect is not None:
            want = text if expect == "" else expect
            if node.getRole() == pyatspi.ROLE_PASSWORD_TEXT:
                # Shown as bullets: every key has arrived once there are as many.
                wait_until(lambda: node.queryText().characterCount == len(want), timeout=10,
                           what="%d characters in %r" % (len(want), name))
            else:
                wait_until(lambda: self.value(node) == want, timeout=10,
                           what="%r in %r (shows %r)" % (want, name, self.value(node)))
        return node

    def value(self, node):
        t = node.queryText()
        return t.getText(0, t.characterCount)

    def frame(self):
        return self.find("frame", None)

    def screenshot(self, path):
        """The program's window as it is on screen, as a PNG."""
        f = self.frame()
        x, y, w, h = f.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        crop = "%dx%d+%d+%d" % (w, h, x, y)
        # Animations (the button's 300 ms change, fades) settle first: shoot
        # until two pictures in a row are the same, or give up after a while
        # (a spinner never settles).
        previous = None
        deadline = time.monotonic() + 3
        while True:
            subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", path],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(path, "rb") as fh:
                data = fh.read()
            if data == previous or time.monotonic() > deadline:
                return path
            previous = data
