#!/usr/bin/python3
"""The account's money end to end, as a person does it: the real kovra-vpn
under Xvfb with the fake service, driven with real pointer clicks and key
presses (XTest, through xdotool); AT-SPI only finds controls and reads them.

  - sign in by e-mail, typed;
  - the servers tab offers the live servers: change the tariff to Plus there,
    see the charge and the live servers arrive;
  - back to the base tariff from the profile tab;
  - top up 1 000 ₽: the amount typed into the sheet, the payment page handed
    to the desktop's browser (a stand-in default handler that records the
    address), the page's "Оплатить" pressed over HTTP, the wait dialog sees
    the money;
  - the history shows the top-up and the Plus surcharge under "Сегодня".

Screenshots go to $KOVRA_BUILD_DIR/artifacts/screens (money-*.png).
"""
import os
import re
import ssl
import stat
import sys
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pyatspi  # noqa: E402

from flow import Flow, run_flow  # noqa: E402
from stack import Stack, wait_until  # noqa: E402

BROWSER = """#!/bin/sh
# The desktop's browser, as far as this test is concerned: it writes down
# every address it is asked to open.
printf '%%s\\n' "$1" >> '%s'
"""


class MoneyStack(Stack):
    """The usual stack, with the live servers kept for Plus and a default
    web browser that records what it is given."""

    def __init__(self, dark):
        super().__init__(dark=dark, service_args=["--live-for-plus-only"])
        self.urls = os.path.join(self.tmp, "opened-urls")

    def environment(self):
        super().environment()
        bindir = os.path.join(self.tmp, "bin")
        os.makedirs(bindir, exist_ok=True)
        browser = os.path.join(bindir, "record-url")
        with open(browser, "w") as f:
            f.write(BROWSER % self.urls)
        os.chmod(browser, stat.S_IRWXU)
        apps = os.path.join(self.home, "data", "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "kovra-test-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test browser\nNoDisplay=true\n"
                    "Exec=%s %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n" % browser)
        with open(os.path.join(self.home, "config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=kovra-test-browser.desktop\n"
                    "x-scheme-handler/http=kovra-test-browser.desktop\n")
        self.env["PATH"] = bindir + os.pathsep + self.env.get("PATH", "")

    def opened(self):
        try:
            with open(self.urls) as f:
                return [line.strip() for line in f if line.strip()]
        except OSError:
            return []


def pay(url, cafile):
    """What the person does in the browser: looks at the payment page and
    presses its "Оплатить" button (the page's form)."""
    ctx = ssl.create_default_context(cafile=cafile)
    with urllib.request.urlopen(url, context=ctx, timeout=10) as r:
        page = r.read().decode("utf-8")
    form = re.search(r'<form method=post action="([^"]+)"><button[^>]*>Оплатить</button>', page)
    assert form, "no «Оплатить» button on the payment page:\n" + page
    target = urllib.parse.urljoin(url, form.group(1))
    req = urllib.request.Request(target, data=b"", method="POST",
                                 headers={"Content-Type": "application/x-www-form-urlencoded"})
    with urllib.request.urlopen(req, context=ctx, timeout=10) as r:
        done = r.read().decode("utf-8")
    assert "прошла" in done, done


class Run(Flow):
    name = "money"

    def diagnose(self):
        print("opened:", self.stack.opened())

    def balance(self):
        """The balance card's text on the profile tab ("450,00 ₽")."""
        for t in self.app.texts():
            if re.match(r"^\d+,\d\d ₽$", t):
                return t
        return None

    def sign_in(self):
        a, h = self.app, self.hand
        h.press("Почта")
        field = a.find("text", "Email или номер телефона")
        h.type_into(field, "demo@kovra.example")
        h.type_into(a.find("password", "Пароль"), "demo1234")
        h.press("Войти")
        a.find("button", "Подключить VPN", timeout=30)
        a.wait_text("Не подключено")

    def confirm_tariff(self, card, button, title, message):
        a, h = self.app, self.hand
        sheet_button = a.find("button", "Перейти")
        assert not sheet_button.getState().contains(pyatspi.STATE_SENSITIVE), "nothing to confirm yet"
        a.wait_text("Выберите тариф, на который хотите перейти")
        h.press_over(card)
        h.press_over(button)
        a.wait_text(title)
        self.shot("confirm-" + card)
        h.press_over("Подтвердить")
        a.wait_text(message, timeout=30)

    def to_plus_from_the_servers_tab(self):
        a, h = self.app, self.hand
        h.tab("Серверы")
        offer = a.find("button", "Живые Серверы")
        assert not a.all("button", contains="Живой"), "no live servers on the base tariff"
        self.shot("servers-offer")
        h.click(offer)
        a.find("button", "Plus")
        self.shot("tariff-sheet")
        self.confirm_tariff("Plus", "Перейти на Plus", "Перейти на Plus?",
                            "Тариф Plus подключён · списано 2 ₽ за сегодня")
        # The Store is refreshed: the live servers take the offer's place.
        a.find("button", contains="Живой · Москва", timeout=30)
        a.gone("button", "Живые Серверы")
        self.shot("servers-plus")

    def back_to_base_from_the_profile(self):
        a, h = self.app, self.hand
        h.tab("Профиль")
        h.press("Тариф")
        a.find("button", "Базовый")
        self.confirm_tariff("Базовый", "Перейти на Базовый", "Перейти на Базовый?", "Тариф Базовый подключён")

    def top_up(self):
        a, h = self.app, self.hand
        before = wait_until(self.balance, what="the balance")
        h.press("Пополнить")
        a.find("button", "Оплатить 500 ₽")
        # The field has the keyboard; 500 is there already.
        h.keys("BackSpace", "BackSpace", "BackSpace")
        a.find("button", "Оплатить")
        h.type("1000")
        a.find("button", "Оплатить 1 000 ₽")
        a.find(pyatspi.ROLE_LIST_ITEM, "Хватит на 200 дн.")
        self.shot("amount")
        h.keys("Return")
        a.wait_text("Оплата 1000 ₽", timeout=30)
        url = wait_until(lambda: (self.stack.opened() or [None])[-1], what="the payment page in the browser")
        assert url.startswith("https://127.0.0.1:"), url
        self.shot("wait")
        pay(url, self.stack.ready["ca_file"])
        # Polled every 5 s.
        a.wait_text("Оплата получена", timeout=20)
        a.wait_text("Баланс пополнен")
        self.shot("paid")
        h.press_over("Готово")
        wait_until(lambda: self.balance() not in (None, before), timeout=30,
                   what="the balance to rise from %s" % before)
        return before

    def history(self):
        a, h = self.app, self.hand
        h.press("История")
        a.find("button", "Профиль")  # the back pill
        a.wait_text("Сегодня", timeout=30)
        a.wait_text("+1000 ₽")
        a.wait_text("Пополнение")
        a.wait_text("\u22122 ₽")
        a.wait_text("Списание за день")
        assert any(t.startswith("Тариф Plus · ") for t in a.texts()), a.texts()
        assert any(t.startswith("СБП · ") for t in a.texts()), a.texts()
        self.shot("history")
        # Only the credits.
        h.press("Пополнения")
        a.gone("label", "\u22122 ₽")
        a.wait_text("+1000 ₽")
        h.press("Профиль")
        a.find("button", "Пополнить")


def main(theme):
    stack = MoneyStack(dark=theme == "dark").start()

    def steps(run):
        run.sign_in()
        run.to_plus_from_the_servers_tab()
        run.back_to_base_from_the_profile()
        run.top_up()
        run.history()

    return run_flow(stack, Run, theme, steps)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "dark"))
