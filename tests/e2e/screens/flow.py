"""What the end-to-end flows share: a person at the real program (every
event through the X server), the flow's screenshots, the e-mail sign-in of
the demo account, and running a flow so that a failure leaves its traceback,
a picture, what was on screen and the logs."""
import os
import subprocess
import traceback

import pyatspi

from stack import build_dir, wait_until
from ui import App


class Person:
    """Hands on the keyboard and the mouse: every event goes through the X
    server (XTest), to wherever the program's window really is."""

    def __init__(self, app):
        self.app = app

    @staticmethod
    def _xdo(*args):
        subprocess.run(["xdotool"] + [str(a) for a in args], check=True)

    def click(self, node, scroll=True):
        if scroll:
            self.reveal(node)
        x, y, w, h = self.settled(node)
        self._xdo("mousemove", x + w // 2, y + h // 2, "click", "1")
        return node

    def settled(self, node):
        """Where `node` is once it stands still inside the window: a person
        waits for a page's slide to end before aiming at what is on it."""
        fx, fy, fw, fh = self.app.frame().queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        seen = [None]

        def still():
            now = tuple(node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS))
            x, y, w, h = now
            inside = w > 0 and h > 0 and x >= fx and y >= fy and x + w <= fx + fw and y + h <= fy + fh
            stood, seen[0] = seen[0] == now, now
            return now if inside and stood else None

        return wait_until(still, what="%r to stand still inside the window" % node.name)

    def reveal(self, node, bottom_bar=110):
        """Scrolls with the mouse wheel until `node` is clear of the window's
        edges and of the floating tab bar."""
        self.app.reveal(node, bottom_bar)

    def press(self, name, role="button", timeout=20, scroll=True):
        node = self.app.find(role, name, timeout=timeout)
        wait_until(lambda: node.getState().contains(pyatspi.STATE_SENSITIVE), what="%r to be enabled" % name)
        return self.click(node, scroll)

    def tab(self, name):
        """An item of the floating tab bar (never scrolled)."""
        return self.press(name, scroll=False)

    def press_over(self, name):
        """A control of a sheet or dialog: over everything, tab bar included."""
        return self.press(name, scroll=False)

    def keys(self, *names):
        self._xdo("key", "--clearmodifiers", *names)

    def type(self, text):
        self._xdo("type", "--delay", "30", text)

    def type_into(self, node, text):
        """Clicks into the field, clears it with the keyboard and types."""
        self.click(node)
        wait_until(lambda: node.getState().contains(pyatspi.STATE_FOCUSED), what="focus in %r" % node.name)
        self.keys("ctrl+a", "BackSpace")
        self.type(text)


class Flow:
    """One flow against a started stack. `name` prefixes its screenshots
    (<name>-<step>-<variant>.png in $KOVRA_BUILD_DIR/artifacts/screens; the
    first screens' flow has none)."""

    name = "screens"

    def __init__(self, stack, variant):
        self.stack = stack
        self.variant = variant
        self.app = App(stack.app.pid, stack.app)
        self.hand = Person(self.app)
        self.shots = os.path.join(build_dir(), "artifacts", "screens")

    def shot(self, step):
        prefix = self.name + "-" if self.name else ""
        path = os.path.join(self.shots, "%s%s-%s.png" % (prefix, step, self.variant))
        self.app.screenshot(path)
        print("screenshot", path)

    def sign_in(self):
        """The demo account by e-mail, typed."""
        a, h = self.app, self.hand
        h.press("Почта")
        h.type_into(a.find("text", "Email или номер телефона"), "demo@kovra.example")
        h.type_into(a.find("password", "Пароль"), "demo1234")
        h.press("Войти")
        a.find("button", "Подключить VPN", timeout=30)
        a.wait_text("Не подключено")

    def diagnose(self):
        """More to print when the flow failed (after the screen's texts)."""


def run_flow(stack, flow_class, variant, steps):
    """Runs `steps(flow)` once the sign-in screen is up; always stops the
    stack. Returns the exit code."""
    ok = False
    flow = None
    try:
        flow = flow_class(stack, variant)
        flow.app.find("button", "Получить звонок", timeout=40)
        steps(flow)
        ok = True
    except Exception:
        traceback.print_exc()
        try:
            flow.shot("failure")
            print("shown:", flow.app.texts())
            flow.diagnose()
        except Exception:
            pass
    finally:
        if not ok:
            print("---- app log\n" + stack.log()[-6000:])
            print("---- service log\n" + stack.log("service.log")[-3000:])
        stack.stop()
    return 0 if ok else 1
