// The Store driving the real engine: the stand-in core as the main core in
// proxy mode, another stand-in core as the VPN server, loopback origins as
// the public probe and trace endpoints, and the desktop proxy switched in a
// private keyfile gsettings store.
#include <glib.h>
#include <gtest/gtest.h>

#include "engine/desktop_vpn.h"
#include "engine_test_support.h"
#include "platform/core_paths.h"
#include "standin/loopback_origin.h"
#include "standin/standin_core.h"
#include "store_fixture.h"

namespace kovra::test {
namespace {

using J = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The engine's pump with more room: a Store connect runs the engine's steps
// and the Store's own on top.
bool pumpStore(const std::function<bool()>& done) { return pump(done, 40s); }

class StoreEngineTest : public ::testing::Test {
 protected:
  StoreEngineTest()
      : env_({{"GSETTINGS_BACKEND", "keyfile"}}),
        server_(J{{"log", {{"loglevel", "warning"}}},
                  {"inbounds", J::array({{{"tag", "in"}, {"listen", "127.0.0.1"}, {"port", serverPort_},
                                          {"protocol", "http"}}})},
                  {"outbounds", J::array({{{"tag", "direct"}, {"protocol", "freedom"}}})}},
                serverDir_.path()) {
    EXPECT_TRUE(server_.waitStarted());
    // The world has reset every process-wide object by now.
    CorePaths::setCoreDirForTest(coreDir_.path());
    installStandinCore(coreDir_.path());
    DesktopVpn::i().writeMode(true);
    LoopbackOrigin::Reply empty;
    empty.status = 204;
    origin_.setReply("/generate_204", empty);
    LoopbackOrigin::Reply trace;
    trace.body = "fl=1\nip=203.0.113.7\nloc=NL\n";
    origin_.setReply("/cdn-cgi/trace", trace);
    Settings s = Settings::get();
    s.probeUrls = {origin_.url("/generate_204"), origin_.url("/generate_204")};
    s.traceUrl = origin_.url("/cdn-cgi/trace");
    Settings::setForTest(s);
  }

  ~StoreEngineTest() override {
    if (DesktopVpn::i().state().state != VpnState::Stopped) {
      bool done = false;
      auto stop = [](bool& flag) -> Task<void> {
        co_await DesktopVpn::i().stop(true);
        flag = true;
      };
      detach(stop(done));
      pumpStore([&] { return done; });
    }
    w.settle();
  }

  Store& s() { return w.store(); }

  ScopedEnv env_;
  int serverPort_ = freeTcpPort();
  TempDir serverDir_, coreDir_;
  StandinCore server_;
  LoopbackOrigin origin_;
  StoreWorld w;
};

TEST_F(StoreEngineTest, ConnectsChecksCountsAndDisconnects) {
  auto list = J::array({serverEntry("🇳🇱 Нидерланды", serverPort_)});
  w.scriptAccount(w.link());
  w.fake->setReply("GET", "/sub/abc", FakeReply::text(200, list.dump()));
  w.scriptNews();
  runSync(s().start());
  ASSERT_EQ(s().servers.size(), 1u);

  Running<bool> toggled;
  runInto(s().toggle(), toggled);
  EXPECT_EQ(s().state, VpnState::Connecting);
  // The toggle has ended (the check's pause begun) and its state arrived.
  ASSERT_TRUE(pumpStore([&] {
    return toggled.done && (s().state == VpnState::Connected || s().state == VpnState::Error);
  })) << s().state;
  ASSERT_EQ(s().state, VpnState::Connected) << s().error;
  EXPECT_TRUE(Net::vpnUp());
  EXPECT_GT(s().since, 0);

  // The after-connect check, once its pause is over, goes through the core
  // and the server.
  w.clock.clock.advance(Store::kAfterConnect);
  ASSERT_TRUE(pumpStore([&] { return s().checkText.has_value(); }));
  EXPECT_TRUE(s().checkOk) << *s().checkText;
  EXPECT_EQ(s().checkText->rfind("Интернет работает · Нидерланды · ", 0), 0u) << *s().checkText;

  // The clock ticks and the counters come from the core's metrics.
  const auto tick = s().tick.value();
  w.clock.clock.advance(Store::kClockEvery);
  w.clock.clock.advance(Store::kClockEvery);
  ASSERT_TRUE(pumpStore([&] { return s().tick.value() >= tick + 2 && !s().stats.value().empty(); }));
  for (const char* key : {"down", "up", "downTotal", "upTotal"})
    EXPECT_TRUE(s().stats.value().contains(key)) << key;

  s().spawn(s().toggle(), "toggle");
  ASSERT_TRUE(pumpStore([&] { return s().state == VpnState::Stopped; }));
  EXPECT_FALSE(Net::vpnUp());
  EXPECT_FALSE(s().clockTimer.active());
  EXPECT_TRUE(s().stats.value().empty());
  EXPECT_FALSE(DesktopVpn::i().coreRunning());
}

TEST_F(StoreEngineTest, DeadServerEndsInTheEngineError) {
  auto list = J::array({serverEntry("🇩🇪 Германия", freeTcpPort())});
  w.scriptAccount(w.link());
  w.fake->setReply("GET", "/sub/abc", FakeReply::text(200, list.dump()));
  w.scriptNews();
  runSync(s().start());

  s().spawn(s().toggle(), "toggle");
  ASSERT_TRUE(pumpStore([&] { return s().state == VpnState::Error || s().state == VpnState::Stopped; }));
  w.settle();
  EXPECT_NE(s().state, VpnState::Connected);
  EXPECT_FALSE(Net::vpnUp());
  ASSERT_FALSE(w.ui.toasts.empty());
  EXPECT_EQ(w.ui.toasts.back().rfind("Не удалось подключиться: ", 0), 0u) << w.ui.toasts.back();
  EXPECT_FALSE(s().healthTimer.active());
}

}  // namespace
}  // namespace kovra::test
