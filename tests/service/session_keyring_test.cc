// The session token in a real Secret Service: gnome-keyring-daemon, unlocked,
// on a private session bus. The preferences file never sees the token.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "service_fixture.h"

namespace kovra::test {
namespace {

// Asks the bus itself, through NameHasOwner, whether a process holds the Secret Service name. A
// missing bus, a failed call or a reply later than 2 seconds all count as "no", so SetUp can
// simply poll this until the daemon is ready.
bool secretsOwned() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  // A shared bus connection ends the process by default when its bus closes, which would take the
  // test program down along with the private bus.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      2000, nullptr, nullptr);
  g_object_unref(bus);
  if (!r) return false;
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  return owned;
}

class SessionKeyring : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    bus_ = std::make_unique<PrivateBus>();  // replaces the fixture's dead bus address
    writeFile(dir_ / "password", "kovra-test");
    g_mkdir_with_parents((dir_ / "data").c_str(), 0700);
    Process::Options o;
    o.env = {{"XDG_DATA_HOME", dir_ / "data"}, {"HOME", dir_.path()}};
    try {
      // Any non-empty password creates and unlocks the login keyring.
      keyring_ = Process::start(
          {"sh", "-c", "exec gnome-keyring-daemon --foreground --unlock --components=secrets < \"$0\"",
           dir_ / "password"},
          std::move(o));
    } catch (const std::exception& e) {
      GTEST_SKIP() << "no gnome-keyring-daemon: " << e.what();
    }
    // The wait also ends when the daemon exits early, so the second check of running() tells a
    // dead daemon from a ready one.
    if (!waitFor([&] { return secretsOwned() || !keyring_.running(); }) || !keyring_.running())
      GTEST_SKIP() << "gnome-keyring-daemon did not come up on the private bus";
    Secrets::resetForTest();
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, and keyring_ is empty if the start threw. The
    // daemon is reaped before its bus goes away.
    if (keyring_) {
      keyring_.terminate();
      Cancel c;
      runSync(keyring_.wait(c));
    }
    Secrets::resetForTest();
    bus_.reset();
    ServiceFixture::TearDown();
  }

  TempDir dir_;
  std::unique_ptr<PrivateBus> bus_;
  Process keyring_;
};

TEST_F(SessionKeyring, TheTokenLivesInTheKeyringOnly) {
  runSync(Api::saveToken(std::string("kvs-secret-4711"), cancel));
  ASSERT_TRUE(Prefs::i().path().size());
  // A preferences file that was never written counts as empty, which also proves the token is not
  // there.
  const std::string prefs = fileExists(Prefs::i().path()) ? readFile(Prefs::i().path()) : "";
  EXPECT_EQ(prefs.find("kvs-secret-4711"), std::string::npos);

  // Dropping the client's state first forces load() to fetch the token from storage, both here and
  // after the removal below.
  Api::resetForTest();
  runSync(Api::load(cancel));
  EXPECT_EQ(Api::token(), "kvs-secret-4711");

  runSync(Api::saveToken(std::nullopt, cancel));
  Api::resetForTest();
  runSync(Api::load(cancel));
  EXPECT_FALSE(Api::token());
}

}  // namespace
}  // namespace kovra::test
