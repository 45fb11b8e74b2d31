// The engine's part of a support report.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "engine/desktop_vpn.h"
#include "test_support.h"

namespace kovra {
namespace {

using json = nlohmann::ordered_json;

// Builds a support snapshot with DesktopVpn::deviceInfoOf twice: a failed connection with a long
// log and the flag set, then a short log with the flag clear.
TEST(DeviceInfo, SnapshotOfTheEngine) {
  VpnStatus status;
  status.state = VpnState::Error;
  status.server = "Нидерланды #2";
  status.error = "ядро не запустилось";
  std::vector<std::string> log;
  // More lines than a snapshot keeps: of these 120 only the last 40, 81 to 120, are expected back.
  for (int i = 1; i <= 120; ++i) log.push_back("line " + std::to_string(i));
  json info = DesktopVpn::deviceInfoOf(status, true, log);

  struct utsname u {};
  ASSERT_EQ(uname(&u), 0);
  std::vector<std::string> last40;
  for (int i = 81; i <= 120; ++i) last40.push_back("line " + std::to_string(i));
  json expected = {{"model", std::string("Linux ") + u.sysname + " " + u.release + " " + u.version},
                   {"network", ""},
                   {"state", "error"},
                   {"vpn_mode", "proxy"},
                   {"server", "Нидерланды #2"},
                   {"error", "ядро не запустилось"},
                   {"log", last40}};
  // Comparing the dumped text pins the order of the members as well as their values.
  EXPECT_EQ(info.dump(), expected.dump());

  const std::vector<std::string> two{"only", "two"};
  // A log shorter than the limit comes back whole, with no padding.
  info = DesktopVpn::deviceInfoOf(status, false, two);
  EXPECT_EQ(info["vpn_mode"], "tunnel");
  EXPECT_EQ(info["log"], (json{"only", "two"}));
}

}  // namespace
}  // namespace kovra
