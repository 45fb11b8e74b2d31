// Secrets without any session bus: everything falls back to the 0600
// preferences file, and the debug log says so without the value.
//
// The keyring path is in secrets_keyring_test.cc: GIO keeps the first session
// bus connection for the life of the process, so the two need processes of
// their own.
#include "platform/secrets.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/async.h"
#include "platform/prefs.h"
#include "test_support.h"

namespace kovra {
namespace {

std::vector<std::string>& logged() {
  static std::vector<std::string> lines;
  return lines;
}

GLogWriterOutput captureLog(GLogLevelFlags, const GLogField* fields, gsize n, gpointer) {
  for (gsize i = 0; i < n; ++i) {
    if (std::string(fields[i].key) == "MESSAGE") {
      const auto* text = static_cast<const char*>(fields[i].value);
      logged().push_back(fields[i].length < 0 ? std::string(text) : std::string(text, fields[i].length));
    }
  }
  return G_LOG_WRITER_HANDLED;
}

class NoBus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_log_set_writer_func(&captureLog, nullptr, nullptr);
    g_log_set_debug_enabled(TRUE);
  }
  void SetUp() override { logged().clear(); }
  void TearDown() override { Prefs::resetForTest(); }

  test::ScopedEnv noBus{{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"DISPLAY", std::nullopt}};
  test::TempHome home;
  Cancel cancel;
};

TEST_F(NoBus, StoreLoadAndRemoveUseThePrivatePreferencesFile) {
  const std::string secret = "tok-3f9a1c7e-never-in-a-log";
  runSync(Secrets::store("session_token", secret, cancel));
  EXPECT_EQ(runSync(Secrets::load("session_token", cancel)), secret);
  EXPECT_EQ(test::fileMode(Prefs::defaultPath()), 0600);
  Prefs::resetForTest();
  EXPECT_EQ(Prefs::i().getString("session_token"), secret);

  bool said = false;
  for (const auto& line : logged()) {
    EXPECT_EQ(line.find(secret), std::string::npos) << line;
    if (line.find("session_token") != std::string::npos && line.find("preferences") != std::string::npos)
      said = true;
  }
  EXPECT_TRUE(said) << "no debug line about the fallback";

  runSync(Secrets::remove("session_token", cancel));
  EXPECT_FALSE(runSync(Secrets::load("session_token", cancel)));
  EXPECT_FALSE(Prefs::i().contains("session_token"));
  // Other preferences are left alone.
  Prefs::i().setString("close_action", "tray");
  runSync(Secrets::remove("session_token", cancel));
  EXPECT_EQ(Prefs::i().getString("close_action"), "tray");
}

TEST_F(NoBus, NothingStoredIsNone) { EXPECT_FALSE(runSync(Secrets::load("session_token", cancel))); }

TEST_F(NoBus, ACancelledCallDoesNotFallBack) {
  CancelSource gone;
  gone.cancel();
  EXPECT_THROW(runSync(Secrets::store("session_token", "x", gone.token())), Cancelled);
  EXPECT_FALSE(Prefs::i().contains("session_token"));
}

}  // namespace
}  // namespace kovra
