// A signed-in world for the Store: a temporary home, the fake service over
// HTTPS as the only API host, the manual clock, a scripted engine (or the
// real one) and a recorder in place of the window's toasts and navigator.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/async.h"
#include "fake_service/fake_service.h"
#include "fake_service/test_ca.h"
#include "platform/prefs.h"
#include "platform/secrets.h"
#include "platform/settings.h"
#include "service/api.h"
#include "service/api_hosts.h"
#include "service/boot.h"
#include "service/net.h"
#include "service/trust_context.h"
#include "state/news.h"
#include "state/store.h"
#include "test_support.h"

namespace kovra::test {

struct UiRecorder : UiHooks {
  std::vector<std::string> toasts;
  int logins = 0;
  void toast(const std::string& text) override { toasts.push_back(text); }
  void showLogin() override { ++logins; }
};

// A server entry as the service lists it: a proxy outbound to 127.0.0.1:port.
inline nlohmann::ordered_json serverEntry(const std::string& name, int port = 1) {
  return {{"remarks", name},
          {"outbounds",
           nlohmann::ordered_json::array(
               {{{"tag", "proxy"},
                 {"protocol", "vless"},
                 {"settings",
                  {{"vnext", nlohmann::ordered_json::array({{{"address", "127.0.0.1"},
                                                             {"port", port},
                                                             {"users", nlohmann::ordered_json::array(
                                                                           {{{"id", "u"}}})}}})}}}}})}};
}

inline Server makeServer(const std::string& name, std::optional<int> ping = std::nullopt, int port = 1) {
  Server s;
  s.name = name;
  s.config = serverEntry(name, port);
  s.ping = ping;
  return s;
}

class StoreWorld {
 public:
  // `withBus`: a private session bus (for notifications); otherwise none, and
  // secrets fall back to the preferences file.
  explicit StoreWorld(bool withBus = false) {
    // The authority and the trust bundle outlive every temporary home: make
    // them before the first.
    static const bool trusted = [] {
      addTrustedRoots(TestCa::shared().caPem());
      trustContext();
      return true;
    }();
    (void)trusted;
    home_ = std::make_unique<TempHome>();
    if (withBus) {
      sharedBus();
    } else {
      env_ = std::make_unique<ScopedEnv>(std::initializer_list<std::pair<std::string, std::optional<std::string>>>{
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kovra-test-bus"}});
    }
    resetProcessState();
    FakeService::Options o;
    o.addresses = {"127.0.0.1"};
    o.tls = std::make_pair(TestCa::shared().certFile(), TestCa::shared().keyFile());
    fake = std::make_unique<FakeService>(o);
    Settings s = Settings::defaults();
    s.apiHosts = {"127.0.0.1"};
    s.apiPort = fake->port();
    s.hostsListUrl = fake->url("/orvik-app/hosts.json");
    Settings::setForTest(s);
    Store::i().setUi(&ui);
    runSync(Api::saveToken(std::string("token-1"), cancel));
  }

  ~StoreWorld() {
    Store::i().stateSubscription.cancel();
    Store::i().setUi(nullptr);
    Store::i().setEngine(nullptr);
    waitFor([] { return Store::i().running() == 0; }, std::chrono::seconds(10));
    // News stops its poll and cancels its requests when reset; nothing may
    // still talk to the fake service when it goes.
    News::resetForTest();
    waitFor([] { return News::running() == 0; }, std::chrono::seconds(10));
    resetProcessState();
    fake.reset();
    env_.reset();
    home_.reset();
  }

  Store& store() { return Store::i(); }

  // The account the fake service answers with; `link` "" leaves "vpn_link" out.
  void scriptAccount(const std::string& link, nlohmann::ordered_json extra = nlohmann::ordered_json::object()) {
    nlohmann::ordered_json me = {{"name", "Ира"}, {"balance_cents", 12345}};
    nlohmann::ordered_json sub = {{"kind", "base"}, {"active", true}};
    if (!link.empty()) sub["vpn_link"] = link;
    me["subscription"] = sub;
    for (auto it = extra.begin(); it != extra.end(); ++it) me[it.key()] = it.value();
    fake->setReply("GET", "/api/web/me", FakeReply::json(200, me.dump()));
  }
  void scriptServers(const std::vector<std::string>& names) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& n : names) list.push_back(serverEntry(n));
    fake->setReply("GET", "/sub/abc", FakeReply::text(200, list.dump()));
  }
  std::string link() const { return fake->url("/sub/abc"); }
  void scriptNews(const std::string& body = R"({"items": [], "unread": 0})") {
    fake->setReply("GET", "/api/web/news", FakeReply::json(200, body));
  }

  // Signs in with these servers and runs Store::start to its end.
  void startWith(const std::vector<std::string>& names) {
    scriptAccount(link());
    scriptServers(names);
    scriptNews();
    runSync(store().start());
    settle();
  }

  // Lets everything that is ready run, until the Store's background work has
  // ended.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      drainLoop();
      waitFor([this] { return store().running() == 0 && News::running() == 0; },
              std::chrono::seconds(10));
    }
    drainLoop();
  }

  // Virtual time passes second by second; what falls due runs in between.
  void pass(Ms time) {
    for (Ms done{0}; done < time; done += Ms(1000)) {
      clock.clock.advance(std::min(Ms(1000), time - done));
      settle();
    }
  }

  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& s : store().servers) out.push_back(s.name);
    return out;
  }

  ManualClockScope clock;
  UiRecorder ui;
  std::unique_ptr<FakeService> fake;
  Cancel cancel;

 private:
  std::unique_ptr<TempHome> home_;
  std::unique_ptr<ScopedEnv> env_;

  // One private session bus for the whole test program: the process-wide
  // session connection (libnotify's, libsecret's) is made once and would be
  // useless after its bus went away.
  static void sharedBus() {
    struct Holder {
      PrivateBus bus;
      GDBusConnection* secrets = nullptr;
      Holder() {
        // The bus would start the desktop's Secret Service, which then waits
        // for a password prompt that cannot appear. A name owner that
        // answers every call with an error stands in for a desktop without
        // one: secrets fall back to the preferences file.
        secrets = g_dbus_connection_new_for_address_sync(
            bus.address().c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (GVariant* r = g_dbus_connection_call_sync(
                secrets, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u), nullptr,
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr))
          g_variant_unref(r);
        // Ending the bus at exit must not end the process early.
        if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
          g_dbus_connection_set_exit_on_close(session, FALSE);
          g_object_unref(session);
        }
      }
      ~Holder() {
        g_dbus_connection_close_sync(secrets, nullptr, nullptr);
        g_object_unref(secrets);
      }
    };
    static Holder holder;
  }
};

}  // namespace kovra::test
