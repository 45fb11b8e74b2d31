// The main connection with the stand-in core: start, stop, the single retry,
// failures and their messages, the output buffer, the mode file, the
// pre-flight against the kernel's real routes, and the desktop proxy in proxy mode
// (real gsettings on a keyfile backend).
#include "engine/desktop_vpn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "engine/sys_proxy.h"
#include "engine/vpn.h"
#include "engine_test_support.h"
#include "platform/core_paths.h"
#include "platform/http_client.h"
#include "platform/settings.h"
#include "standin/loopback_origin.h"
#include "standin/standin_core.h"
#include "user_proxy.h"

namespace kovra {
namespace {

using J = nlohmann::ordered_json;
using namespace std::chrono_literals;
using test::pump;

// The engine's pause before its single retry of a start.
constexpr Ms kRetryPause{2000};

// Just the exact value "1" counts; an unset variable or "true" reads as no namespace. The tests
// behind this check add and delete links and default routes, which would otherwise hit the
// machine's own network.
bool inNetns() {
  const char* v = std::getenv("KOVRA_TEST_NETNS");
  return v && std::string(v) == "1";
}

std::string server(J xtest = nullptr, J outbounds = nullptr) {
  J c = J::object();
  c["outbounds"] = outbounds.is_null() ? J::parse(R"([{"tag": "direct", "protocol": "freedom"}])")
                                       : outbounds;
  if (!xtest.is_null()) c["x_test"] = xtest;
  return c.dump();
}

test::LoopbackOrigin::Reply reply(int status, std::string body = "") {
  test::LoopbackOrigin::Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// gsettings prints strings in their quoted form, so expected values carry the single quotes, as in
// "'manual'", while numbers come bare, as in "3128".
std::string gget(const std::string& schema, const std::string& key) {
  std::string out;
  test::runCommand({"gsettings", "get", schema, key}, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Signal 0 delivers nothing and just asks whether the process exists. The pid > 0 guard matters
// because kill() reads 0 and -1 as groups of processes. An exited child still counts as alive
// until it is reaped, so callers that expect an end poll this.
bool processAlive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// pgrep -f matches the pattern against whole command lines and fails when there is no match, which
// becomes -1 here. With several matches atoi stops at the first line's end, so the first pid is
// returned. Patterns start with the temporary core directory, which keeps cores of other runs out.
int pidOf(const std::string& pattern) {
  std::string out;
  if (test::runCommand({"pgrep", "-f", pattern}, &out) != 0) return -1;
  return std::atoi(out.c_str());
}

// Runs the process-wide DesktopVpn against real child processes but a manual clock: timeouts and
// pauses in the engine pass when a test advances the clock, while the core itself lives in real
// time. Broadcast states gather in seen, which the tests compare as a sequence. Because the engine
// outlives each test, SetUp and TearDown both reset it.
class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    coreDir = coreParent / "core";
    test::installStandinCore(coreDir);
    // The reset comes ahead of the core directory, the settings and the subscription below, so
    // that it cannot undo them.
    test::resetProcessState();
    CorePaths::setCoreDirForTest(coreDir);
    DesktopVpn::i().setResolverFilesForTest({});
    origin.setReply("/generate_204", reply(204));
    Settings s = Settings::defaults();
    // Both probe addresses lead to the loopback origin, so a test can count the tries of the
    // online check with requestCount() and make them fail by changing a single reply.
    s.probeUrls = {origin.url("/generate_204"), origin.url("/generate_204")};
    Settings::setForTest(s);
    sub = DesktopVpn::i().states().listen([this](const VpnStatus& m) { seen.push_back(m); });
  }

  void TearDown() override {
    test::Running<bool> r;
    test::runInto(DesktopVpn::i().stop(true), r);
    // stop() is a coroutine that needs the loop to finish. It is pumped to its end before the
    // subscription goes and the state is reset, so no core is left behind for the next test.
    pump([&] { return r.done; });
    sub.cancel();
    test::resetProcessState();
  }

  // Runs a start to its end, walking through the pauses it is expected to
  // take, in order (virtual time moves for nothing else).
  bool start(const std::string& config, const std::string& name = "NL-1", bool retry = true,
             std::vector<Ms> pauses = {}) {
    test::Running<bool> r;
    test::runInto(DesktopVpn::i().start(config, name, retry), r);
    // The clock moves only once the engine has armed a pause of exactly this length. Advancing
    // earlier would spend the time before the timer exists, and the start would then wait for a
    // moment that does not come.
    for (Ms p : pauses) EXPECT_TRUE(test::advanceWhenArmed(clock.clock, p)) << "no pause of " << p.count() << " ms";
    EXPECT_TRUE(pump([&] { return r.done; })) << "start did not end";
    settle();
    // A start that did not finish has no value and counts as a failed one.
    return r.value.value_or(false);
  }

  void stop(bool silent = false) {
    test::Running<bool> r;
    test::runInto(DesktopVpn::i().stop(silent), r);
    EXPECT_TRUE(pump([&] { return r.done; }));
    settle();
  }

  // Lets asynchronous state broadcasts arrive.
  void settle() { test::drainLoop(); }

  std::vector<std::string> states() const {
    std::vector<std::string> s;
    for (const auto& m : seen) s.push_back(toText(m.state));
    return s;
  }

  test::TempHome home;
  // The keyfile backend keeps the settings in a file instead of the session's dconf database, so
  // the gsettings calls of the engine and of the tests leave the real desktop alone.
  test::ScopedEnv desktop{{"XDG_CURRENT_DESKTOP", "GNOME"}, {"GSETTINGS_BACKEND", "keyfile"}};
  test::TempDir coreParent;
  std::string coreDir;
  test::LoopbackOrigin origin;
  ManualClockScope clock;
  std::vector<VpnStatus> seen;
  Subscription sub;
};

TEST_F(Engine, TunnelModeConnectsAndStops) {
  ASSERT_TRUE(start(server(), "NL-1"));
  EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "connected"}));
  J m = DesktopVpn::i().state().toJson();
  // since can be compared exactly because the manual clock has not moved during the start.
  // Comparing dumps of an ordered_json also pins the order of the keys, not just their values.
  EXPECT_EQ(m.dump(), J({{"state", "connected"}, {"error", ""}, {"server", "NL-1"},
                         {"since", clock.clock.epochMs()}})
                          .dump());
  EXPECT_EQ(Vpn::i().state().toJson(), m);
  EXPECT_TRUE(DesktopVpn::i().coreRunning());

  const std::string runJson = DesktopVpn::dataDir() + "/run.json";
  EXPECT_EQ(test::fileMode(runJson), 0600);
  J run = J::parse(test::readFile(runJson));
  EXPECT_EQ(run["inbounds"][0]["settings"]["name"], "KOVRA");
  EXPECT_EQ(run["log"]["loglevel"], "warning");
  EXPECT_FALSE(test::fileExists(DesktopVpn::dataDir() + "/core.log"));
  // The online check went straight to the probe (no proxy in tunnel mode).
  EXPECT_EQ(origin.requestCount(), 1u);
  // The pid is taken while the core runs, as there would be no command line left to search for
  // after the stop.
  const int pid = pidOf(coreDir + "/xray run");
  EXPECT_GT(pid, 0);

  stop();
  EXPECT_EQ(states().back(), "stopped");
  EXPECT_EQ(DesktopVpn::i().state().since, 0);
  EXPECT_FALSE(DesktopVpn::i().coreRunning());
  EXPECT_TRUE(test::waitFor([&] { return !processAlive(pid); }));
  EXPECT_FALSE(DesktopVpn::i().logLines().empty());  // kept after a stop
}

// The request at the end goes from the client to the mixed port 10860, through the engine's core
// to serverCore on serverPort, and from there to the origin. Getting "hello" back shows that both
// cores passed it on.
TEST_F(Engine, ProxyModeCarriesTrafficThroughTheServerAndSetsTheDesktopProxy) {
  // Another stand-in core plays the VPN server, so traffic really crosses it.
  test::TempDir serverDir;
  const int serverPort = test::freeTcpPort();
  test::StandinCore serverCore(
      J::parse(R"({"inbounds": [{"tag": "in", "listen": "127.0.0.1", "port": )" +
               std::to_string(serverPort) +
               R"(, "protocol": "http"}], "outbounds": [{"protocol": "freedom"}]})"),
      serverDir.path());
  // The online check of a proxy mode start crosses this server, so it has to be listening before
  // the engine starts.
  ASSERT_TRUE(serverCore.waitStarted());
  // The user's own host and port are set while the proxy mode is still 'none'. That lets the end
  // of the test tell a real restore, with proxy.lan and 3128 back, from merely switching the proxy
  // off.
  test::runCommand({"gsettings", "set", "org.gnome.system.proxy.http", "host", "'proxy.lan'"});
  test::runCommand({"gsettings", "set", "org.gnome.system.proxy.http", "port", "3128"});

  DesktopVpn::i().writeMode(true);
  DesktopVpn::i().setDirectApps({"firefox"});
  const std::string cfg = server(nullptr, J::parse(R"([{"tag": "proxy", "protocol": "vless",
      "settings": {"vnext": [{"address": "127.0.0.1", "port": )" + std::to_string(serverPort) +
                                                      R"(, "users": [{"id": "x"}]}]}}])"));
  ASSERT_TRUE(start(cfg, "DE-2")) << DesktopVpn::i().state().toJson().dump();

  EXPECT_EQ(gget("org.gnome.system.proxy", "mode"), "'manual'");
  EXPECT_EQ(gget("org.gnome.system.proxy.socks", "port"), "10860");
  EXPECT_TRUE(SysProxy::i().active());
  J run = J::parse(test::readFile(DesktopVpn::dataDir() + "/run.json"));
  EXPECT_EQ(run["inbounds"][0]["tag"], "sysproxy");
  EXPECT_EQ(run["routing"]["rules"][0]["process"], J({"firefox"}));

  // A program that honours the desktop proxy reaches the origin through the
  // mixed port and the server core.
  HttpClientOptions o;
  o.proxy = localProxy(10860);
  HttpClient client(o);
  origin.setReply("/page", reply(200, "hello"));
  test::Running<std::string> body;
  // The client and the address are passed as parameters, not captured: parameters are kept in the
  // coroutine's frame, while captures would sit in a temporary lambda that is gone once this
  // statement ends. The client itself is held by reference and has to outlive the pump below.
  test::runInto(
      [](HttpClient& c, std::string url) -> Task<std::string> {
        auto r = co_await c.get(url, Cancel());
        co_return co_await r.readAll(1 << 20, Cancel());
      }(client, origin.url("/page")),
      body);
  ASSERT_TRUE(pump([&] { return body.done; }));
  EXPECT_EQ(body.value.value_or(""), "hello");

  stop();
  EXPECT_EQ(gget("org.gnome.system.proxy", "mode"), "'none'");
  EXPECT_EQ(gget("org.gnome.system.proxy.http", "host"), "'proxy.lan'");
  EXPECT_EQ(gget("org.gnome.system.proxy.http", "port"), "3128");
  EXPECT_FALSE(test::fileExists(SysProxy::bak()));
  EXPECT_FALSE(test::fileExists(SysProxy::autostart()));
}

TEST_F(Engine, BadServerConfigurationFailsTheStartWithItsText) {
  // Proxy mode is chosen so that each failed start can also be checked for leaving the desktop
  // proxy at 'none'.
  DesktopVpn::i().writeMode(true);
  struct Case {
    std::string text;
    std::string mentions;
  };
  const Case cases[] = {
      {"{not json", "not valid JSON"},
      {"[]", "must be a JSON object"},
      {R"({"outbounds": "vless"})", "\"outbounds\" must be a list"},
  };
  for (const auto& c : cases) {
    seen.clear();
    EXPECT_FALSE(start(c.text));
    VpnStatus m = DesktopVpn::i().state();
    EXPECT_EQ(m.state, VpnState::Error);
    EXPECT_NE(m.error.find(c.mentions), std::string::npos) << m.error;
    EXPECT_FALSE(DesktopVpn::i().coreRunning());
    EXPECT_EQ(pidOf(coreDir + "/xray run"), -1);
    EXPECT_EQ(gget("org.gnome.system.proxy", "mode"), "'none'");
    EXPECT_FALSE(SysProxy::i().active());
  }
}

TEST_F(Engine, CoreFailuresAreReportedWithTheCoresWords) {
  struct Case {
    J xtest;
    bool retry;
    std::vector<std::string> states;
    std::string error;
  };
  // The prefix has 17 characters, so the line is 500 long, and the expected error is the prefix
  // and 283 of the 483 x's.
  const std::string longLine = "Failed to start: " + std::string(483, 'x');
  const Case cases[] = {
      // Exits at once without a complaint: the exit handler names the code,
      // then the start reports that the core never came up.
      {{{"exit", 23}}, true, {"connecting", "error", "stopped", "error"}, "ядро не запустилось"},
      // A complaint wins over the generic text and is cut at 300 characters.
      {{{"lines", {"ok", longLine, "bye"}}, {"exit", 1}}, true,
       {"connecting", "error", "stopped", "error"}, longLine.substr(0, 300)},
  };
  for (const auto& c : cases) {
    // Stopping first puts the engine back to stopped, and clearing seen afterwards drops that
    // broadcast, so each sequence begins with the "connecting" of its own start.
    stop();
    seen.clear();
    // Both cases allow a retry, yet no pause is passed and a single "connecting" is expected: an
    // ordinary exit of the core is not a reason to try again.
    EXPECT_FALSE(start(server(c.xtest), "NL-1", c.retry));
    EXPECT_EQ(states(), c.states);
    EXPECT_EQ(DesktopVpn::i().state().error, c.error);
    EXPECT_FALSE(DesktopVpn::i().coreRunning());
  }
  // The first case's exit handler spoke of the exit code.
  stop();
  seen.clear();
  EXPECT_FALSE(start(server({{"exit", 23}})));
  ASSERT_GE(seen.size(), 2u);
  // seen[0] is "connecting" and seen[1] the error from the exit handler. It has to be read from
  // the history, because the final error of the start has replaced it in state().
  EXPECT_EQ(seen[1].error, "ядро остановилось (код 23)");
}

TEST_F(Engine, MissingOrNotExecutableCoreSaysWhereTheCoreGoes) {
  const std::string exe = coreDir + "/xray";
  struct Case {
    std::function<void()> breakCore;
    std::string error;
  };
  const Case cases[] = {
      {[&] { ASSERT_EQ(::unlink(exe.c_str()), 0); },
       "Не найдено ядро xray: положите его в " + coreDir},
      {[&] { ASSERT_EQ(::chmod(exe.c_str(), 0644), 0); },
       "Ядро " + exe + " не запускается: у файла нет права на выполнение"},
  };
  for (const auto& c : cases) {
    stop();
    // Puts a working core back before each case, since the first one deletes the file that the
    // second one needs for its chmod.
    test::installStandinCore(coreDir);
    c.breakCore();
    seen.clear();
    EXPECT_FALSE(start(server()));
    // There is no "stopped" between the two, unlike for a core that ran and exited: here no core
    // process came up that would have to be ended.
    EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "error"}));
    EXPECT_EQ(DesktopVpn::i().state().error, c.error);
    EXPECT_FALSE(DesktopVpn::i().coreRunning());
  }
}

TEST_F(Engine, TakenTunNameIsRetriedOnceUnderTheOtherName) {
  const std::string cfg = server({{"tun_taken", true}});
  // Traced: the attempt as KOVRA fails, the name switches to KOVRA-2, two seconds pass, and the
  // second attempt fails as well. Each attempt gives connecting, error, stopped, and the start
  // adds its own error at the end, which makes seven states.
  EXPECT_FALSE(start(cfg, "NL-1", true, {kRetryPause}));
  EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "error", "stopped", "connecting",
                                                "error", "stopped", "error"}));
  EXPECT_NE(DesktopVpn::i().state().error.find("already exists"),
            std::string::npos);
  // The name switches once per start, ahead of the retry, and the failure of the retry does not
  // switch it again. The next start therefore begins as KOVRA-2 and ends as KOVRA.
  EXPECT_EQ(DesktopVpn::i().ifName(), "KOVRA-2");
  J run = J::parse(test::readFile(DesktopVpn::dataDir() + "/run.json"));
  EXPECT_EQ(run["inbounds"][0]["settings"]["name"], "KOVRA-2");

  // The next such failure switches back.
  EXPECT_FALSE(start(cfg, "NL-1", true, {kRetryPause}));
  EXPECT_EQ(DesktopVpn::i().ifName(), "KOVRA");

  // Without retry: one attempt only, and the name stays.
  stop();
  seen.clear();
  EXPECT_FALSE(start(cfg, "NL-1", false));
  EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "error", "stopped", "error"}));
  EXPECT_EQ(DesktopVpn::i().ifName(), "KOVRA");
}

TEST_F(Engine, NotFunctioningIsRetriedAfterTwoSeconds) {
  test::Running<bool> r;
  test::runInto(DesktopVpn::i().start(server({{"not_functioning", true}}), "NL-1"), r);
  // Up to the pause before the second attempt, which waits its two seconds.
  ASSERT_TRUE(pump([&] { return test::pauseArmed(clock.clock, kRetryPause); }));
  // Stops at 1999 ms, where a second "connecting" would mean that the pause is too short. The one
  // millisecond added below completes the 2000.
  clock.clock.advance(kRetryPause - Ms(1));
  settle();
  auto all = states();
  EXPECT_EQ(std::count(all.begin(), all.end(), "connecting"), 1);
  clock.clock.advance(Ms(1));
  ASSERT_TRUE(pump([&] { return r.done; }));
  settle();
  all = states();
  EXPECT_EQ(std::count(all.begin(), all.end(), "connecting"), 2);
  EXPECT_EQ(DesktopVpn::i().ifName(), "KOVRA");  // only a taken name switches
}

TEST_F(Engine, SilentCoreFailsAfterTwentySeconds) {
  test::Running<bool> r;
  test::runInto(DesktopVpn::i().start(server({{"no_start_line", true}}), "NL-1"), r);
  // Wait for the engine to own its core, not just for a matching command
  // line.
  ASSERT_TRUE(pump([&] { return DesktopVpn::i().coreRunning(); }));
  const int pid = pidOf(coreDir + "/xray run");
  ASSERT_GT(pid, 0);
  // The time limit counts on the manual clock: at 19000 ms the start must still be waiting, and
  // the further 1000 ms bring it to 20000, where it gives up.
  clock.clock.advance(Ms(19000));
  test::drainLoop();
  EXPECT_FALSE(r.done);
  clock.clock.advance(Ms(1000));
  ASSERT_TRUE(pump([&] { return r.done; }));
  settle();
  EXPECT_FALSE(*r.value);
  EXPECT_EQ(DesktopVpn::i().state().error, "ядро не запустилось");
  EXPECT_TRUE(test::waitFor([&] { return !processAlive(pid); }));
}

TEST_F(Engine, CoreThatIgnoresSigtermIsKilledFiveSecondsLater) {
  ASSERT_TRUE(start(server({{"ignore_sigterm", true}})));
  const int pid = pidOf(coreDir + "/xray run");
  test::Running<bool> r;
  test::runInto(DesktopVpn::i().stop(), r);
  // This waits half a second of real time while the manual clock stands still, so the engine's
  // five seconds cannot run out. The stop must stay unfinished and the core alive until the clock
  // is advanced below.
  EXPECT_FALSE(pump([&] { return r.done; }, 500ms));
  EXPECT_TRUE(processAlive(pid));
  clock.clock.advance(Ms(5000));
  ASSERT_TRUE(pump([&] { return r.done; }));
  EXPECT_TRUE(test::waitFor([&] { return !processAlive(pid); }));
  settle();
  EXPECT_EQ(states().back(), "stopped");
}

TEST_F(Engine, CoreDyingWhileConnectedTurnsTheStateIntoError) {
  DesktopVpn::i().writeMode(true);
  // The 2500 ms pass in the core's own process, in real time, which the manual clock does not
  // touch. They leave the start room to finish its online check before the core prints its last
  // line and exits.
  ASSERT_TRUE(start(server(
      {{"exit", 3}, {"exit_after_ms", 2500}, {"exit_lines", {"panic: runtime error"}}})));
  EXPECT_EQ(gget("org.gnome.system.proxy", "mode"), "'manual'");
  ASSERT_TRUE(pump([&] { return DesktopVpn::i().state().state == VpnState::Error; }));
  EXPECT_EQ(DesktopVpn::i().state().error, "panic: runtime error");
  EXPECT_EQ(DesktopVpn::i().state().since, 0);
  EXPECT_FALSE(DesktopVpn::i().coreRunning());
  // The desktop proxy is put back without anyone calling stop.
  EXPECT_TRUE(test::waitFor([] { return gget("org.gnome.system.proxy", "mode") == "'none'"; }));
}

TEST_F(Engine, UnreachableProbesFailTheStartAndStopTheCore) {
  origin.setReply("/generate_204", reply(500, "no"));
  EXPECT_FALSE(start(server(), "FI-3"));
  EXPECT_EQ(DesktopVpn::i().state().error,
            "Нет связи через «FI-3». Выберите другой сервер или ⚡Авто");
  // With every probe answered by 500, the check makes three requests before it gives up; a
  // successful one needs just one, as the tunnel mode test shows.
  EXPECT_EQ(origin.requestCount(), 3u);
  EXPECT_FALSE(DesktopVpn::i().coreRunning());
  EXPECT_TRUE(test::waitFor([&] { return pidOf(coreDir + "/xray run") == -1; }));
}

TEST_F(Engine, DebugModeKeepsCoreLogAndTheBufferHoldsTheLast201Lines) {
  // The file is empty: its presence in the data folder is what turns debug mode on.
  test::writeFile(DesktopVpn::dataDir() + "/debug", "");
  J lines = J::array();
  for (int i = 0; i < 250; ++i) lines.push_back("line " + std::to_string(i));
  EXPECT_FALSE(start(server({{"lines", lines}, {"exit", 1}})));
  auto log = DesktopVpn::i().logLines();
  ASSERT_EQ(log.size(), 201u);
  EXPECT_EQ(log.front(), "line 49");
  EXPECT_EQ(log.back(), "line 249");
  EXPECT_EQ(test::readFile(DesktopVpn::dataDir() + "/core.log").rfind("line 0\nline 1\n", 0), 0u);

  // A second start with failing probes gives core.log fresh content: the earlier lines must be
  // gone, and the online check must have left its own line there.
  origin.setReply("/generate_204", reply(500, "no"));
  EXPECT_FALSE(start(server()));
  const std::string coreLog = test::readFile(DesktopVpn::dataDir() + "/core.log");
  EXPECT_EQ(coreLog.find("line 0"), std::string::npos);  // emptied at each start
  EXPECT_NE(coreLog.find("online check: "), std::string::npos);
  J run = J::parse(test::readFile(DesktopVpn::dataDir() + "/run.json"));
  EXPECT_EQ(run["log"]["loglevel"], "debug");
}

// core.log and the data folder can hold server addresses: the user's alone,
// also when an older version or a hand left them open.
TEST_F(Engine, CoreLogAndDataFolderAreClosedToOthers) {
  const std::string dir = DesktopVpn::dataDir();
  test::writeFile(dir + "/debug", "");
  // The file exists beforehand with wide rights and old text. A mode given on creation has no
  // effect on an existing file, so this checks that the rights are tightened and the old text
  // dropped.
  test::writeFile(dir + "/core.log", "old");
  ::chmod((dir + "/core.log").c_str(), 0644);
  ::chmod(dir.c_str(), 0755);
  EXPECT_FALSE(start(server({{"lines", {"hello"}}, {"exit", 1}})));
  EXPECT_EQ(test::fileMode(dir + "/core.log"), 0600);
  EXPECT_EQ(test::readFile(dir + "/core.log").rfind("hello\n", 0), 0u);
  EXPECT_EQ(test::fileMode(dir), 0700);
}

TEST_F(Engine, StartEndsStrayCoresFromTheCoreDirectory) {
  test::TempDir strayDir;
  test::StandinCore::Options o;
  // The stray runs from the very path the engine uses, since it is the core directory that marks a
  // process as one to end. Its own configuration sits in another folder.
  o.exe = coreDir + "/xray";
  test::StandinCore stray(J::parse(R"({"outbounds": [{"protocol": "freedom"}]})"), strayDir.path(),
                          o);
  ASSERT_TRUE(stray.waitStarted());
  // The pre-flight ends it, then gives its ports a moment.
  ASSERT_TRUE(start(server(), "NL-1", true, {Ms(300)}));
  EXPECT_TRUE(stray.waitExit());
}

TEST_F(Engine, StopBroadcastsStoppedUnlessSilentAndAlreadyStopped) {
  stop();
  EXPECT_EQ(states(), std::vector<std::string>{"stopped"});
  stop(true);
  EXPECT_EQ(states(), std::vector<std::string>{"stopped"});
}

TEST_F(Engine, ModeFileAndSwitchMode) {
  const std::string mode = DesktopVpn::modeFile();
  // Surrounding whitespace is ignored but case is not: "  proxy " means proxy mode, while "Proxy",
  // any other word and a missing file mean tunnel mode.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"proxy\n", true}, {"  proxy ", true}, {"Proxy", false}, {"tun", false}};
  for (const auto& [text, proxy] : cases) {
    ::unlink(mode.c_str());
    if (text) test::writeFile(mode, *text);
    EXPECT_EQ(DesktopVpn::readMode(), proxy) << text.value_or("(none)");
  }
  ::unlink(mode.c_str());
  // The mode file is gone by now, so the engine begins again in tunnel mode. The core directory
  // and the listener are set up anew after the reset, as in SetUp.
  DesktopVpn::resetForTest();
  CorePaths::setCoreDirForTest(coreDir);
  sub = DesktopVpn::i().states().listen([this](const VpnStatus& m) { seen.push_back(m); });

  ASSERT_TRUE(start(server()));
  seen.clear();
  test::Running<bool> same;
  // Asking for the mode already in use must change nothing: no broadcast, and the core keeps
  // running.
  test::runInto(DesktopVpn::i().switchMode(false), same);
  ASSERT_TRUE(pump([&] { return same.done; }));
  settle();
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(DesktopVpn::i().coreRunning());

  test::Running<bool> sw;
  test::runInto(DesktopVpn::i().switchMode(true), sw);
  ASSERT_TRUE(pump([&] { return sw.done; }));
  settle();
  // A real switch ends the connection and does not start another one; the single "stopped" shows
  // it.
  EXPECT_EQ(states(), std::vector<std::string>{"stopped"});
  EXPECT_EQ(test::readFile(mode), "proxy");
  EXPECT_TRUE(DesktopVpn::i().proxyMode());
  DesktopVpn::i().writeMode(false);
  // Tunnel mode is stored as the absence of the file, not as another word in it.
  EXPECT_FALSE(test::fileExists(mode));
}

TEST_F(Engine, DataDirectoryFollowsXdgThenHome) {
  EXPECT_EQ(DesktopVpn::dataDir(), home.data() + "/kovra-vpn");
  {
    test::ScopedEnv env{{"XDG_DATA_HOME", std::nullopt}};
    EXPECT_EQ(DesktopVpn::dataDir(), home.path() + "/.local/share/kovra-vpn");
  }
  EXPECT_EQ(DesktopVpn::xrayExe(), coreDir + "/xray");
}

// ---------------------------------------------------------------- real `ip`, real TUN

// In a network namespace of the test's own the stand-in core creates a real
// TUN interface with its addresses and routes, as the core does; the kernel
// answers for a taken name and for missing rights.
class EngineNetns : public Engine {
 protected:
  void SetUp() override {
    if (!inNetns()) GTEST_SKIP() << "needs root for a network namespace of its own";
    if (!test::fileExists("/dev/net/tun")) GTEST_SKIP() << "no /dev/net/tun on this machine";
    Engine::SetUp();
  }
  void TearDown() override {
    // gtest calls TearDown even when SetUp has skipped, so the same conditions are tested again;
    // otherwise this would clean up after an Engine::SetUp that did not run.
    if (!inNetns() || !test::fileExists("/dev/net/tun")) return;
    // The links are removed because a later test in the same namespace would meet them and their
    // routes. Most tests create just some of these, so a failing delete is ignored.
    for (const char* dev : {"wg0", "wlp2s0", "KOVRA"}) test::runCommand({"ip", "link", "del", dev});
    Engine::TearDown();
  }
  static void tun(const std::string& name) {
    ASSERT_EQ(test::runCommand({"ip", "tuntap", "add", name, "mode", "tun"}), 0);
    ASSERT_EQ(test::runCommand({"ip", "link", "set", name, "up"}), 0);
  }
  static bool linkExists(const std::string& name) {
    return test::runCommand({"ip", "link", "show", "dev", name}) == 0;
  }
  // The IPv4 routes through `name`, one per line, as `ip` prints them.
  static std::string routesVia(const std::string& name) {
    std::string out;
    test::runCommand({"ip", "-4", "route", "show", "dev", name}, &out);
    return out;
  }
  static std::string allRoutes() {
    std::string out;
    test::runCommand({"ip", "-4", "route", "show", "table", "main"}, &out);
    return out;
  }
};

// A TUN interface held open by this process: the name is busy for anyone
// else while the object lives, and the kernel removes it afterwards.
class HeldTun {
 public:
  explicit HeldTun(const std::string& name) {
    fd_ = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return;
    ifreq req{};
    // IFF_TUN asks for an IP level interface and IFF_NO_PI for packets without the extra header.
    // The interface is not made persistent, which is why closing the descriptor is enough to
    // remove it.
    req.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::snprintf(req.ifr_name, IFNAMSIZ, "%s", name.c_str());
    if (::ioctl(fd_, TUNSETIFF, &req) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~HeldTun() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  HeldTun(const HeldTun&) = delete;
  HeldTun& operator=(const HeldTun&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

TEST_F(EngineNetns, TunnelModeHoldsARealInterfaceWithItsRoutesOnlyWhileConnected) {
  const std::string before = allRoutes();
  ASSERT_TRUE(start(server())) << DesktopVpn::i().state().toJson().dump();
  EXPECT_TRUE(linkExists("KOVRA"));
  const std::string routes = routesVia("KOVRA");
  // The two /1 routes together cover all of IPv4. Being more specific than a default route, they
  // win over it without replacing it, so the old routes are back in force as soon as the interface
  // goes.
  EXPECT_NE(routes.find("0.0.0.0/1"), std::string::npos) << routes;
  EXPECT_NE(routes.find("128.0.0.0/1"), std::string::npos) << routes;
  EXPECT_NE(routes.find("172.19.0.0/30"), std::string::npos) << routes;

  stop();
  EXPECT_FALSE(linkExists("KOVRA")) << "the interface outlived the connection";
  EXPECT_EQ(allRoutes(), before);

  // A core that dies by itself takes its interface along too.
  ASSERT_TRUE(start(server()));
  ASSERT_TRUE(linkExists("KOVRA"));
  const int pid = pidOf(coreDir + "/xray run");
  // This must hold before the kill: pidOf() gives -1 for no match, and kill(-1) would signal every
  // process it may reach.
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(pump([] { return DesktopVpn::i().state().state == VpnState::Error; }));
  // SIGKILL leaves the core no chance to clean up. The kernel closes its descriptor and drops the
  // interface with its routes.
  EXPECT_FALSE(linkExists("KOVRA"));
  EXPECT_EQ(allRoutes(), before);
}

TEST_F(EngineNetns, NameHeldByAnotherProgramIsRetriedUnderTheOtherName) {
  HeldTun other("KOVRA");
  ASSERT_TRUE(other.held());
  ASSERT_TRUE(start(server(), "NL-1", true, {kRetryPause})) << DesktopVpn::i().state().toJson().dump();
  EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "error", "stopped", "connecting",
                                                "connected"}));
  EXPECT_EQ(DesktopVpn::i().ifName(), "KOVRA-2");
  EXPECT_TRUE(linkExists("KOVRA-2"));
  EXPECT_NE(routesVia("KOVRA-2").find("0.0.0.0/1"), std::string::npos);
  // The other program's interface is left as it was, routes and all.
  EXPECT_EQ(routesVia("KOVRA"), "");
  stop();
  EXPECT_FALSE(linkExists("KOVRA-2"));
  EXPECT_TRUE(linkExists("KOVRA"));
}

TEST_F(EngineNetns, CoreWithoutTheRightToCreateTheInterfaceSaysWhatToDo) {
  if (!test::fileExists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv (util-linux) is missing";
  // The core as an unprivileged install leaves it: root's other powers kept,
  // CAP_NET_ADMIN gone for good (bounding and inheritable sets).
  const std::string exe = coreDir + "/xray";
  // The script takes the place of xray and hands its arguments on. exec keeps the pid, so the
  // process the engine started is the core itself and not a shell around it.
  test::writeFile(exe, "#!/bin/sh\nexec setpriv --inh-caps=-net_admin --bounding-set=-net_admin -- '" +
                           test::standinCorePath() + "' \"$@\"\n");
  ::chmod(exe.c_str(), 0755);
  EXPECT_FALSE(start(server()));
  // No second try: a taken name is not the trouble.
  EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "error", "stopped", "error"}));
  const std::string error = DesktopVpn::i().state().error;
  // Only the beginning is compared, because the temporary path of the core follows it.
  EXPECT_EQ(error.rfind("Нет прав на создание TUN-интерфейса. Выполните в терминале: sudo setcap "
                        "cap_net_admin,cap_net_bind_service+ep ",
                        0),
            0u)
      << error;
  EXPECT_NE(error.find("failed to create TUN device > KOVRA > operation not permitted"), std::string::npos)
      << error;
  EXPECT_FALSE(linkExists("KOVRA"));
  EXPECT_FALSE(DesktopVpn::i().coreRunning());
}

TEST_F(EngineNetns, ForeignVpnHoldingTheDefaultRouteBlocksTunnelModeOnly) {
  tun("wg0");
  ASSERT_EQ(test::runCommand({"ip", "route", "add", "default", "dev", "wg0"}), 0);
  EXPECT_FALSE(start(server()));
  EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "error"}));
  EXPECT_EQ(DesktopVpn::i().state().error,
            "Отключите другой VPN (wg0) — он не даёт подключиться");
  // The refusal comes from the pre-flight, before a configuration is written for the core. With
  // the same foreign route still in place, proxy mode then connects.
  EXPECT_FALSE(test::fileExists(DesktopVpn::dataDir() + "/run.json"));

  DesktopVpn::i().writeMode(true);
  EXPECT_TRUE(start(server())) << DesktopVpn::i().state().toJson().dump();
}

TEST_F(EngineNetns, PhysicalInterfaceBehindOurOwnTun) {
  tun("wlp2s0");
  ASSERT_EQ(test::runCommand({"ip", "addr", "add", "192.168.77.2/24", "dev", "wlp2s0"}), 0);
  // onlink makes the kernel accept the gateway without checking that it is reachable. Nothing
  // answers at that address; the test needs just the entry in the routing table.
  ASSERT_EQ(test::runCommand({"ip", "route", "add", "default", "via", "192.168.77.1", "dev",
                              "wlp2s0", "metric", "100", "onlink"}),
            0);
  // The start remembers the physical interface for the probes.
  ASSERT_TRUE(start(server()));
  EXPECT_EQ(DesktopVpn::i().physIf().value_or("(none)"), "wlp2s0");

  // Our own interface on a default route ahead of it is still passed over.
  ASSERT_EQ(test::runCommand({"ip", "route", "add", "default", "dev", "KOVRA", "metric", "10"}), 0);
  test::Running<std::optional<std::string>> r;
  test::runInto(DesktopVpn::i().detectPhysIf(), r);
  ASSERT_TRUE(pump([&] { return r.done; }));
  EXPECT_EQ(r.value->value_or("(none)"), "wlp2s0");
}

// ---------------------------------------------------------------- stop at any moment

// The user's own manual proxy on GNOME and on KDE, different in every key we
// touch.
constexpr const auto& kUserGnome = test::kUserGnomeProxy;
// In these values host and port are separated by a space, and the port differs between http and
// https, so a restore that mixes up keys would show.
const char* const kUserKde[][2] = {
    {"ProxyType", "1"},
    {"httpProxy", "http://corp.lan 8080"},
    {"httpsProxy", "http://corp.lan 8443"},
    {"socksProxy", "socks://corp.lan 1080"},
};

std::string kread(const std::string& key) {
  std::string out;
  test::runCommand({"kreadconfig5", "--file", "kioslaverc", "--group", "Proxy Settings", "--key", key},
                   &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

struct StopCase {
  const char* mode;  // "tunnel", "gnome" or "kde"
  const char* step;  // the await of the start the stop lands in
};

class StopDuringStart : public Engine, public ::testing::WithParamInterface<StopCase> {};

// Presses stop inside a chosen step of the start and checks what is left: the start returns false,
// "connected" was not broadcast even for a moment, no core runs, and the proxy settings are the
// user's.
TEST_P(StopDuringStart, EndsTheStartWithNoCoreAndTheUsersProxy) {
  const StopCase c = GetParam();
  const std::string mode = c.mode;
  std::optional<test::PrivateBus> bus;
  std::optional<test::ScopedEnv> kde;
  if (mode == "kde") {
    bus.emplace();
    kde.emplace(std::initializer_list<std::pair<std::string, std::optional<std::string>>>{
        {"XDG_CURRENT_DESKTOP", "KDE"}});
    for (const auto& v : kUserKde)
      test::runCommand({"kwriteconfig5", "--file", "kioslaverc", "--group", "Proxy Settings", "--key",
                        v[0], v[1]});
  }
  // These are set and compared in all three modes, so the tunnel and KDE cases also show that
  // GNOME's proxy settings come out unchanged.
  for (const auto& v : kUserGnome) test::runCommand({"gsettings", "set", v[0], v[1], v[2]});
  DesktopVpn::i().writeMode(mode != "tunnel");

  bool hit = false;
  test::Running<bool> stopped;
  // The hook begins the stop without waiting for it, so the start goes on from its step with the
  // stop already under way. hit limits this to one press, should the step come round again.
  DesktopVpn::i().setStepHookForTest([&](const std::string& step) {
    if (step != c.step || hit) return;
    hit = true;
    // The power button, pressed while this step is under way.
    test::runInto(DesktopVpn::i().stop(), stopped);
  });
  // In tunnel mode a server named by host, so that there is an address to
  // pin (the stand-in core's online check goes straight out there); in proxy
  // mode the check crosses the core, so a server that works.
  const std::string cfg = mode != "tunnel" ? server() : server(nullptr, J::parse(R"([{"tag": "proxy",
      "protocol": "vless", "settings": {"vnext": [{"address": "localhost", "port": 9,
      "users": [{"id": "x"}]}]}}])"));
  EXPECT_FALSE(start(cfg));
  // If the step did not occur, no stop was begun, and the pump below would wait for nothing.
  ASSERT_TRUE(hit) << "the start never reached " << c.step;
  ASSERT_TRUE(pump([&] { return stopped.done; }));
  settle();

  const auto seenStates = states();
  EXPECT_EQ(seenStates.back(), "stopped");
  EXPECT_EQ(std::count(seenStates.begin(), seenStates.end(), "connected"), 0)
      << testing::PrintToString(seenStates);
  EXPECT_EQ(DesktopVpn::i().state().state, VpnState::Stopped);
  EXPECT_FALSE(DesktopVpn::i().coreRunning());
  EXPECT_TRUE(test::waitFor([&] { return pidOf(coreDir + "/xray run") < 0; }, 2s)) << "a core still runs";
  EXPECT_FALSE(SysProxy::i().active());
  for (const auto& v : kUserGnome) EXPECT_EQ(gget(v[0], v[1]), v[2]) << v[0] << " " << v[1];
  if (mode == "kde") {
    for (const auto& v : kUserKde) EXPECT_EQ(kread(v[0]), v[1]) << v[0];
  }
  EXPECT_FALSE(test::fileExists(SysProxy::autostart()));
}

// "interface" and "pinning" are tried in tunnel mode and "proxy" in the two desktop modes. The
// name function yields test names such as tunnel_preflight, which need to be unique and free of
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    EveryAwait, StopDuringStart,
    ::testing::Values(StopCase{"tunnel", "preflight"}, StopCase{"tunnel", "interface"},
                      StopCase{"tunnel", "pinning"}, StopCase{"tunnel", "core"},
                      StopCase{"tunnel", "online"}, StopCase{"gnome", "preflight"},
                      StopCase{"gnome", "core"}, StopCase{"gnome", "online"},
                      StopCase{"gnome", "proxy"}, StopCase{"kde", "preflight"},
                      StopCase{"kde", "online"}, StopCase{"kde", "proxy"}),
    [](const ::testing::TestParamInfo<StopCase>& i) {
      return std::string(i.param.mode) + "_" + i.param.step;
    });

// A newer start while one is under way: only the newer one connects, and one
// core runs.
TEST_F(Engine, NewerStartTakesOverAStartUnderWay) {
  test::Running<bool> first, second;
  bool hit = false;
  DesktopVpn::i().setStepHookForTest([&](const std::string& step) {
    if (step != "online" || hit) return;
    // The second start reaches "online" too and calls this hook again; without the flag it would
    // begin a third start.
    hit = true;
    test::runInto(DesktopVpn::i().start(server(), "DE-2", true), second);
  });
  test::runInto(DesktopVpn::i().start(server(), "NL-1", true), first);
  ASSERT_TRUE(pump([&] { return first.done && second.done; }));
  settle();
  // An optional without a value is not equal to false, so this also shows that the overtaken start
  // really returned false.
  EXPECT_EQ(first.value, false);
  EXPECT_EQ(second.value, true);
  EXPECT_EQ(DesktopVpn::i().state().state, VpnState::Connected);
  EXPECT_EQ(DesktopVpn::i().state().server, "DE-2");
  EXPECT_EQ(states().back(), "connected");
  std::string out;
  // -c makes pgrep print the number of matching processes instead of their pids.
  test::runCommand({"pgrep", "-c", "-f", coreDir + "/xray run"}, &out);
  EXPECT_EQ(std::atoi(out.c_str()), 1);
}

}  // namespace
}  // namespace kovra
