/*
 * Puts a Russian explanation with advice in front of a raw failure line when it matches a known
 * cause. explain() lower-cases the text once and walks a chain of substring tests in which the
 * first hit wins.
 */
#include "engine/core_errors.h"

#include <glib.h>

#include <regex>

#include "engine/sys_proxy.h"

namespace kovra {

namespace {

std::string lower(const std::string& s) {
  gchar* l = g_ascii_strdown(s.c_str(), static_cast<gssize>(s.size()));
  std::string out = l;
  g_free(l);
  return out;
}

bool has(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

}  // namespace

std::string CoreErrors::explain(const std::string& raw, const std::string& exe) {
  const std::string l = lower(raw);
  std::string why;
  const bool tun = has(l, "tun");
  // Start failures are tested before the TUN cases: "permission denied" occurs in both, and a path
  // in the message may happen to contain "tun".
  if (has(l, "failed to execute child process") && has(l, "no such file")) {
    why = "Не найдено ядро VPN (" + exe + "). Переустановите KOVRA VPN.";
  } else if (has(l, "failed to execute child process") &&
             (has(l, "permission denied") || has(l, "exec format error"))) {
    // Quoted so that a path with spaces still works when pasted into a terminal.
    why = "Ядро VPN не запускается (" + exe + "). Выполните в терминале: chmod +x " +
          SysProxy::shellQuote(exe) + " — или переустановите KOVRA VPN.";
  } else if (tun && (has(l, "operation not permitted") || has(l, "permission denied"))) {
    why = "Нет прав на создание TUN-интерфейса. Выполните в терминале: sudo setcap "
          "cap_net_admin,cap_net_bind_service+ep " + SysProxy::shellQuote(exe) +
          " — или переустановите пакет kovra-vpn (он выдаёт эти права при установке). "
          "Либо выберите режим «Прокси» в профиле.";
  } else if (tun && (has(l, "already exists") || has(l, "device or resource busy"))) {
    why = "Имя TUN-интерфейса занято другой программой. Отключите другой VPN или перезагрузите "
          "компьютер.";
  } else if (has(l, "address already in use")) {
    std::smatch m;
    static const std::regex port(R"((\d{1,3}(?:\.\d{1,3}){3}|\[[0-9a-fA-F:]*\]):(\d{1,5}))");
    const std::string where = std::regex_search(raw, m, port) ? " (порт " + m[2].str() + ")" : "";
    why = "Локальный порт" + where + " занят другой программой. Закройте её и подключитесь снова.";
  }
  if (why.empty()) return raw;
  return why + "\nСообщение ядра: " + raw;
}

}  // namespace kovra
