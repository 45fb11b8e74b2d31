// Secrets with a real Secret Service: gnome-keyring-daemon, unlocked, on a
// private session bus of our own. The bus has no service activation, so
// "keyring stopped" really means no Secret Service answers.
#include "platform/secrets.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "async/async.h"
#include "platform/prefs.h"
#include "platform/process.h"
#include "test_support.h"

namespace kovra {
namespace {

using test::waitFor;

const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// One bus for the whole program (GIO keeps its session connection for ever);
// the keyring daemon on it can be started and stopped per test.
class World {
 public:
  static World& get() { return *instance(); }
  static std::unique_ptr<World>& instance() {
    static std::unique_ptr<World> w;
    return w;
  }

  std::string problem;  // why there is no bus, if there is none

  bool keyringUp() { return keyring_ && keyring_.running() && nameOwned(); }

  // Starts the keyring (unlocked) unless it runs; false when it cannot.
  bool startKeyring() {
    if (keyringUp()) return true;
    if (!problem.empty()) return false;
    Process::Options o;
    o.env = {{"XDG_DATA_HOME", dir_ / "keyring-data"}, {"HOME", dir_ / "keyring-home"},
             {"DBUS_SESSION_BUS_ADDRESS", address_}};
    o.onStderr = [](const std::string& l) { g_debug("gnome-keyring: %s", l.c_str()); };
    o.onStdout = [](const std::string&) {};
    try {
      // Any non-empty password unlocks (and first creates) the login keyring
      // without a prompt.
      keyring_ = Process::start({"sh", "-c",
                                 "exec gnome-keyring-daemon --foreground --unlock --components=secrets < \"$0\"",
                                 dir_ / "password"},
                                std::move(o));
    } catch (const std::exception& e) {
      problem = std::string("gnome-keyring-daemon: ") + e.what();
      return false;
    }
    if (!waitFor([&] { return nameOwned() || !keyring_.running(); }) || !keyring_.running()) {
      problem = "gnome-keyring-daemon did not come up on the private bus";
      return false;
    }
    Secrets::resetForTest();
    return true;
  }

  void stopKeyring() {
    if (!keyring_) return;
    keyring_.terminate();
    Cancel c;
    runSync(keyring_.wait(c));
    waitFor([&] { return !nameOwned(); });
    Secrets::resetForTest();
  }

  ~World() {
    stopKeyring();
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    if (daemon_) {
      daemon_.terminate();
      Cancel c;
      runSync(daemon_.wait(c));
    }
  }

 World() {
    test::writeFile(dir_ / "bus.conf", kBusConfig);
    test::writeFile(dir_ / "password", "kovra-test");
    g_mkdir_with_parents((dir_ / "keyring-data").c_str(), 0700);
    g_mkdir_with_parents((dir_ / "keyring-home").c_str(), 0700);
    Process::Options o;
    o.onStdout = [this](const std::string& l) {
      if (address_.empty()) address_ = l;
    };
    o.onStderr = [](const std::string&) {};
    try {
      daemon_ = Process::start({"dbus-daemon", "--config-file=" + dir_ / "bus.conf", "--nofork",
                                "--print-address=1"},
                               std::move(o));
    } catch (const std::exception& e) {
      problem = std::string("dbus-daemon: ") + e.what();
      return;
    }
    if (!waitFor([&] { return !address_.empty() || !daemon_.running(); }) || address_.empty()) {
      problem = "dbus-daemon gave no address";
      return;
    }
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
    GError* e = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (!bus_) {
      problem = e->message;
      g_error_free(e);
      return;
    }
    // Our bus goes away before the process ends; that must not end us.
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
  }

 private:
  bool nameOwned() {
    if (!bus_) return false;
    GVariant* r = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        2000, nullptr, nullptr);
    if (!r) return false;
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    return owned;
  }

  test::TempDir dir_;
  Process daemon_;
  Process keyring_;
  std::string address_;
  GDBusConnection* bus_ = nullptr;
};

// Made before any test moves TMPDIR, ended before the process exits.
class WorldEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { World::instance() = std::make_unique<World>(); }
  void TearDown() override { World::instance().reset(); }
};
const auto* const worldEnvironment = ::testing::AddGlobalTestEnvironment(new WorldEnvironment);

// What the Secret Service itself holds for `key` (secret-tool matches on the
// attribute alone).
std::optional<std::string> inKeyring(const std::string& key) {
  Cancel c;
  auto r = runSync(Process::run({"secret-tool", "lookup", "key", key}, c));
  if (r.status != 0) return std::nullopt;
  return r.out;
}

class WithKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!World::get().startKeyring()) GTEST_SKIP() << "no keyring to test with: " << World::get().problem;
    Cancel c;
    runSync(Secrets::remove("session_token", c));
  }
  void TearDown() override { Prefs::resetForTest(); }
  test::TempHome home;
  Cancel cancel;
};

TEST_F(WithKeyring, TheValueLivesInTheSecretServiceNotInTheFile) {
  runSync(Secrets::store("session_token", "tok-keyring", cancel));
  EXPECT_EQ(inKeyring("session_token"), "tok-keyring");
  EXPECT_FALSE(Prefs::i().contains("session_token"));
  EXPECT_EQ(runSync(Secrets::load("session_token", cancel)), "tok-keyring");

  runSync(Secrets::store("session_token", "tok-second", cancel));
  EXPECT_EQ(runSync(Secrets::load("session_token", cancel)), "tok-second");

  runSync(Secrets::remove("session_token", cancel));
  EXPECT_FALSE(inKeyring("session_token"));
  EXPECT_FALSE(runSync(Secrets::load("session_token", cancel)));
}

TEST_F(WithKeyring, AValueSavedWhileNoKeyringRanIsStillFound) {
  Prefs::i().setString("session_token", "tok-from-file");
  EXPECT_EQ(runSync(Secrets::load("session_token", cancel)), "tok-from-file");
}

TEST_F(WithKeyring, StoringDropsTheOldCopyFromTheFile) {
  Prefs::i().setString("session_token", "tok-stale");
  runSync(Secrets::store("session_token", "tok-fresh", cancel));
  EXPECT_FALSE(Prefs::i().contains("session_token"));
  EXPECT_FALSE(Prefs(Prefs::defaultPath()).contains("session_token"));
  EXPECT_EQ(runSync(Secrets::load("session_token", cancel)), "tok-fresh");
}

TEST_F(WithKeyring, RemoveClearsBothPlaces) {
  runSync(Secrets::store("session_token", "tok-a", cancel));
  Prefs::i().setString("session_token", "tok-b");
  runSync(Secrets::remove("session_token", cancel));
  EXPECT_FALSE(inKeyring("session_token"));
  EXPECT_FALSE(Prefs::i().contains("session_token"));
}

TEST_F(WithKeyring, KeysAreSeparate) {
  runSync(Secrets::store("session_token", "one", cancel));
  runSync(Secrets::store("other_key", "two", cancel));
  EXPECT_EQ(runSync(Secrets::load("session_token", cancel)), "one");
  EXPECT_EQ(runSync(Secrets::load("other_key", cancel)), "two");
  runSync(Secrets::remove("other_key", cancel));
  EXPECT_EQ(runSync(Secrets::load("session_token", cancel)), "one");
}

class BusWithoutSecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!World::get().problem.empty()) GTEST_SKIP() << World::get().problem;
    World::get().stopKeyring();
  }
  void TearDown() override { Prefs::resetForTest(); }
  test::TempHome home;
  Cancel cancel;
};

TEST_F(BusWithoutSecretService, FallsBackToThePreferencesFile) {
  runSync(Secrets::store("session_token", "tok-fallback", cancel));
  EXPECT_EQ(Prefs::i().getString("session_token"), "tok-fallback");
  EXPECT_EQ(test::fileMode(Prefs::defaultPath()), 0600);
  EXPECT_EQ(runSync(Secrets::load("session_token", cancel)), "tok-fallback");
  runSync(Secrets::remove("session_token", cancel));
  EXPECT_FALSE(runSync(Secrets::load("session_token", cancel)));
}

TEST_F(BusWithoutSecretService, ATokenSavedWhileTheKeyringWasAwayBeatsItsOlderOne) {
  if (!World::get().startKeyring()) GTEST_SKIP() << World::get().problem;
  runSync(Secrets::store("session_token", "tok-older", cancel));
  World::get().stopKeyring();
  runSync(Secrets::store("session_token", "tok-newer", cancel));
  // The keyring comes back (next login) still holding the older token.
  if (!World::get().startKeyring()) GTEST_SKIP() << World::get().problem;
  EXPECT_EQ(inKeyring("session_token"), "tok-older");
  EXPECT_EQ(runSync(Secrets::load("session_token", cancel)), "tok-newer");
  // The next store puts the keyring right and empties the file.
  runSync(Secrets::store("session_token", "tok-newest", cancel));
  EXPECT_EQ(inKeyring("session_token"), "tok-newest");
  EXPECT_FALSE(Prefs::i().contains("session_token"));
  EXPECT_EQ(runSync(Secrets::load("session_token", cancel)), "tok-newest");
}

}  // namespace
}  // namespace kovra
