#!/usr/bin/python3
"""The account's pages end to end, as a person uses them: the real kovra-vpn
under Xvfb with the fake service, real pointer clicks, drags and key presses
(XTest, through xdotool); AT-SPI only finds controls and reads them.

  - sign in by e-mail, typed;
  - devices: rename "Мама" through its menu with the keyboard, block and
    unblock "Мой телефон", delete another by dragging its row to the left
    with the mouse and confirming;
  - referral: copy the invite code and read the real clipboard back with
    xclip;
  - connect, then send a support report from the profile tab.

The fake service writes down every request to the devices and the report
(method, path, query, body): the test checks that each action sent exactly
what it should, and nothing more. The program's output has no GTK or ATK
warnings (a screen reader is on the bus all along).

Screenshots go to $KOVRA_BUILD_DIR/artifacts/screens (account-*.png).
"""
import json
import os
import re
import subprocess
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pyatspi  # noqa: E402

from flow import Flow, Person, run_flow  # noqa: E402
from stack import Stack, wait_until  # noqa: E402
from ui import showing  # noqa: E402

PANEL = "demo-7f3a9c"
THIS_APP = "0.9.12 (35)"


class AccountStack(Stack):
    """The usual stack; the fake service records the account's writes."""

    def __init__(self, dark):
        super().__init__(dark=dark, reader=True)
        self.record = os.path.join(self.tmp, "requests.jsonl")
        self.service_args += ["--record", self.record, "--record-path", "/api/devices/",
                              "--record-path", "/api/web/report", "--record-path", "/api/web/ref/"]

    def requests(self, writes_only=True):
        try:
            with open(self.record) as f:
                got = [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []
        return [r for r in got if not writes_only or r["method"] != "GET"]


def clipboard(env):
    r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=env, capture_output=True, text=True,
                       timeout=10)
    return r.stdout if r.returncode == 0 else None


class Run(Flow):
    name = "account"

    def diagnose(self):
        from ui import _walk

        print("fields:", [(n.getRoleName(), n.name, showing(n)) for n in _walk(self.app.root)
                          if n.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_ENTRY)])

    def __init__(self, stack, variant):
        super().__init__(stack, variant)
        self.seen = 0  # requests of the service already checked

    def insert(self, field, text):
        """Text the keyboard of Xvfb cannot type (XTest has no Cyrillic
        keysyms GTK reads in time): put in at the caret through the field's
        editable text, one character at a time, as an input method does.
        The field has been clicked and cleared with real keys before."""
        et = field.queryEditableText()
        for ch in text:
            et.insertText(field.queryText().caretOffset, ch, len(ch.encode("utf-8")))
        wait_until(lambda: self.app.value(field) == text, timeout=10,
                   what="%r in the field (shows %r)" % (text, self.app.value(field)))

    def expect_requests(self, want, what):
        """The writes since the last check are exactly `want` (method, path,
        decoded query), in order."""
        def got():
            return [(r["method"], r["path"], dict(urllib.parse.parse_qsl(r["query"])))
                    for r in self.stack.requests()[self.seen:]]
        try:
            wait_until(lambda: len(got()) >= len(want), timeout=30, what=what)
        except TimeoutError:
            raise AssertionError("%s: the service saw %r" % (what, got()))
        assert got() == want, "%s: the service saw %r, not %r" % (what, got(), want)
        self.seen += len(want)

    def on_page(self, name):
        """A button of the page in front, even when it is scrolled out of
        view (then GTK gives it no place on the screen)."""
        def find():
            # The topmost: "Профиль" is also the tab bar's item, at the bottom.
            found = [n for n in self.app.all("button", name, visible=False)
                     if n.getState().contains(pyatspi.STATE_VISIBLE)]
            found.sort(key=lambda n: n.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)[1])
            return found[0] if found else None
        return wait_until(find, what="the button %r on the page" % name)

    def row(self, name, up=False):
        """Presses a control of the page, first scrolled to with the mouse
        wheel (down, or `up`) until it is on the screen."""
        node = self.on_page(name)
        fx, fy, fw, fh = self.app.frame().queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        for _ in range(60):
            if showing(node):
                break
            Person._xdo("mousemove", fx + fw // 2, fy + fh // 3, "click", "4" if up else "5")
        else:
            raise AssertionError("cannot scroll to %r" % name)
        self.hand.click(node)

    def back(self):
        """The page's back pill (the page may have been scrolled down)."""
        self.row("Профиль", up=True)
        self.on_page("Пригласить друга")

    def restore_buttons(self):
        """Rows of blocked or removed devices (their "Вернуть" sits inside the
        row, which a screen reader reads as one button with the row's
        subtitle as its description)."""
        n = 0
        for b in self.app.all("button", visible=False):
            try:
                d = b.description or ""
            except Exception:
                continue
            if d.endswith("заблокировано") or d.endswith("удалено из подписки"):
                n += 1
        return n

    def drag_left(self, node, distance=260):
        self.hand.reveal(node)
        x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        sx, sy = x + w * 85 // 100, y + h // 2
        args = ["mousemove", sx, sy, "mousedown", "1"]
        for step in range(1, 9):
            args += ["sleep", "0.03", "mousemove", sx - distance * step // 8, sy]
        args += ["mouseup", "1"]
        Person._xdo(*args)

    def devices(self):
        a, h = self.app, self.hand
        dev = "/api/devices/%s/" % PANEL
        h.tab("Профиль")
        self.row("Устройства")
        a.find("button", "Профиль")  # the back pill
        a.wait_text("Это устройство", timeout=30)
        a.wait_text("Подключено 3 из 5 — можно добавить ещё 2")
        assert self.restore_buttons() == 2, self.restore_buttons()
        self.shot("devices")

        # Rename "Мама" through the menu: a real click into the field, the
        # old name cleared with real keys, the new one put in at the caret.
        h.press("Мама")
        h.press_over("Переименовать")
        field = a.find("text", "Название устройства")
        h.click(field, scroll=False)
        wait_until(lambda: field.getState().contains(pyatspi.STATE_FOCUSED), what="focus in the name field")
        h.keys("ctrl+a", "BackSpace")
        wait_until(lambda: a.value(field) == "", what="the old name cleared")
        self.insert(field, "Бабушка")
        self.shot("rename")
        h.keys("Return")
        a.find("button", "Бабушка", timeout=30)
        a.gone("button", "Мама")
        self.expect_requests([("POST", dev + "ios-5d21e0/name", {"name": "Бабушка"})], "the rename")

        # Block, then unblock from the menu.
        h.press("Мой телефон")
        h.press_over("Заблокировать")
        wait_until(lambda: self.restore_buttons() == 3, timeout=30, what="the phone among the blocked")
        a.wait_text("Подключено 2 из 5 — можно добавить ещё 3")
        self.expect_requests([("POST", dev + "a1f4c2d9e8b7/block", {})], "the block")
        self.shot("blocked")
        h.press("Мой телефон")
        h.press_over("Разблокировать")
        wait_until(lambda: self.restore_buttons() == 2, timeout=30, what="the phone back among the others")
        self.expect_requests([("POST", dev + "a1f4c2d9e8b7/unblock", {})], "the unblock")

        # A drag that comes back before the threshold deletes nothing.
        self.drag_left(a.find("button", "Бабушка"), distance=40)
        self.drag_left(a.find("button", "Бабушка"))
        a.wait_text("Удалить устройство?")
        self.shot("swipe-confirm")
        h.press_over("Удалить")
        wait_until(lambda: self.restore_buttons() == 3, timeout=30, what="the removed device among the removed")
        a.wait_text("Подключено 2 из 5 — можно добавить ещё 3")
        self.expect_requests([("DELETE", dev + "ios-5d21e0", {})], "the swipe-delete")
        self.shot("devices-after")
        self.back()

    def referral(self):
        a, h = self.app, self.hand
        self.row("Пригласить друга")
        a.wait_text("30 ₽ за каждого друга", timeout=30)
        self.shot("referral")
        h.press("Скопировать код")
        a.wait_text("Код скопирован")
        got = wait_until(lambda: clipboard(self.stack.env), what="the clipboard")
        assert got == "ANNA24", repr(got)
        self.back()

    def report_while_connected(self):
        a, h = self.app, self.hand
        h.tab("VPN")
        h.press("Подключить VPN", scroll=False)
        a.wait_text("Подключено", timeout=60)
        h.tab("Профиль")
        self.row("Отчёт в поддержку")
        a.wait_text("Отчёт в поддержку")
        field = a.find("text", "Что случилось?")
        # Two letters are refused before anything is measured or sent.
        h.click(field)
        wait_until(lambda: field.getState().contains(pyatspi.STATE_FOCUSED), what="focus in the report")
        h.type(" ok ")
        h.press("Отправить отчёт")
        a.wait_text("Напишите пару слов: что именно не работает")
        assert not self.stack.requests()[self.seen:], self.stack.requests()[self.seen:]
        h.click(field)
        h.keys("ctrl+a", "BackSpace")
        wait_until(lambda: a.value(field) == "", what="the report field cleared")
        h.type("  LTE: YouTube does not load  ")
        self.shot("report")
        h.press("Отправить отчёт")
        # The sent state: one row with the check mark.
        a.find(pyatspi.ROLE_LIST_ITEM, "Отчёт отправлен", timeout=60)
        a.gone("text", "Что случилось?")
        self.shot("report-sent")
        self.expect_requests([("POST", "/api/web/report", {})], "the report")
        self.check_report(self.stack.requests()[-1]["body"])
        self.back()

    def check_report(self, body):
        assert body["text"] == "LTE: YouTube does not load", body
        info = body["info"]
        keys = list(info)
        assert keys[:5] == ["app", "platform", "selected", "subscription", "balance"], keys
        assert keys[-2:] == ["pings", "check"], keys
        assert info["app"] == THIS_APP, info
        assert info["platform"] == "linux", info
        # A new account connects with the automatic choice.
        assert info["selected"] == "⚡ Авто", info
        assert info["subscription"] == "активна (base)", info
        assert info["balance"] == "450,00 ₽", info
        # The engine's own account of itself, in its order.
        device = keys[5:-2]
        assert device == ["model", "network", "state", "vpn_mode", "server", "error", "log"], device
        assert info["model"].startswith("Linux "), info
        assert info["network"] == "" and info["error"] == "", info
        assert info["state"] == "connected", info
        assert info["vpn_mode"] == "proxy", info
        assert info["pings"] == "не проверялся — VPN включён", info
        check = info["check"]
        # The local trace answers loc=NL from 203.0.113.7.
        assert re.match(r"^ok \d+ мс, выход Нидерланды 203\.0\.113\.7$", check), check
        # Never the session, the password or the core's whole log.
        text = json.dumps(body, ensure_ascii=False)
        assert "kvs_" not in text and "demo1234" not in text, text
        assert isinstance(info["log"], list) and len(info["log"]) <= 40, info["log"]


def main(theme):
    stack = AccountStack(dark=theme == "dark").start()

    def steps(run):
        run.sign_in()
        run.devices()
        run.referral()
        run.report_while_connected()
        criticals = stack.criticals()
        assert not criticals, "%d critical messages:\n%s" % (len(criticals), "\n".join(criticals[:20]))

    return run_flow(stack, Run, theme, steps)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "light"))
