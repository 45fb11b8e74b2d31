// Child processes: output lines, exit codes, signals, environment, lifetime.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

#include <climits>
#include <set>
#include <sstream>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/async.h"
#include "test_support.h"

namespace kovra {
namespace {

using test::waitFor;

struct Captured {
  std::vector<std::string> out, err;
  std::optional<int> exit;
  // What had arrived when the exit was reported.
  size_t outAtExit = 0, errAtExit = 0;
};

Process startCapturing(std::vector<std::string> argv, Captured& c, Process::Options o = {}) {
  o.onStdout = [&c](const std::string& l) { c.out.push_back(l); };
  o.onStderr = [&c](const std::string& l) { c.err.push_back(l); };
  o.onExit = [&c](int code) {
    c.exit = code;
    c.outAtExit = c.out.size();
    c.errAtExit = c.err.size();
  };
  return Process::start(std::move(argv), std::move(o));
}

Task<int> waitFor(Process& p, Cancel c) { co_return co_await p.wait(c); }

bool alive(int pid) { return ::kill(pid, 0) == 0; }

TEST(Process, LinesFromBothStreamsArriveSplitAndCleanedBeforeTheExit) {
  Captured c;
  // stdout: a plain line, a CRLF line, a line with an invalid byte, and a
  // last line without a line break; stderr likewise ends mid-line.
  auto p = startCapturing({"sh", "-c",
                           "printf 'a\\nb\\r\\n'; printf '\\377x\\n' ; printf 'e1\\ne2' >&2; "
                           "printf 'ta'; printf 'il'"},
                          c);
  EXPECT_GT(p.pid(), 0);
  EXPECT_TRUE(p.running());
  Cancel cancel;
  EXPECT_EQ(runSync(waitFor(p, cancel)), 0);
  EXPECT_EQ(c.out, (std::vector<std::string>{"a", "b", "\xEF\xBF\xBDx", "tail"}));
  EXPECT_EQ(c.err, (std::vector<std::string>{"e1", "e2"}));
  ASSERT_EQ(c.exit, 0);
  EXPECT_EQ(c.outAtExit, 4u);
  EXPECT_EQ(c.errAtExit, 2u);
  EXPECT_FALSE(p.running());
  EXPECT_EQ(p.exitCode(), 0);
}

TEST(Process, ManyLinesAcrossReadBuffersAreNotLostOrCut) {
  Captured c;
  auto p = startCapturing({"seq", "1", "20000"}, c);
  Cancel cancel;
  EXPECT_EQ(runSync(waitFor(p, cancel)), 0);
  ASSERT_EQ(c.out.size(), 20000u);
  for (size_t i = 0; i < c.out.size(); ++i) ASSERT_EQ(c.out[i], std::to_string(i + 1));
}

TEST(Process, ExitCodesAndSignals) {
  struct Case {
    const char* script;
    int code;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.script);
    Captured c;
    auto p = startCapturing({"sh", "-c", k.script}, c);
    Cancel cancel;
    EXPECT_EQ(runSync(waitFor(p, cancel)), k.code);
    EXPECT_EQ(c.exit, k.code);
  }
}

TEST(Process, ChildGetsOurEnvironmentPlusTheGivenOneAndItsWorkingDirectory) {
  test::TempDir dir;
  test::ScopedEnv ours({{"KOVRA_TEST_INHERITED", "from-us"}, {"KOVRA_TEST_REPLACED", "old"}});
  Captured c;
  Process::Options o;
  o.cwd = dir.path();
  o.env = {{"KOVRA_TEST_ADDED", "a b"}, {"KOVRA_TEST_REPLACED", "new"}};
  auto p = startCapturing({"sh", "-c",
                           "echo \"$KOVRA_TEST_INHERITED\"; echo \"$KOVRA_TEST_ADDED\"; "
                           "echo \"$KOVRA_TEST_REPLACED\"; pwd -P"},
                          c, std::move(o));
  Cancel cancel;
  EXPECT_EQ(runSync(waitFor(p, cancel)), 0);
  char real[PATH_MAX];
  ASSERT_TRUE(realpath(dir.path().c_str(), real));
  EXPECT_EQ(c.out, (std::vector<std::string>{"from-us", "a b", "new", real}));
}

TEST(Process, ArgumentsReachTheProgramUntouchedByAnyShell) {
  Captured c;
  auto p = startCapturing({"printf", "%s|", "$HOME", "a b", "'q'", "; rm -rf /"}, c);
  Cancel cancel;
  EXPECT_EQ(runSync(waitFor(p, cancel)), 0);
  EXPECT_EQ(c.out, (std::vector<std::string>{"$HOME|a b|'q'|; rm -rf /|"}));
}

TEST(Process, MissingExecutableThrowsWithTheSystemMessage) {
  for (std::string exe : {"/nonexistent/kovra-no-such-program", "kovra-no-such-program-in-path"}) {
    SCOPED_TRACE(exe);
    try {
      Process::start({exe});
      FAIL() << "started";
    } catch (const GioError& e) {
      EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
    }
    Cancel cancel;
    EXPECT_THROW(runSync(Process::run({exe}, cancel)), GioError);
  }
}

TEST(Process, ChildIgnoringTermIsKilled) {
  Captured c;
  // An ignored signal stays ignored across exec.
  auto p = startCapturing({"sh", "-c", "trap '' TERM; echo ready; exec sleep 1000"}, c);
  ASSERT_TRUE(waitFor([&] { return !c.out.empty(); }));
  p.terminate();
  // Ignored signals are discarded when sent, so it is certainly still there.
  EXPECT_TRUE(alive(p.pid()));
  EXPECT_TRUE(p.running());
  p.kill();
  Cancel cancel;
  EXPECT_EQ(runSync(waitFor(p, cancel)), 128 + SIGKILL);
  // Signalling an ended child does nothing.
  p.terminate();
  p.kill();
}

TEST(Process, TerminateEndsAnOrdinaryChild) {
  Captured c;
  auto p = startCapturing({"sleep", "1000"}, c);
  p.terminate();
  Cancel cancel;
  EXPECT_EQ(runSync(waitFor(p, cancel)), 128 + SIGTERM);
}

// The owner of the token goes away (without cancelling) while a wait is
// pending; the child's exit must still reach the waiter safely.
TEST(Process, AWaitOutlivesTheOwnerOfItsToken) {
  auto p = Process::start({"sleep", "1000"});
  auto owner = std::make_unique<CancelSource>();
  Scope scope;
  std::optional<int> code;
  scope.spawn([](Process& p, Cancel c, std::optional<int>& code) -> Task<void> {
    code = co_await p.wait(c);
  }(p, owner->token(), code));
  test::drainLoop();
  owner.reset();
  p.kill();
  ASSERT_TRUE(waitFor([&] { return code.has_value(); }));
  EXPECT_EQ(*code, 128 + SIGKILL);
}

TEST(Process, CancelledWaitLeavesTheChildRunningAndALaterWaitStillWorks) {
  auto p = Process::start({"sleep", "1000"});
  CancelSource cancel;
  cancel.cancel();
  EXPECT_THROW(runSync(waitFor(p, cancel.token())), Cancelled);

  Scope scope;
  bool threw = false;
  CancelSource second;
  scope.spawn([](Process& p, Cancel c, bool& threw) -> Task<void> {
    try {
      co_await p.wait(c);
    } catch (const Cancelled&) {
      threw = true;
    }
  }(p, second.token(), threw));
  test::drainLoop();
  second.cancel();
  ASSERT_TRUE(waitFor([&] { return threw; }));
  EXPECT_TRUE(p.running());
  EXPECT_TRUE(alive(p.pid()));

  p.kill();
  Cancel third;
  EXPECT_EQ(runSync(waitFor(p, third)), 128 + SIGKILL);
  // Once ended, wait answers at once.
  EXPECT_EQ(runSync(waitFor(p, third)), 128 + SIGKILL);
}

TEST(Process, DestroyingItWithARunningChildCallsNothingAndKeepsTheChild) {
  test::TempDir dir;
  auto called = std::make_shared<int>(0);
  int pid = 0;
  std::optional<int> waited;
  Scope scope;
  {
    Process::Options o;
    o.onStdout = [called](const std::string&) { ++*called; };
    o.onStderr = [called](const std::string&) { ++*called; };
    o.onExit = [called](int) { ++*called; };
    // It speaks only once the object is gone.
    auto p = Process::start({"sh", "-c",
                             "while [ ! -e \"$0/go\" ]; do sleep 0.01; done; "
                             "echo late; echo late >&2; touch \"$0/spoke\"; exec sleep 1000",
                             dir.path()},
                            std::move(o));
    pid = p.pid();
    // A wait started before the object goes away still gets the exit.
    scope.spawn([](Task<int> t, std::optional<int>& out) -> Task<void> {
      out = co_await t;
    }(p.wait(scope.token()), waited));
    test::drainLoop();
  }
  test::writeFile(dir / "go", "");
  ASSERT_TRUE(waitFor([&] { return test::fileExists(dir / "spoke"); }));
  test::drainLoop();
  EXPECT_TRUE(alive(pid));
  EXPECT_FALSE(waited.has_value());
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(waitFor([&] { return waited.has_value(); }));
  EXPECT_EQ(*waited, 128 + SIGKILL);
  EXPECT_EQ(*called, 0);
  // GLib reaped it: no zombie left behind.
  EXPECT_TRUE(waitFor([&] { return !alive(pid); }));
}

TEST(Process, ACallbackMayDropItsOwnProcess) {
  std::optional<Process> p;
  std::vector<std::string> lines;
  bool exited = false;
  Process::Options o;
  o.onStdout = [&](const std::string& l) {
    lines.push_back(l);
    p.reset();  // the owner gives up on the first line
  };
  o.onExit = [&](int) { exited = true; };
  p.emplace(Process::start({"sh", "-c", "echo one; echo two; echo three"}, std::move(o)));
  ASSERT_TRUE(waitFor([&] { return !p.has_value(); }));
  // Let the child end and every pending callback of GIO come back.
  test::TempDir unused;
  for (int i = 0; i < 20; ++i) test::drainLoop();
  EXPECT_EQ(lines, (std::vector<std::string>{"one"}));
  EXPECT_FALSE(exited);
}

TEST(Process, RunCollectsOutputStatusAndFeedsStandardInput) {
  Cancel cancel;
  Process::RunOptions feed;
  feed.stdinText = "in\nput";
  auto r = runSync(Process::run({"sh", "-c", "cat; echo err >&2; exit 4"}, cancel, feed));
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "in\nput");
  EXPECT_EQ(r.err, "err\n");

  // Without input the child reads end-of-file at once instead of hanging.
  auto empty = runSync(Process::run({"cat"}, cancel));
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");

  // A child that never reads its input is not an error.
  Process::RunOptions big;
  big.stdinText = std::string(1 << 20, 'x');
  auto ignoring = runSync(Process::run({"true"}, cancel, big));
  EXPECT_EQ(ignoring.status, 0);

  test::TempDir dir;
  Process::RunOptions where;
  where.cwd = dir.path();
  where.env = {{"KOVRA_X", "y"}};
  auto env = runSync(Process::run({"sh", "-c", "echo \"$KOVRA_X\"; pwd -P"}, cancel, where));
  char real[PATH_MAX];
  ASSERT_TRUE(realpath(dir.path().c_str(), real));
  EXPECT_EQ(env.out, std::string("y\n") + real + "\n");
}

TEST(Process, CancellingRunKillsTheTool) {
  test::TempDir dir;
  const std::string pidFile = dir / "pid";
  Scope scope;
  bool cancelled = false;
  scope.spawn([](std::string pidFile, Cancel c, bool& cancelled) -> Task<void> {
    try {
      std::vector<std::string> argv{"sh", "-c", "echo $$ > \"$0\"; exec sleep 1000", pidFile};
      co_await Process::run(std::move(argv), c);
    } catch (const Cancelled&) {
      cancelled = true;
    }
  }(pidFile, scope.token(), cancelled));
  ASSERT_TRUE(waitFor([&] { return test::fileExists(pidFile) && !test::readFile(pidFile).empty(); }));
  int pid = std::atoi(test::readFile(pidFile).c_str());
  ASSERT_GT(pid, 0);
  scope.cancelAll();
  ASSERT_TRUE(waitFor([&] { return cancelled; }));
  EXPECT_TRUE(waitFor([&] { return !alive(pid); }));
}

TEST(Process, DetachedChildHasItsOwnSessionAndNoOutputOfOurs) {
  test::TempDir dir;
  int pid = Process::spawnDetached({"sh", "-c", "echo \"$KOVRA_D\" > \"$0\"; exec sleep 1000", dir / "env"},
                                   {{"KOVRA_D", "set"}});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitFor([&] { return test::fileExists(dir / "env") && test::readFile(dir / "env") == "set\n"; }));
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_EQ(::getpgid(pid), pid);
  for (int fd : {0, 1, 2}) {
    char target[PATH_MAX] = {};
    std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/dev/null") << "fd " << fd;
  }
  ::kill(pid, SIGKILL);
  // Reaped for us: it does not stay behind as a zombie.
  EXPECT_TRUE(waitFor([&] { return !alive(pid); }));
  EXPECT_THROW(Process::spawnDetached({"/nonexistent/kovra-nothing"}), GioError);
}

// What a started program inherits from us: its three standard streams and
// nothing else, no blocked signal, and SIGPIPE at its default even while we
// ignore it; also with a descriptor of ours left open across exec.
TEST(Process, ChildStartsCleanWhateverOurSignalsAndDescriptors) {
  struct sigaction oldPipe {};
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ign, &oldPipe), 0);
  sigset_t usr2, oldMask;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr2, &oldMask), 0);
  const int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(leaked, 0);

  Captured c;
  auto p = startCapturing({"sh", "-c", "grep -E '^Sig(Blk|Ign):' /proc/$$/status; ls /proc/$$/fd"}, c);
  ::close(leaked);
  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGPIPE, &oldPipe, nullptr);
  Cancel cancel;
  EXPECT_EQ(runSync(waitFor(p, cancel)), 0);

  std::set<std::string> fds;
  std::optional<unsigned long long> blocked, ignored;
  for (const auto& line : c.out) {
    if (line.rfind("SigBlk:", 0) == 0) blocked = std::stoull(line.substr(7), nullptr, 16);
    else if (line.rfind("SigIgn:", 0) == 0) ignored = std::stoull(line.substr(7), nullptr, 16);
    else fds.insert(line);
  }
  ASSERT_TRUE(blocked && ignored) << testing::PrintToString(c.out);
  EXPECT_EQ(*blocked, 0u);
  EXPECT_EQ(*ignored & (1ull << (SIGPIPE - 1)), 0u);
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
}

// The parent side of the next test, run in a process of its own: starts a
// child that notes the SIGTERM it gets, writes its id, and waits to be killed.
TEST(Process, HelperParentThatIsKilled) {
  const char* dir = std::getenv("KOVRA_TEST_PARENT_DIR");
  if (!dir) GTEST_SKIP() << "only run by ChildEndsWhenWeAreKilled";
  const std::string d = dir;
  Process child = Process::start(
      {"sh", "-c", "trap 'echo ended > \"$0/term\"; exit 0' TERM; echo $$ > \"$0/child.tmp\"; "
                   "mv \"$0/child.tmp\" \"$0/child\"; while :; do sleep 1; done",
       d});
  test::waitFor([] { return false; }, std::chrono::hours(1));
}

TEST(Process, ChildEndsWhenWeAreKilled) {
  test::TempDir dir;
  char self[PATH_MAX] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  test::ScopedEnv env{{"KOVRA_TEST_PARENT_DIR", dir.path()}};
  Process::Options o;
  o.endWithUs = false;
  Process parent = Process::start({self, "--gtest_filter=Process.HelperParentThatIsKilled"}, std::move(o));
  ASSERT_TRUE(waitFor([&] { return test::fileExists(dir / "child"); }));
  const int child = std::atoi(test::readFile(dir / "child").c_str());
  ASSERT_GT(child, 0);
  ::kill(parent.pid(), SIGKILL);
  // The kernel's parent-death signal: the child's own handler saw SIGTERM.
  ASSERT_TRUE(waitFor([&] { return test::fileExists(dir / "term"); }));
  EXPECT_EQ(test::readFile(dir / "term"), "ended\n");
}

// signalMatching against `pkill -f` with the same text as a pattern: for
// every command line below, both pick the same processes, and only those get
// the signal.
TEST(Process, SignalMatchingPicksWhatPkillFullWouldAndNothingMore) {
  test::TempDir root;
  // A dot in the folder's name: plain text, not "any character".
  const std::string dir = root / "core.d", lookalike = root / "corexd";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(lookalike.c_str(), 0700), 0);
  // Waits, and ends its child when told to end.
  const std::string script = "trap 'kill $! 2>/dev/null; exit 0' TERM\nsleep 1000 &\nwait\n";
  for (const std::string& f : {dir + "/xray", dir + "/xray run", lookalike + "/xray"})
    test::writeFile(f, script);
  const std::string text = dir + "/xray run";

  struct Case {
    std::vector<std::string> args;  // after "sh"
    bool matches;
  };
  const Case cases[] = {
      {{dir + "/xray", "run", "-c", "/tmp/run.json"}, true},
      {{dir + "/xray run"}, true},  // one argument holding the space
      {{dir + "/xray", "runner"}, true},
      {{dir + "/xray", "version"}, false},
      {{dir + "/xray", "", "run"}, false},  // two spaces between
      {{dir + "/xray", "Run"}, false},
      {{lookalike + "/xray", "run"}, false},
  };
  std::vector<Process> procs;
  std::vector<Captured> captured(std::size(cases));
  std::set<int> expected, others;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::vector<std::string> argv{"sh"};
    argv.insert(argv.end(), cases[i].args.begin(), cases[i].args.end());
    procs.push_back(startCapturing(argv, captured[i]));
    const int pid = procs.back().pid();
    (cases[i].matches ? expected : others).insert(pid);
    // Until the child runs the shell, its command line is still ours.
    std::string want = "sh";
    for (const auto& a : cases[i].args) want += std::string(1, '\0') + a;
    want += '\0';
    ASSERT_TRUE(waitFor([&] {
      try {
        return test::readFile("/proc/" + std::to_string(pid) + "/cmdline") == want;
      } catch (const std::exception&) {
        return false;
      }
    }));
  }

  // What pkill -f would pick: pgrep with the text as an extended regular
  // expression, special characters escaped.
  std::string pattern;
  for (char c : text) {
    if (std::string_view("\\.[](){}*+?^$|").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  std::string out;
  test::runCommand({"pgrep", "-f", pattern}, &out);
  std::set<int> pgrep;
  std::istringstream lines(out);
  for (int pid; lines >> pid;)
    if (expected.count(pid) || others.count(pid)) pgrep.insert(pid);
  EXPECT_EQ(pgrep, expected);

  EXPECT_EQ(Process::signalMatching(text, SIGTERM), static_cast<int>(expected.size()));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (!cases[i].matches) continue;
    ASSERT_TRUE(waitFor([&] { return captured[i].exit.has_value(); })) << cases[i].args.back();
    EXPECT_EQ(captured[i].exit, 0);  // its own handler ran: SIGTERM it was
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (!cases[i].matches) {
      EXPECT_TRUE(procs[i].running()) << cases[i].args.back();
    }
  }
  for (auto& p : procs) p.terminate();
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_TRUE(waitFor([&] { return captured[i].exit.has_value(); }));

  EXPECT_EQ(Process::signalMatching(text, SIGTERM), 0);
  EXPECT_EQ(Process::signalMatching("", SIGTERM), 0);
}

}  // namespace
}  // namespace kovra
