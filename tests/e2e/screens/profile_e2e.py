#!/usr/bin/python3
"""The profile tab end to end, as a person does it: the real kovra-vpn under
Xvfb with the fake service and stand-in cores, driven with real pointer
clicks and key presses (XTest, through xdotool); AT-SPI only finds controls
and reads them.

  - two real programs run meanwhile (copies of tail(1) under names of their
    own);
  - sign in by e-mail, connect in tunnel mode;
  - on the profile tab switch to proxy mode: the question, "Включить", the VPN
    goes off and stays off;
  - connect again (now in proxy mode), open "Программы", find one of the
    programs by searching, switch it off, go back: the toast, the reconnect,
    and the core's configuration sends that program direct;
  - the bell on the VPN tab opens the news: the two unread items are marked,
    the badge on the profile tab goes;
  - sign out, confirmed: the login screen, the core gone, the desktop's proxy
    put back.

Screenshots go to $KOVRA_BUILD_DIR/artifacts/screens (profile-*.png).
"""
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pyatspi  # noqa: E402

from flow import Flow, run_flow  # noqa: E402
from stack import Stack, wait_until  # noqa: E402
from ui import showing  # noqa: E402

PROGRAMS = ("notes-keeper", "photo-viewer")


class ProfileStack(Stack):
    """The usual stack, the program starting in tunnel mode, and two real
    programs running beside it."""

    def environment(self):
        super().environment()
        os.unlink(os.path.join(self.data_dir(), "mode"))
        bindir = os.path.join(self.tmp, "programs")
        os.makedirs(bindir, exist_ok=True)
        for name in PROGRAMS:
            exe = os.path.join(bindir, name)
            shutil.copy2("/usr/bin/tail", exe)
            p = subprocess.Popen([exe, "-f", "/dev/null"], start_new_session=True)
            self.procs.append(p)

    def mode(self):
        try:
            with open(os.path.join(self.data_dir(), "mode")) as f:
                return f.read().strip()
        except FileNotFoundError:
            return "tunnel"

    def run_config(self):
        try:
            with open(os.path.join(self.data_dir(), "run.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def proxy_mode(self):
        return subprocess.run(["gsettings", "get", "org.gnome.system.proxy", "mode"], env=self.env,
                              capture_output=True, text=True).stdout.strip()


class Run(Flow):
    name = "profile"

    def connect(self):
        a, h = self.app, self.hand
        h.tab("VPN")
        h.press("Подключить VPN")
        a.wait_text("Подключено", timeout=60)
        a.find("button", "Отключить VPN")
        assert self.stack.core_running(), "the core runs"

    def on_page(self, role, name, timeout=20):
        """A control of the page, perhaps scrolled out of view."""
        def look():
            for n in self.app.all(role, name, visible=False):
                try:
                    if n.getState().contains(pyatspi.STATE_VISIBLE):
                        return n
                except Exception:
                    continue
            return None
        return wait_until(look, timeout=timeout, what="%s %r on the page" % (role, name))

    def row(self, title):
        """A row with a switch (a mode row, a program), by its title; the
        switch itself is part of the row for a screen reader, whose
        description ends in ", включён" or ", выключен" (mode rows) or says
        "Через VPN" or "Напрямую" (programs)."""
        return self.on_page("button", title)

    def down_to(self, node, bottom_bar=110):
        """Scrolls the page down with the mouse wheel until `node` is on
        screen, clear of the floating tab bar (everything looked for on the
        profile lies below its first screen)."""
        fx, fy, fw, fh = self.app.frame().queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        for _ in range(60):
            if showing(node):
                x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                if fy <= y and y + h <= fy + fh - bottom_bar:
                    return node
            self.hand._xdo("mousemove", fx + fw // 2, fy + fh // 3, "click", "5")
        raise AssertionError("cannot scroll %r into view" % node.name)

    def click(self, node):
        self.down_to(node)
        return self.hand.click(node, scroll=False)

    def flip(self, row):
        """Clicks the switch at the row's right end, as a person would."""
        self.down_to(row)
        x, y, w, h = row.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        self.hand._xdo("mousemove", x + w - 44, y + h // 2, "click", "1")

    @staticmethod
    def on(row):
        return (row.description or "").endswith(", включён")

    def to_proxy_while_connected(self):
        a, h = self.app, self.hand
        h.tab("Профиль")
        a.wait_text("Баланс")
        assert self.stack.mode() == "tunnel"
        tunnel, proxy = self.row("Режим туннеля"), self.row("Режим прокси")
        assert self.on(tunnel), "tunnel mode is on: %r" % tunnel.description
        assert not self.on(proxy), proxy.description
        assert not a.all("button", "Программы", visible=False) or not any(
            n.getState().contains(pyatspi.STATE_VISIBLE) for n in a.all("button", "Программы", visible=False)), \
            "no bypass list in tunnel mode"
        self.down_to(proxy)
        self.shot("tunnel")
        self.flip(proxy)
        a.wait_text("Включить режим прокси?")
        a.wait_text("VPN будет работать в браузерах и программах с системным прокси, а игры и звонки пойдут "
                    "напрямую.\n\nVPN отключится.")
        self.shot("confirm-proxy")
        h.press_over("Включить")
        self.on_page("button", "Программы", timeout=30)
        wait_until(lambda: self.on(self.row("Режим прокси")), what="the proxy switch on")
        assert not self.on(self.row("Режим туннеля"))
        assert self.stack.mode() == "proxy"
        wait_until(lambda: not self.stack.core_running(), what="the core to end")
        row = self.on_page("button", "Программы")
        assert "Все идут через VPN" in (row.description or ""), row.description
        self.shot("proxy")
        # Off, and it stays off.
        h.tab("VPN")
        a.wait_text("Не подключено", timeout=30)
        a.find("button", "Подключить VPN")

    def bypass_one_program(self):
        a, h = self.app, self.hand
        h.tab("Профиль")
        self.click(self.on_page("button", "Программы"))
        a.wait_text("Выключите программу, чтобы она работала напрямую, без VPN. В списке — запущенные сейчас "
                    "программы. Те, что не используют системный прокси, и так идут напрямую.")
        a.find("text", "Поиск программы", timeout=20)
        self.shot("apps")
        # The list holds every program running on the machine: each of ours
        # is found by searching for it.
        search = a.find("text", "Поиск программы")
        h.type_into(search, "photo")
        a.find("button", "photo-viewer", timeout=20)
        h.type_into(search, "keeper")
        a.gone("button", "photo-viewer")
        program = a.find("button", "notes-keeper")
        assert "Через VPN" in (program.description or ""), program.description
        self.flip(program)
        wait_until(lambda: "Напрямую" in (a.find("button", "notes-keeper").description or ""),
                   what="the program to go direct")
        a.find("button", "Включить все")
        wait_until(lambda: a.has_text("Напрямую: 1"), what="the subtitle")
        self.shot("apps-off")
        before = self.stack.run_config()
        # The back pill (the tab bar has a "Профиль" too, lower down).
        back = wait_until(lambda: sorted(a.all("button", "Профиль"),
                                         key=lambda n: n.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)[1]),
                          what="the back pill")[0]
        h.click(back, scroll=False)
        a.wait_text("Список сохранён — VPN переподключается", timeout=10)
        self.shot("apps-saved")
        # The connection starts again with the program sent direct.
        cfg = wait_until(lambda: (lambda c: c if c and c != before and "notes-keeper" in json.dumps(c) else None)(
            self.stack.run_config()), timeout=60, what="a new run.json with the program")
        rule = cfg["routing"]["rules"][0]
        assert rule.get("process") == ["notes-keeper"] and rule.get("outboundTag") == "app-direct", rule
        row = self.on_page("button", "Программы")
        wait_until(lambda: "Напрямую: 1" in (row.description or ""), what="the count on the profile")
        h.tab("VPN")
        a.wait_text("Подключено", timeout=60)

    def news(self):
        a, h = self.app, self.hand
        h.tab("Профиль")
        # The unread badge of the "Уведомления" row (the bell's own count is
        # drawn only).
        news_row = wait_until(lambda: [n for n in a.all("button", "Уведомления", visible=False)
                                       if n.description == "2"], what="the badge with 2")[0]
        h.tab("VPN")
        h.press("Уведомления", scroll=False)
        a.wait_text("Новые серверы в Нидерландах", timeout=30)
        a.wait_text("Добро пожаловать в KOVRA")
        a.wait_text("Вчера")
        dots = a.all(None, "Не прочитано")
        assert len(dots) == 2, "the two newest are new (%d dots)" % len(dots)
        self.shot("news")
        h.press("Назад", scroll=False)
        a.find("button", "Отключить VPN")
        h.tab("Профиль")
        a.wait_text("Баланс")
        wait_until(lambda: not news_row.description, what="the badge to go (%r)" % news_row.description)

    def sign_out(self):
        a, h = self.app, self.hand
        self.click(self.on_page("button", "Выйти из аккаунта"))
        a.wait_text("Выйти из аккаунта?")
        a.wait_text("VPN на этом устройстве отключится. Войти снова можно по номеру телефона.")
        self.shot("logout")
        h.press_over("Выйти")
        a.find("button", "Получить звонок", timeout=30)
        wait_until(lambda: not self.stack.core_running(), what="the core to end")
        wait_until(lambda: self.stack.proxy_mode() == "'none'", what="the desktop proxy put back")


def main(theme):
    stack = ProfileStack(dark=theme == "dark").start()

    def steps(run):
        run.sign_in()
        run.connect()
        run.to_proxy_while_connected()
        run.connect()
        run.bypass_one_program()
        run.news()
        run.sign_out()

    return run_flow(stack, Run, theme, steps)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "light"))
