// test::resetProcessState(): every process-wide object of the program is
// registered, in the order of the layers, and really goes back to its first
// state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "app/desktop.h"
#include "engine/desktop_vpn.h"
#include "engine/sys_proxy.h"
#include "platform/core_paths.h"
#include "platform/notifications.h"
#include "platform/paths.h"
#include "platform/prefs.h"
#include "platform/process_wide.h"
#include "platform/secrets.h"
#include "platform/settings.h"
#include "service/api.h"
#include "service/api_hosts.h"
#include "service/boot.h"
#include "service/net.h"
#include "state/news.h"
#include "state/store.h"
#include "test_support.h"
#include "ui/screens/profile_tab.h"
#include "ui/toolkit/binding.h"
#include "ui/toolkit/window_control.h"
#include "update/updater.h"

namespace kovra {
namespace {

// An update context with no interface behind it: it stays alive, answers every question with no
// and finishes a download at once, so a check can run to its end without a screen.
struct NoScreen : UpdateContext {
  bool alive() const override { return true; }
  Cancel token() const override { return {}; }
  void toast(const std::string&) override {}
  Task<bool> ask(UpdateQuestion) override { co_return false; }
  Task<void> download(UpdateOffer) override { co_return; }
};

TEST(ProcessState, EveryObjectIsRegisteredUpperLayersFirst) {
  // One row per layer, top first. Order inside a row is not checked. Comparing neighbouring rows
  // is enough: Desktop before Binding and Binding before Store also gives Desktop before Store.
  const std::vector<std::vector<std::string>> layers = {
      {"Desktop"},
      {"Binding", "WindowControl", "ModeRow"},
      {"Store", "News"},
      {"Updater"},
      {"Api", "ApiHosts", "Boot", "Net"},
      {"DesktopVpn", "SysProxy"},
      {"Settings", "Prefs", "Secrets", "Notifications", "CorePaths"},
  };
  const auto names = ProcessWide::names();
  std::map<std::string, std::size_t> at;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Checked before the assignment, which would overwrite the first position and hide the
    // duplicate.
    EXPECT_EQ(at.count(names[i]), 0u) << names[i] << " registered twice";
    at[names[i]] = i;
  }
  std::size_t total = 0;
  for (std::size_t l = 0; l < layers.size(); ++l) {
    for (const auto& name : layers[l]) {
      // Stops the test here, because at[name] on a missing name would insert position 0 and make
      // the comparisons meaningless.
      ASSERT_EQ(at.count(name), 1u) << name << " is not registered";
      if (l + 1 < layers.size()) {
        for (const auto& lower : layers[l + 1]) EXPECT_LT(at[name], at[lower]) << name << " before " << lower;
      }
    }
    total += layers[l].size();
  }
  // The rows add up to 18 names. Each was found exactly once, so an equal size means that nothing
  // unlisted is registered.
  EXPECT_EQ(names.size(), total) << "a process-wide object this test does not know of";
}

TEST(ProcessState, ResetPutsEveryObjectBack) {
  test::TempHome home;
  test::ScopedEnv env{{"KOVRA_SETTINGS", std::nullopt},
                      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kovra-test-bus"},
                      // The update check finds a closed port: it fails at once.
                      {"ORVIK_UPDATE_URL", "https://127.0.0.1:9/app/version.json"}};
  // Runs after the temporary home and the environment are in place, so that objects created from
  // here on see those and not what an earlier test left.
  test::resetProcessState();
  // A copy, not a reference: it is the baseline for the checks at the end, after the settings have
  // been replaced and reset.
  const Settings first = Settings::get();

  // Change what each object keeps.
  const Desktop* desktop = &Desktop::i();
  ModeRow::changed().set(3);
  Store* store = &Store::i();
  store->selected = "DE-1";
  News::unread().set(7);
  // The check runs to its end against the closed port. Failing still counts as a request, which
  // gives the reset a counter to clear.
  runSync(Updater::check(std::make_shared<NoScreen>()));
  ASSERT_EQ(Updater::requested(), 1);
  Api::setDevice("device-under-test", "Model");
  ASSERT_NE(Api::userAgent().find("device-under-test"), std::string::npos);
  ASSERT_TRUE(setApiHosts(std::vector<std::string>{"a.example.net", "b.example.net"}));
  Net::setVpnUp(true);
  DesktopVpn::i().useModeForThisRun(true);
  DesktopVpn::i().set(VpnState::Error, "сбой");
  Settings changed = Settings::defaults();
  changed.apiPort = 4433;
  Settings::setForTest(changed);
  Prefs::i().setString("selected_server", "DE-1");
  CorePaths::setCoreDirForTest(home.path() + "/core");

  // The preferences file goes behind the cached store's back: only a fresh
  // store sees that.
  ASSERT_EQ(std::remove(Prefs::defaultPath().c_str()), 0);
  test::resetProcessState();

  // The old addresses are just compared; the objects behind them are gone after the reset and must
  // not be dereferenced.
  EXPECT_NE(&Desktop::i(), desktop);
  EXPECT_NE(&Store::i(), store);
  EXPECT_EQ(Store::i().selected, "");
  EXPECT_EQ(News::unread().value(), 0);
  EXPECT_EQ(Updater::requested(), 0);
  EXPECT_EQ(Api::userAgent().find("device-under-test"), std::string::npos);
  // Back to the hosts of the baseline settings, not the two example hosts set above.
  EXPECT_EQ(apiHosts(), first.apiHosts);
  EXPECT_FALSE(Net::vpnUp());
  EXPECT_FALSE(DesktopVpn::i().proxyMode());
  EXPECT_EQ(DesktopVpn::i().state(), VpnStatus{});
  EXPECT_EQ(Settings::get().apiPort, first.apiPort);
  // With the file removed, a value here could come only from a cache that survived the reset.
  EXPECT_EQ(Prefs::i().getString("selected_server"), std::nullopt);
  EXPECT_EQ(CorePaths::coreDir(), exeDir() + "/core");
  EXPECT_EQ(Binding::instance(), nullptr);
  EXPECT_EQ(ModeRow::changed().value(), 0);
}

}  // namespace
}  // namespace kovra
