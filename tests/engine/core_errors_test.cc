// The core's and the kernel's own words for the common failures, as the user
// is shown them.
#include "engine/core_errors.h"

#include <gtest/gtest.h>

namespace kovra {
namespace {

// explain() gets this path as its second argument and puts it into the advice, inside single
// quotes in the setcap and chmod commands. The expected texts below spell it out, so a change here
// has to be made in them too.
const char* kExe = "/opt/kovra-vpn/core/xray";

TEST(CoreErrors, CommonCausesAreExplainedAndTheRawLineKept) {
  struct Case {
    const char* raw;
    const char* shown;  // "" = the raw line alone
  } cases[] = {
      {"Failed to start: main: failed to create TUN device KOVRA > operation not permitted",
       "Нет прав на создание TUN-интерфейса. Выполните в терминале: sudo setcap "
       "cap_net_admin,cap_net_bind_service+ep '/opt/kovra-vpn/core/xray' — или переустановите пакет "
       "kovra-vpn (он выдаёт эти права при установке). Либо выберите режим «Прокси» в профиле."},
      {"Failed to start: app/tun: failed to open /dev/net/tun: permission denied (TUN)",
       "Нет прав на создание TUN-интерфейса. Выполните в терминале: sudo setcap "
       "cap_net_admin,cap_net_bind_service+ep '/opt/kovra-vpn/core/xray' — или переустановите пакет "
       "kovra-vpn (он выдаёт эти права при установке). Либо выберите режим «Прокси» в профиле."},
      {"Failed to execute child process “/opt/kovra-vpn/core/xray” (No such file or directory)",
       "Не найдено ядро VPN (/opt/kovra-vpn/core/xray). Переустановите KOVRA VPN."},
      {"Failed to execute child process “/opt/kovra-vpn/core/xray” (Permission denied)",
       "Ядро VPN не запускается (/opt/kovra-vpn/core/xray). Выполните в терминале: chmod +x "
       "'/opt/kovra-vpn/core/xray' — или переустановите KOVRA VPN."},
      {"Failed to start: main: failed to start inbound > listen tcp 127.0.0.1:10860: bind: address "
       "already in use",
       "Локальный порт (порт 10860) занят другой программой. Закройте её и подключитесь снова."},
      {"failed to create TUN device KOVRA-2 > device or resource busy",
       "Имя TUN-интерфейса занято другой программой. Отключите другой VPN или перезагрузите "
       "компьютер."},
      {"Failed to start: infra/conf: failed to build outbound config > unknown protocol: foo", ""},
      {"ядро не запустилось", ""},
  };
  for (const auto& c : cases) {
    const std::string shown = CoreErrors::explain(c.raw, kExe);
    // An empty expectation means the text comes back unchanged, without the "Сообщение ядра" part.
    // Otherwise the advice comes first and the complete raw line follows after a newline.
    if (!*c.shown)
      EXPECT_EQ(shown, c.raw);
    else
      EXPECT_EQ(shown, std::string(c.shown) + "\nСообщение ядра: " + c.raw);
  }
}

}  // namespace
}  // namespace kovra
