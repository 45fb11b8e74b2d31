// The desktop proxy with the real tools: gsettings on a keyfile backend,
// kwriteconfig5/kreadconfig5 with a private session bus, the reset script
// and autostart entry, and a real crash of `kovra-diag connect --proxy`.
#include "engine/sys_proxy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "async/async.h"
#include "engine/desktop_vpn.h"
#include "platform/process.h"
#include "standin/loopback_origin.h"
#include "standin/standin_core.h"
#include "test_support.h"
#include "user_proxy.h"

namespace kovra {
namespace {

using J = nlohmann::ordered_json;
using namespace std::chrono_literals;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string gget(const std::string& schema, const std::string& key) {
  std::string out;
  test::runCommand({"gsettings", "get", schema, key}, &out);
  return trimmed(out);
}

void gset(const std::string& schema, const std::string& key, const std::string& value) {
  ASSERT_EQ(test::runCommand({"gsettings", "set", schema, key, value}), 0) << schema << " " << key;
}

std::string kread(const std::string& key) {
  std::string out;
  test::runCommand({"kreadconfig5", "--file", "kioslaverc", "--group", "Proxy Settings", "--key", key},
                   &out);
  return trimmed(out);
}

// The user's own manual proxy, different in every key we touch.
constexpr const auto& kUserValues = test::kUserGnomeProxy;

void userGnomeProxy() {
  for (const auto& v : kUserValues) gset(v[0], v[1], v[2]);
}

void expectUserValues() {
  for (const auto& v : kUserValues) EXPECT_EQ(gget(v[0], v[1]), v[2]) << v[0] << " " << v[1];
}

// A directory with only the named programs, for a PATH without the others.
std::string binWith(const test::TempDir& d, std::initializer_list<const char*> programs) {
  std::string bin = d / "bin";
  g_mkdir_with_parents(bin.c_str(), 0700);
  for (const char* p : programs) {
    gchar* full = g_find_program_in_path(p);
    EXPECT_NE(full, nullptr) << p;
    if (full) symlink(full, (bin + "/" + p).c_str());
    g_free(full);
  }
  return bin;
}

class SysProxyTest : public ::testing::Test {
 protected:
  void SetUp() override { test::resetProcessState(); }
  void TearDown() override { test::resetProcessState(); }
  test::TempHome home;
  test::ScopedEnv env{{"XDG_CURRENT_DESKTOP", "GNOME"}, {"GSETTINGS_BACKEND", "keyfile"}};
};

TEST_F(SysProxyTest, GnomeSettingsAreSavedChangedAndRestoredExactly) {
  userGnomeProxy();
  EXPECT_EQ(runSync(SysProxy::i().enable()), std::nullopt);
  EXPECT_TRUE(SysProxy::i().active());
  EXPECT_EQ(gget("org.gnome.system.proxy", "mode"), "'manual'");
  for (const char* t : {"http", "https", "socks"}) {
    EXPECT_EQ(gget(std::string("org.gnome.system.proxy.") + t, "host"), "'127.0.0.1'");
    EXPECT_EQ(gget(std::string("org.gnome.system.proxy.") + t, "port"), "10860");
  }
  EXPECT_EQ(gget("org.gnome.system.proxy", "ignore-hosts"),
            "['localhost', '127.0.0.0/8', '::1', '10.0.0.0/8', '172.16.0.0/12', '192.168.0.0/16']");

  J bak = J::parse(test::readFile(SysProxy::bak()));
  J expected = J::array();
  for (const auto& v : kUserValues) expected.push_back({v[0], v[1], v[2]});
  EXPECT_EQ(bak.dump(), J({{"gnome", expected}}).dump());
  EXPECT_EQ(test::fileMode(SysProxy::bak()), 0600);
  EXPECT_EQ(test::readFile(SysProxy::resetScript()),
            "#!/bin/sh\n" + SysProxy::resetCommand(std::nullopt, bak) + "\nrm -f '" +
                SysProxy::autostart() + "'\n");
  EXPECT_EQ(test::readFile(SysProxy::autostart()),
            "[Desktop Entry]\nType=Application\nName=KOVRA VPN proxy reset\nExec=sh \"" +
                SysProxy::resetScript() + "\"\nNoDisplay=true\n");
  EXPECT_TRUE(SysProxy::i().watchdogStarted());

  // A second enable (a crash and a new run) keeps the user's backup.
  SysProxy::resetForTest();
  EXPECT_EQ(runSync(SysProxy::i().enable()), std::nullopt);
  EXPECT_EQ(J::parse(test::readFile(SysProxy::bak())), bak);

  runSync(SysProxy::i().disable());
  EXPECT_FALSE(SysProxy::i().active());
  expectUserValues();
  EXPECT_FALSE(test::fileExists(SysProxy::bak()));
  EXPECT_FALSE(test::fileExists(SysProxy::autostart()));
  EXPECT_TRUE(test::fileExists(SysProxy::resetScript()));
  // Restoring twice does nothing more.
  runSync(SysProxy::i().disable());
  expectUserValues();
}

TEST_F(SysProxyTest, ResetScriptPutsTheUsersProxyBackOnlyWhileItIsOurs) {
  // A user's corporate proxy comes back whole, not just "mode none".
  userGnomeProxy();
  EXPECT_EQ(runSync(SysProxy::i().enable()), std::nullopt);
  ASSERT_EQ(test::runCommand({"sh", SysProxy::resetScript()}), 0);
  expectUserValues();
  EXPECT_FALSE(test::fileExists(SysProxy::autostart()));
  runSync(SysProxy::i().disable());

  // Without a proxy of the user's own, the defaults come back.
  test::runCommand({"gsettings", "reset-recursively", "org.gnome.system.proxy"});
  EXPECT_EQ(runSync(SysProxy::i().enable()), std::nullopt);
  ASSERT_EQ(test::runCommand({"sh", SysProxy::resetScript()}), 0);
  EXPECT_EQ(gget("org.gnome.system.proxy", "mode"), "'none'");
  EXPECT_EQ(gget("org.gnome.system.proxy.http", "port"), "8080");

  // The user's own manual proxy on another port is left alone.
  runSync(SysProxy::i().disable());
  userGnomeProxy();
  gset("org.gnome.system.proxy.http", "port", "3999");
  test::runCommand({"sh", SysProxy::resetScript()});
  EXPECT_EQ(gget("org.gnome.system.proxy.http", "port"), "3999");
  EXPECT_EQ(gget("org.gnome.system.proxy", "mode"), "'manual'");
}

TEST_F(SysProxyTest, RecoverRestoresOnlyWhenABackupExists) {
  gset("org.gnome.system.proxy", "mode", "'auto'");
  runSync(SysProxy::i().recover());
  EXPECT_EQ(gget("org.gnome.system.proxy", "mode"), "'auto'");

  // A KDE-shaped backup on GNOME: nothing saved for GNOME, so the proxy goes
  // off only while it is ours.
  test::writeFile(SysProxy::bak(), R"({"kde": {"ProxyType": "1"}})");
  runSync(SysProxy::i().recover());
  EXPECT_EQ(gget("org.gnome.system.proxy", "mode"), "'auto'");
  EXPECT_FALSE(test::fileExists(SysProxy::bak()));
  EXPECT_EQ(runSync(SysProxy::i().enable()), std::nullopt);
  SysProxy::resetForTest();
  test::writeFile(SysProxy::bak(), R"({"kde": {"ProxyType": "1"}})");
  runSync(SysProxy::i().recover());
  EXPECT_EQ(gget("org.gnome.system.proxy", "mode"), "'none'");

  // A corrupt backup changes nothing and is removed.
  gset("org.gnome.system.proxy", "mode", "'auto'");
  test::writeFile(SysProxy::bak(), "{corrupt");
  runSync(SysProxy::i().recover());
  EXPECT_EQ(gget("org.gnome.system.proxy", "mode"), "'auto'");
  EXPECT_FALSE(test::fileExists(SysProxy::bak()));
}

TEST_F(SysProxyTest, RecoverKeepsWhatTheUserChangedByHandSinceTheCrash) {
  userGnomeProxy();
  EXPECT_EQ(runSync(SysProxy::i().enable()), std::nullopt);
  SysProxy::resetForTest();  // the program died; the next one starts
  gset("org.gnome.system.proxy.socks", "host", "'mine.lan'");
  gset("org.gnome.system.proxy.socks", "port", "9050");
  runSync(SysProxy::i().recover());
  for (const auto& v : kUserValues) {
    if (std::string(v[0]) == "org.gnome.system.proxy.socks") continue;
    EXPECT_EQ(gget(v[0], v[1]), v[2]) << v[0] << " " << v[1];
  }
  EXPECT_EQ(gget("org.gnome.system.proxy.socks", "host"), "'mine.lan'");
  EXPECT_EQ(gget("org.gnome.system.proxy.socks", "port"), "9050");
  EXPECT_FALSE(test::fileExists(SysProxy::bak()));
}

TEST_F(SysProxyTest, BackupLostAfterACrashNeverSavesOurOwnProxy) {
  EXPECT_EQ(runSync(SysProxy::i().enable()), std::nullopt);
  SysProxy::resetForTest();
  ::unlink(SysProxy::bak().c_str());
  EXPECT_EQ(runSync(SysProxy::i().enable()), std::nullopt);
  J bak = J::parse(test::readFile(SysProxy::bak()));
  EXPECT_EQ(bak["gnome"][0], J({"org.gnome.system.proxy", "mode", "'none'"}));
  EXPECT_EQ(bak["gnome"][3], J({"org.gnome.system.proxy.http", "port", "8080"}));
  runSync(SysProxy::i().disable());
  EXPECT_EQ(gget("org.gnome.system.proxy", "mode"), "'none'");
}

// A KDE writer that fails half-way through: what was written is undone.
TEST_F(SysProxyTest, KdeWriteFailingHalfWayIsRolledBack) {
  test::PrivateBus bus;
  test::TempDir d;
  const std::string bin = binWith(d, {"sh", "kreadconfig5", "dbus-send", "grep"});
  // The real writer, except that the https entry cannot be written.
  test::writeFile(bin + "/kwriteconfig5",
                  "#!/bin/sh\ncase \"$*\" in *httpsProxy*http://127.0.0.1*) echo 'disk full' >&2; "
                  "exit 1;; esac\nexec /usr/bin/kwriteconfig5 \"$@\"\n");
  ::chmod((bin + "/kwriteconfig5").c_str(), 0755);
  test::ScopedEnv kdeEnv{{"XDG_CURRENT_DESKTOP", "KDE"}, {"PATH", bin}};
  test::runCommand({"/usr/bin/kwriteconfig5", "--file", "kioslaverc", "--group", "Proxy Settings",
                    "--key", "httpProxy", "http://corp.lan 8080"});
  auto message = runSync(SysProxy::i().enable());
  ASSERT_TRUE(message);
  EXPECT_NE(message->find("disk full"), std::string::npos) << *message;
  EXPECT_FALSE(SysProxy::i().active());
  EXPECT_EQ(kread("httpProxy"), "http://corp.lan 8080");
  EXPECT_EQ(kread("ProxyType"), "");
  EXPECT_FALSE(test::fileExists(SysProxy::autostart()));
}

TEST_F(SysProxyTest, WithoutAnyToolEnablingSucceedsAndChangesNothing) {
  test::TempDir d;
  test::ScopedEnv path{{"PATH", binWith(d, {"sh"})}};
  EXPECT_EQ(runSync(SysProxy::i().enable()), std::nullopt);
  EXPECT_TRUE(SysProxy::i().noTool());
  EXPECT_FALSE(test::fileExists(SysProxy::bak()));
  EXPECT_FALSE(test::fileExists(SysProxy::autostart()));
  EXPECT_FALSE(SysProxy::i().watchdogStarted());
  runSync(SysProxy::i().disable());
}

TEST_F(SysProxyTest, FailingGsettingsIsReportedAndNothingIsArmed) {
  test::TempDir noSchemas;
  test::ScopedEnv schemas{{"GSETTINGS_SCHEMA_DIR", noSchemas.path()},
                          {"XDG_DATA_DIRS", noSchemas.path()}};
  auto message = runSync(SysProxy::i().enable());
  ASSERT_TRUE(message);
  EXPECT_EQ(message->rfind("Не удалось включить системный прокси: ", 0), 0u) << *message;
  EXPECT_NE(message->find("schema"), std::string::npos) << *message;
  EXPECT_FALSE(SysProxy::i().active());
  EXPECT_FALSE(test::fileExists(SysProxy::autostart()));
}

// Any one of the files that undo a crash failing to be written fails the
// enable before the desktop is touched, and leaves no autostart entry behind.
TEST_F(SysProxyTest, AnUndoFileThatCannotBeWrittenFailsTheEnableBeforeAnyChange) {
  for (const std::string& blocked : {SysProxy::bak(), SysProxy::resetScript(), SysProxy::autostart()}) {
    SCOPED_TRACE(blocked);
    test::resetProcessState();
    for (const auto& f : {SysProxy::bak(), SysProxy::resetScript(), SysProxy::autostart()})
      std::filesystem::remove_all(f);
    for (const auto& v : kUserValues) gset(v[0], v[1], v[2]);
    // A folder with something in it where the file goes: it cannot be replaced.
    ASSERT_TRUE(g_mkdir_with_parents((blocked + "/x").c_str(), 0700) == 0);
    auto message = runSync(SysProxy::i().enable());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->rfind("Не удалось включить системный прокси: ", 0), 0u) << *message;
    EXPECT_FALSE(SysProxy::i().active());
    EXPECT_FALSE(SysProxy::i().watchdogStarted());
    EXPECT_FALSE(g_file_test(SysProxy::autostart().c_str(), G_FILE_TEST_IS_REGULAR));
    expectUserValues();
  }
}

TEST_F(SysProxyTest, KdeWithoutWriterUsesGsettings) {
  test::TempDir d;
  test::ScopedEnv env2{{"XDG_CURRENT_DESKTOP", "KDE"}, {"PATH", binWith(d, {"sh", "gsettings"})}};
  EXPECT_TRUE(SysProxy::kde());
  EXPECT_EQ(runSync(SysProxy::kdeWriter()), std::nullopt);
  EXPECT_EQ(runSync(SysProxy::i().enable()), std::nullopt);
  EXPECT_EQ(gget("org.gnome.system.proxy", "mode"), "'manual'");
  EXPECT_TRUE(J::parse(test::readFile(SysProxy::bak())).contains("gnome"));
  runSync(SysProxy::i().disable());
  EXPECT_EQ(gget("org.gnome.system.proxy", "mode"), "'none'");
}

void onReparse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer count) {
  ++*static_cast<int*>(count);
}

TEST_F(SysProxyTest, KdeSettingsAreSavedWithTheMatchingReaderAndReloaded) {
  test::PrivateBus bus;
  test::ScopedEnv kdeEnv{{"XDG_CURRENT_DESKTOP", "ubuntu:KDE"}};
  GError* err = nullptr;
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  ASSERT_NE(conn, nullptr) << (err ? err->message : "");
  int reparsed = 0;
  guint sub = g_dbus_connection_signal_subscribe(
      conn, nullptr, "org.kde.KIO.Scheduler", "reparseSlaveConfiguration", "/KIO/Scheduler",
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onReparse, &reparsed, nullptr);
  test::runCommand({"kwriteconfig5", "--file", "kioslaverc", "--group", "Proxy Settings", "--key",
                    "ProxyType", "1"});
  test::runCommand({"kwriteconfig5", "--file", "kioslaverc", "--group", "Proxy Settings", "--key",
                    "httpProxy", "http://corp.lan 8080"});

  EXPECT_EQ(runSync(SysProxy::kdeWriter()), "kwriteconfig5");
  EXPECT_EQ(runSync(SysProxy::i().enable()), std::nullopt);
  EXPECT_EQ(test::readFile(SysProxy::bak()),
            R"({"kde":{"ProxyType":"1","httpProxy":"http://corp.lan 8080","httpsProxy":"",)"
            R"("socksProxy":""}})");
  EXPECT_EQ(kread("ProxyType"), "1");
  EXPECT_EQ(kread("httpProxy"), "http://127.0.0.1 10860");
  EXPECT_EQ(kread("httpsProxy"), "http://127.0.0.1 10860");
  EXPECT_EQ(kread("socksProxy"), "socks://127.0.0.1 10860");
  EXPECT_TRUE(test::waitFor([&] { return reparsed == 1; }));

  runSync(SysProxy::i().disable());
  EXPECT_EQ(kread("ProxyType"), "1");
  EXPECT_EQ(kread("httpProxy"), "http://corp.lan 8080");
  EXPECT_EQ(kread("socksProxy"), "");
  EXPECT_TRUE(test::waitFor([&] { return reparsed == 2; }));

  // The armed reset script puts the user's entries back while they still
  // name us.
  EXPECT_EQ(runSync(SysProxy::i().enable()), std::nullopt);
  ASSERT_EQ(test::runCommand({"sh", SysProxy::resetScript()}), 0);
  EXPECT_EQ(kread("ProxyType"), "1");
  EXPECT_EQ(kread("httpProxy"), "http://corp.lan 8080");
  EXPECT_EQ(kread("socksProxy"), "");
  EXPECT_TRUE(test::waitFor([&] { return reparsed == 4; }));
  runSync(SysProxy::i().disable());

  g_dbus_connection_signal_unsubscribe(conn, sub);
  g_dbus_connection_close_sync(conn, nullptr, nullptr);
  g_object_unref(conn);
}

TEST_F(SysProxyTest, OddDataDirectoryIsQuotedInTheScriptAndTheAutostartEntry) {
  const std::string odd = home.path() + "/d a't\"a $(touch PWNED) `touch PWNED2` 100%";
  test::ScopedEnv data{{"XDG_DATA_HOME", odd}};
  EXPECT_EQ(runSync(SysProxy::i().enable()), std::nullopt);
  ASSERT_EQ(SysProxy::resetScript().rfind(odd, 0), 0u);

  // What a desktop would run for the autostart entry.
  GKeyFile* kf = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(kf, SysProxy::autostart().c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
  g_key_file_free(kf);
  ASSERT_NE(exec, nullptr);
  std::string unescaped;  // the Exec key's "%%" is a plain "%"
  for (const char* p = exec; *p; ++p) {
    unescaped += *p;
    if (*p == '%' && p[1] == '%') ++p;
  }
  g_free(exec);
  gint argc = 0;
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(unescaped.c_str(), &argc, &argv, nullptr));
  ASSERT_EQ(argc, 2);
  EXPECT_STREQ(argv[0], "sh");
  EXPECT_EQ(std::string(argv[1]), SysProxy::resetScript());
  g_strfreev(argv);

  // Running the script does its job and nothing else.
  std::string out;
  ASSERT_EQ(test::runCommand({"sh", "-c", "cd \"$1\" && sh \"$2\"", "sh", home.path(),
                              SysProxy::resetScript()},
                             &out),
            0);
  EXPECT_EQ(gget("org.gnome.system.proxy", "mode"), "'none'");
  EXPECT_FALSE(test::fileExists(SysProxy::autostart()));
  EXPECT_FALSE(test::fileExists(home.path() + "/PWNED"));
  EXPECT_FALSE(test::fileExists(home.path() + "/PWNED2"));
  runSync(SysProxy::i().disable());
}

// ---------------------------------------------------------------- kovra-diag

class DiagConnect : public SysProxyTest {
 protected:
  void SetUp() override {
    SysProxyTest::SetUp();
    diag = test::buildDir() + "/kovra-diag";
    if (!test::fileExists(diag)) GTEST_SKIP() << "kovra-diag is not built";
    test::installStandinCore(test::buildDir() + "/core");
    test::LoopbackOrigin::Reply r;
    r.status = 204;
    origin.setReply("/generate_204", r);
    test::writeFile(dir / "settings.json",
                    J({{"probe_urls", {origin.url("/generate_204"), origin.url("/generate_204")}}})
                        .dump());
    test::writeFile(dir / "server.json",
                    R"({"outbounds": [{"tag": "direct", "protocol": "freedom"}]})");
  }

  // Starts `kovra-diag connect` (with --proxy unless told otherwise) and
  // waits until it is connected.
  Process connect(std::vector<std::string>& lines, bool proxy = true) {
    Process::Options o;
    o.env = {{"KOVRA_SETTINGS", dir / "settings.json"}};
    o.onStdout = [&lines](const std::string& l) { lines.push_back(l); };
    std::vector<std::string> argv{diag, "connect", dir / "server.json", "NL-1"};
    if (proxy) argv.insert(argv.begin() + 2, "--proxy");
    Process p = Process::start(argv, o);
    EXPECT_TRUE(test::waitFor(
        [&] { return !lines.empty() && lines.back().find("\"connected\"") != std::string::npos; },
        20s))
        << (lines.empty() ? "(no output)" : lines.back());
    return p;
  }

  static bool coreLeft() {
    return test::runCommand({"pgrep", "-f", DesktopVpn::dataDir() + "/run.json"}) == 0;
  }

  // The core the killed tool left behind (its next start would end it).
  void endOrphanCore() {
    std::string out;
    if (test::runCommand({"pgrep", "-f", DesktopVpn::dataDir() + "/run.json"}, &out) == 0)
      for (int pid : {std::atoi(out.c_str())})
        if (pid > 0) ::kill(pid, SIGKILL);
  }

  std::string diag;
  test::TempDir dir;
  test::LoopbackOrigin origin;
};

TEST_F(DiagConnect, InterruptStopsCleanlyAndRestoresTheProxy) {
  userGnomeProxy();
  std::vector<std::string> lines;
  Process p = connect(lines);
  EXPECT_EQ(gget("org.gnome.system.proxy.http", "port"), "10860");
  p.terminate();
  EXPECT_EQ(runSync(p.wait(Cancel())), 0);
  EXPECT_EQ(J::parse(lines.back())["state"], "stopped");
  EXPECT_EQ(J::parse(lines.front())["state"], "connecting");
  expectUserValues();
}

TEST_F(DiagConnect, KilledWhileConnectedTheWatchdogSwitchesTheProxyOffAndRecoverRestoresIt) {
  userGnomeProxy();
  std::vector<std::string> lines;
  Process p = connect(lines);
  EXPECT_EQ(gget("org.gnome.system.proxy", "mode"), "'manual'");
  EXPECT_TRUE(test::fileExists(SysProxy::autostart()));
  p.kill();
  EXPECT_EQ(runSync(p.wait(Cancel())), 128 + SIGKILL);
  // The watchdog puts the user's own proxy back, every key of it.
  EXPECT_TRUE(test::waitFor([] { return gget("org.gnome.system.proxy.http", "port") == "3128"; }, 4s));
  expectUserValues();
  EXPECT_TRUE(test::waitFor([] { return !test::fileExists(SysProxy::autostart()); }, 2s));
  // The core went with the program.
  EXPECT_TRUE(test::waitFor([] { return !coreLeft(); }, 1s)) << "the core outlived the program";
  endOrphanCore();

  // The next program start finds nothing of ours left to undo.
  ASSERT_TRUE(test::fileExists(SysProxy::bak()));
  runSync(SysProxy::i().recover());
  expectUserValues();
  EXPECT_FALSE(test::fileExists(SysProxy::bak()));
}

// In tunnel mode, in a network namespace of the test's own, the core holds a
// real TUN interface that routes everything: killing the program must take
// the core, and with it the interface and its routes, away.
TEST_F(DiagConnect, KilledWhileConnectedInTunnelModeTheInterfaceGoesWithTheCore) {
  const char* netns = std::getenv("KOVRA_TEST_NETNS");
  if (!netns || std::string(netns) != "1") GTEST_SKIP() << "needs root for a network namespace of its own";
  if (!test::fileExists("/dev/net/tun")) GTEST_SKIP() << "no /dev/net/tun on this machine";
  auto link = [] { return test::runCommand({"ip", "link", "show", "dev", "KOVRA"}) == 0; };
  auto routes = [] {
    std::string out;
    test::runCommand({"ip", "-4", "route", "show", "0.0.0.0/1"}, &out);
    return out;
  };
  std::vector<std::string> lines;
  Process p = connect(lines, false);
  ASSERT_TRUE(link()) << "no interface while connected";
  EXPECT_NE(routes().find("dev KOVRA"), std::string::npos) << routes();
  p.kill();
  EXPECT_EQ(runSync(p.wait(Cancel())), 128 + SIGKILL);
  EXPECT_TRUE(test::waitFor([] { return !coreLeft(); }, 1s)) << "the core outlived the program";
  EXPECT_TRUE(test::waitFor([&] { return !link(); }, 1s)) << "the interface outlived the program";
  EXPECT_EQ(routes(), "");
  endOrphanCore();
}

// The program killed (SIGKILL) at random moments while it connects and
// while it is connected, on GNOME's real settings store: dconf under a
// private session bus. Every time the user's own proxy must come back, and
// the core must end with the program. KOVRA_KILL_RUNS sets the runs per
// phase; the figure is printed.
TEST_F(DiagConnect, KilledAtRandomMomentsTheUsersProxyComesBackAndNoCoreStays) {
  test::PrivateBus bus;
  test::ScopedEnv dconf{{"GSETTINGS_BACKEND", "dconf"}};
  userGnomeProxy();
  expectUserValues();
  const char* runsEnv = std::getenv("KOVRA_KILL_RUNS");
  const int runs = runsEnv ? std::max(1, std::atoi(runsEnv)) : 5;
  GRand* rnd = g_rand_new();
  using Clk = std::chrono::steady_clock;
  for (bool connected : {false, true}) {
    int exact = 0;
    double worstMs = 0;
    for (int i = 0; i < runs; ++i) {
      std::vector<std::string> lines;
      Process::Options o;
      o.env = {{"KOVRA_SETTINGS", dir / "settings.json"}};
      o.onStdout = [&lines](const std::string& l) { lines.push_back(l); };
      Process p = Process::start({diag, "connect", "--proxy", dir / "server.json", "NL-1"}, o);
      if (connected) {
        ASSERT_TRUE(test::waitFor(
            [&] { return !lines.empty() && lines.back().find("\"connected\"") != std::string::npos; }, 20s));
      }
      // Anywhere in the first 400 ms: a connect here takes about that long.
      const auto delay = std::chrono::microseconds(g_rand_int_range(rnd, 0, 400000));
      const auto at = Clk::now() + delay;
      test::waitFor([&] { return Clk::now() >= at; }, 2s);
      p.kill();
      runSync(p.wait(Cancel()));
      const auto killed = Clk::now();
      bool restored = test::waitFor(
          [] {
            for (const auto& v : kUserValues)
              if (gget(v[0], v[1]) != v[2]) return false;
            return true;
          },
          6s);
      if (restored) {
        ++exact;
        worstMs = std::max(worstMs, std::chrono::duration<double, std::milli>(Clk::now() - killed).count());
      }
      EXPECT_TRUE(restored) << (connected ? "connected" : "connecting") << ", run " << i << ", killed after "
                            << delay.count() << " us";
      EXPECT_TRUE(test::waitFor([] { return !coreLeft(); }, 1s)) << "the core outlived the program";
      endOrphanCore();
      // The next start of the program (a process of its own: this one keeps
      // off the private bus) finds nothing of ours left to undo.
      EXPECT_EQ(test::runCommand({diag, "proxy-recover"}), 0);
      expectUserValues();
      EXPECT_FALSE(test::fileExists(SysProxy::bak()));
    }
    std::printf("killed while %s: restored exactly %d/%d, worst %.0f ms\n",
                connected ? "connected" : "connecting", exact, runs, worstMs);
  }
  g_rand_free(rnd);
}

}  // namespace
}  // namespace kovra
