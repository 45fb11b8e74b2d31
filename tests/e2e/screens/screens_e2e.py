#!/usr/bin/python3
"""The first screens end to end: the real kovra-vpn under Xvfb, the fake
service, stand-in cores; text typed with real key events, controls found
through AT-SPI.

  screens_e2e.py email   sign in by e-mail (light desktop), connect, watch the
                         clock, speeds and check, switch servers, disconnect,
                         then the connecting and error looks
  screens_e2e.py phone   sign in by phone through the code step (dark
                         desktop): a wrong code, then the right one sent by
                         its fourth digit; connect, servers, disconnect

Screenshots of every screen and state go to $KOVRA_BUILD_DIR/artifacts/screens.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pyatspi  # noqa: E402

from stack import Stack, fetch_through_proxy, wait_until  # noqa: E402
from flow import Flow, run_flow  # noqa: E402

PROXY_PORT = 10860
# The code field is known by its hint.
CODE = "••••"
CLOCK = re.compile(r"^\d\d:\d\d:\d\d$")


class Run(Flow):
    name = ""

    def diagnose(self):
        from ui import showing

        print("all labels:", [(n.name, showing(n)) for n in self.app.all("label", visible=False)])

    # ---- sign-in

    def sign_in_email(self):
        a = self.app
        a.press("Почта")
        a.type_into("Email или номер телефона", "  Demo@Kovra.example ")
        a.type_into("Пароль", "wrong-password")
        a.press("Войти")
        # A refusal stays on the screen as the error text.
        wait_until(lambda: any(t and t != "KOVRA VPN" and "Войдите" not in t and t not in ("Телефон", "Почта", "или")
                               and "Быстрее" not in t for t in a.texts()),
                   what="an error text after a wrong password")
        assert a.all("button", "Войти"), "still on the login screen"
        a.type_into("Пароль", "demo1234")
        a.press("Войти")
        self.wait_home()

    def sign_in_phone(self):
        a = self.app
        # Typed key by key: each digit lands after the one before, whatever
        # the formatting does to the text in between.
        a.type_into("Номер телефона", "89990001122", expect="+7 999 000-11-22")
        a.press("Получить звонок")
        a.find("text", CODE)
        a.wait_text("На +79990001122 поступает звонок.\nВведите последние 4 цифры номера, который позвонил:")
        # Three digits send nothing; the fourth sends the code by itself.
        a.type_into(CODE, "111")
        a.press("Подтвердить")
        assert not a.has_text("Неверный код")
        a.type_into(CODE, "1111", expect=None)
        a.wait_text("Неверный код")
        assert a.all("text", CODE), "a wrong code keeps the code step"
        a.type_into(CODE, "1234", expect=None)
        self.wait_home()

    def wait_home(self):
        a = self.app
        a.find("button", "Подключить VPN", timeout=30)
        a.wait_text("Не подключено")
        # The account has loaded: the balance tile shows the balance.
        wait_until(lambda: any(b.name.startswith("Баланс") and "—" not in b.name for b in a.all("button")),
                   what="the balance tile")

    def no_criticals(self, what):
        bad = self.stack.criticals()
        assert not bad, "%d critical messages after %s:\n%s" % (len(bad), what, "\n".join(bad[:20]))

    # ---- the VPN tab

    def clock(self):
        for t in self.app.texts():
            if CLOCK.match(t):
                return t
        return None

    def pill(self, word):
        for n in self.app.all("label", visible=False):
            if n.name.startswith(word + " "):
                return n.name
        return ""

    def connect(self):
        a = self.app
        a.press("Подключить VPN")
        a.wait_text("Подключено", timeout=60)
        a.find("button", "Отключить VPN")
        first = wait_until(self.clock, what="the elapsed clock")
        wait_until(lambda: self.clock() not in (None, first), timeout=10, what="the clock to move from " + first)
        # Traffic through the desktop's proxy shows in the speeds.
        got = fetch_through_proxy(PROXY_PORT, self.stack.origin.url("/bytes/3000000"))
        assert got == 3000000, got
        wait_until(lambda: "за сессию 0 Б" not in self.pill("Загрузка") and self.pill("Загрузка"),
                   what="the download total to move (%r)" % self.pill("Загрузка"))
        wait_until(lambda: "0 Б/с в секунду" not in self.pill("Загрузка") or "0 Б/с в секунду" not in self.pill("Отдача"),
                   what="a speed above zero")
        # The check after connecting answers on its own; pressing the pill
        # checks again.
        a.find("button", contains="Интернет работает", timeout=30)
        a.press(a.find("button", contains="Интернет работает").name)
        a.find("button", contains="Интернет работает", timeout=30)

    def switch_server(self):
        a = self.app
        a.press("Серверы")
        a.find("button", "Обновить серверы")
        a.find("button", "Авто")
        a.wait_present("Пинг проверяется при выключенном VPN.")
        self.shot("servers-connected")
        # Search narrows the list; the text as typed appears in the empty note.
        a.type_into("Поиск страны", "ФИН")
        wait_until(lambda: a.all("button", "Финляндия") and not a.all("button", "Швеция"), what="search by country")
        a.type_into("Поиск страны", "атлантида ")
        a.wait_present("Ничего не нашлось по запросу «атлантида »")
        a.type_into("Поиск страны", "")
        a.find("button", "Швеция")
        selected = [b.name for b in a.all("button") if "Выбран" in (b.description or "")]
        target = "Германия" if "Германия" not in selected else "Польша"
        a.press(target)
        # Back on the VPN tab, still connected, the card shows the new server.
        a.find("button", "Отключить VPN", timeout=30)
        wait_until(lambda: a.all("button", target) and a.has_text("Подключено"), timeout=60,
                   what="the VPN tab with %s, connected" % target)
        assert not a.all("button", "Обновить серверы"), "the servers tab is hidden again"

    def disconnect(self):
        a = self.app
        a.press("Отключить VPN")
        a.wait_text("Не подключено", timeout=30)
        a.find("button", "Подключить VPN")
        a.wait_text("Нажмите на кнопку, чтобы включить")

    def unreachable_server(self):
        """The internet stops answering: the button shows the connecting look
        while the engine checks the new connection, then the error look."""
        a = self.app
        self.stack.origin.go_silent()
        try:
            a.press("Подключить VPN")
            a.wait_text("Подключение…", timeout=10)
            a.wait_text("Ищем быстрый путь к серверу")
            self.shot("vpn-connecting")
            a.wait_text("Не удалось подключиться", timeout=90)
            self.shot("vpn-error")
        finally:
            self.stack.origin.answer_again()

    def servers_idle(self):
        a = self.app
        a.press("Серверы")
        a.find("button", "Проверить пинг")
        a.press("Проверить пинг")
        # Every server is measured; with the VPN off they answer.
        wait_until(lambda: any(re.search(r"\d+ мс", b.description or "") for b in a.all("button")), timeout=60,
                   what="latencies in the list")
        self.shot("servers")
        a.press("VPN")
        a.find("button", "Подключить VPN")


def main(which):
    dark = which == "phone"
    # A screen reader follows along: the switch from sign-in to home (and
    # everything after) must not trip a single check in GTK or ATK.
    stack = Stack(dark=dark, reader=True).start()

    def steps(run):
        run.shot("login")
        if which == "email":
            run.app.press("Почта")
            run.app.find("button", "Нет аккаунта? Регистрация по почте")
            run.shot("login-email")
            run.app.press("Телефон")
            run.sign_in_email()
        else:
            run.sign_in_phone()
        run.shot("vpn-stopped")
        run.no_criticals("signing in")
        run.servers_idle()
        run.connect()
        run.shot("vpn-connected")
        run.switch_server()
        run.disconnect()
        run.unreachable_server()
        run.no_criticals("the VPN tab")

    return run_flow(stack, Run, "dark" if dark else "light", steps)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "email"))
