// The async runtime's own tests. They run twice in CI: as built, and with
// AddressSanitizer + UBSan (async_tests_asan), where a resumed freed frame, a
// GError freed twice or leaked, or a use of a finished awaiter shows up as a
// hard failure.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/async.h"
#include "test_support.h"

namespace kovra {
namespace {

using test::waitFor;
using namespace std::chrono_literals;

// A listening socket on loopback that never accepts by itself: an accept on
// it is an I/O operation that stays pending until cancelled.
struct Listener {
  Listener() {
    l = GObj<GSocketListener>::adopt(g_socket_listener_new());
    port = g_socket_listener_add_any_inet_port(l.get(), nullptr, nullptr);
  }
  GObj<GSocketListener> l;
  guint16 port = 0;
};

Task<int> accept(GSocketListener* l, Cancel c) {
  auto conn = GObj<GSocketConnection>::adopt(co_await gioCall<GSocketConnection*>(
      c,
      [l](GCancellable* cc, GAsyncReadyCallback cb, gpointer ud) {
        g_socket_listener_accept_async(l, cc, cb, ud);
      },
      [](GObject* src, GAsyncResult* res, GError** e) {
        return g_socket_listener_accept_finish(G_SOCKET_LISTENER(src), res, nullptr, e);
      }));
  co_return conn ? 1 : 0;
}

Task<std::string> connectTo(guint16 port, Cancel c) {
  auto client = GObj<GSocketClient>::adopt(g_socket_client_new());
  auto conn = GObj<GSocketConnection>::adopt(co_await gioCall<GSocketConnection*>(
      c,
      [&](GCancellable* cc, GAsyncReadyCallback cb, gpointer ud) {
        g_socket_client_connect_to_host_async(client.get(), "127.0.0.1", port, cc, cb, ud);
      },
      [](GObject* src, GAsyncResult* res, GError** e) {
        return g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(src), res, e);
      }));
  co_return "connected";
}

guint16 closedPort() {
  Listener l;  // bound, then closed when it goes out of scope
  return l.port;
}

Task<int> value(int v) { co_return v; }
Task<int> throwing(std::string what) {
  throw std::runtime_error(what);
  co_return 0;
}
Task<int> sleepThen(Ms d, int v, Cancel c) {
  co_await sleep(d, c);
  co_return v;
}
Task<int> sleepThenThrow(Ms d, std::string what, Cancel c) {
  co_await sleep(d, c);
  throw std::runtime_error(what);
}
Task<int> chain(int depth) {
  if (depth == 0) co_return 0;
  co_return 1 + co_await chain(depth - 1);
}

class AsyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = setDetachedErrorHandler([this](const std::string& what, std::exception_ptr e) {
      failures_.push_back(what + ": " + describe(e));
    });
  }
  void TearDown() override {
    setDetachedErrorHandler(std::move(previous_));
    test::drainLoop();
  }
  std::vector<std::string> failures_;
  DetachedErrorHandler previous_;
};

TEST_F(AsyncTest, TaskReturnsValuesAndRethrowsAtTheAwait) {
  EXPECT_EQ(runSync(value(7)), 7);
  try {
    runSync(throwing("boom"));
    FAIL() << "expected an exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "boom");
  }
  // Symmetric transfer: a long synchronous chain doesn't grow the stack.
  // GCC only turns the transfer into a tail call when optimising, so the
  // sanitizer build checks a shallower chain.
#if defined(__SANITIZE_ADDRESS__)
  const int depth = 2000;
#else
  const int depth = 200000;
#endif
  EXPECT_EQ(runSync(chain(depth)), depth);
}

TEST_F(AsyncTest, GioAdaptorDeliversValuesAndErrors) {
  Listener l;
  Cancel c;
  bool accepted = false;
  Scope scope;
  scope.spawn([](GSocketListener* l, bool& accepted, Cancel c) -> Task<void> {
    accepted = co_await accept(l, c) == 1;
  }(l.l.get(), accepted, c));
  EXPECT_EQ(runSync(connectTo(l.port, c)), "connected");
  ASSERT_TRUE(waitFor([&] { return accepted; }));

  try {
    runSync(connectTo(closedPort(), c));
    FAIL() << "a closed port must fail";
  } catch (const GioError& e) {
    EXPECT_TRUE(e.is(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) << e.what();
    EXPECT_TRUE(e.isNetworkFailure());
  }
}

TEST_F(AsyncTest, DestroyingAScopeCancelsItsWorkWhichEndsLater) {
  Listener l;
  bool sawCancel = false;
  bool finished = false;
  auto scope = std::make_unique<Scope>();
  scope->spawn([](GSocketListener* l, bool& sawCancel, bool& finished, Cancel c) -> Task<void> {
    try {
      co_await accept(l, c);
    } catch (const Cancelled&) {
      sawCancel = true;
    }
    finished = true;
  }(l.l.get(), sawCancel, finished, scope->token()));
  auto alive = scope->alive();
  EXPECT_TRUE(alive);
  test::drainLoop();
  EXPECT_FALSE(finished);
  scope.reset();
  EXPECT_FALSE(alive);
  // The frame is resumed by GIO's own callback after the owner is gone; under
  // ASan a frame freed by the Scope would fail here.
  ASSERT_TRUE(waitFor([&] { return finished; }));
  EXPECT_TRUE(sawCancel);
  EXPECT_TRUE(failures_.empty());
}

TEST_F(AsyncTest, FailuresOfDetachedWorkAreReportedAndCancellationIsNot) {
  ManualClockScope mc;
  Scope scope;
  scope.spawn([](Cancel c) -> Task<void> { co_await sleepThenThrow(1s, "disk on fire", c); }(scope.token()),
              "saving");
  scope.spawn([](Cancel c) -> Task<void> { co_await sleep(10s, c); }(scope.token()), "waiting");
  EXPECT_EQ(scope.running(), 2u);
  mc.clock.advance(1s);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0], "saving: disk on fire");
  scope.cancelAll();
  runSync(scope.join());
  EXPECT_EQ(failures_.size(), 1u);
}

TEST_F(AsyncTest, SleepFollowsTheManualClockAndStopsOnCancel) {
  ManualClockScope mc;
  Scope scope;
  std::vector<int> order;
  for (int v : {3, 1, 2})
    scope.spawn([](int v, std::vector<int>& order, Cancel c) -> Task<void> {
      order.push_back(co_await sleepThen(Ms(v * 1000), v, c));
    }(v, order, scope.token()));
  mc.clock.advance(1500ms);
  EXPECT_EQ(order, (std::vector<int>{1}));
  mc.clock.advance(10s);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

  CancelSource c;
  bool cancelled = false;
  scope.spawn([](bool& cancelled, Cancel c) -> Task<void> {
    try {
      co_await sleep(1h, c);
    } catch (const Cancelled&) {
      cancelled = true;
    }
  }(cancelled, c.token()));
  c.cancel();
  EXPECT_FALSE(cancelled) << "resumption must not happen inside the cancel call";
  ASSERT_TRUE(waitFor([&] { return cancelled; }));
  EXPECT_EQ(mc.clock.pendingTimers(), 0u);
}

// A request scheduled on one test's clock can finish after that clock is
// gone and the next test has installed its own, often at the same address.
TEST_F(AsyncTest, TimersOutlivingTheirClockLeaveTheNextClockAlone) {
  Timer stale;
  PeriodicTimer stalePeriodic;
  CancelSource sleepCancel;
  Scope scope;
  bool sleepCancelled = false;
  {
    ManualClockScope first;
    stale.start(1s, [] {});
    stalePeriodic.start(1s, [] {});
    scope.spawn([](bool& cancelled, Cancel c) -> Task<void> {
      try {
        co_await sleep(1h, c);
      } catch (const Cancelled&) {
        cancelled = true;
      }
    }(sleepCancelled, sleepCancel.token()));
  }
  ManualClockScope next;
  int fired = 0;
  Timer a, b;
  a.start(1s, [&] { ++fired; });
  b.start(1s, [&] { ++fired; });
  stale.stop();
  stalePeriodic.stop();
  sleepCancel.cancel();
  ASSERT_TRUE(waitFor([&] { return sleepCancelled; }));
  next.clock.advance(1s);
  EXPECT_EQ(fired, 2) << "a stale timer id cancelled another clock's timer";
}

TEST_F(AsyncTest, TimeoutCancelsTheOperationAndWaitsForIt) {
  ManualClockScope mc;
  Listener l;
  Cancel parent;
  bool innerCancelled = false;
  bool timedOut = false;
  Scope scope;
  scope.spawn([](GSocketListener* l, bool& innerCancelled, bool& timedOut, Cancel c) -> Task<void> {
    try {
      co_await withTimeout(
          5s, c,
          [l, &innerCancelled](Cancel t) -> Task<int> {
            return [](GSocketListener* l, bool& flag, Cancel t) -> Task<int> {
              try {
                co_return co_await accept(l, t);
              } catch (const Cancelled&) {
                flag = true;
                throw;
              }
            }(l, innerCancelled, t);
          },
          "no client within 5 s");
    } catch (const TimedOut& e) {
      timedOut = std::string(e.what()) == "no client within 5 s";
    }
  }(l.l.get(), innerCancelled, timedOut, parent));
  test::drainLoop();
  mc.clock.advance(4s);
  test::drainLoop();
  EXPECT_FALSE(timedOut);
  mc.clock.advance(1s);
  ASSERT_TRUE(waitFor([&] { return timedOut; }));
  EXPECT_TRUE(innerCancelled) << "the operation under the limit must be cancelled";

  // Within the limit the value comes through and the timer is gone.
  EXPECT_EQ(runSync(withTimeout(5s, parent, [](Cancel) { return value(9); })), 9);
  EXPECT_EQ(mc.clock.pendingTimers(), 0u);
}

TEST_F(AsyncTest, WhenAllCollectsInOrderOrCancelsTheRestOnFirstError) {
  ManualClockScope mc;
  Scope scope;
  {
    CancelSource group;
    std::vector<Task<int>> tasks;
    tasks.push_back(sleepThen(3s, 1, group.token()));
    tasks.push_back(sleepThen(1s, 2, group.token()));
    tasks.push_back(value(3));
    std::vector<int> out;
    scope.spawn([](std::vector<Task<int>> t, std::vector<int>& out, CancelSource& g) -> Task<void> {
      out = co_await whenAll(std::move(t), g);
    }(std::move(tasks), out, group));
    mc.clock.advance(3s);
    EXPECT_EQ(out, (std::vector<int>{1, 2, 3}));
  }
  {
    CancelSource group;
    std::vector<Task<int>> tasks;
    tasks.push_back(sleepThen(1h, 1, group.token()));
    tasks.push_back(sleepThenThrow(1s, "second failed", group.token()));
    std::string error;
    bool done = false;
    scope.spawn([](std::vector<Task<int>> t, std::string& error, bool& done, CancelSource& g) -> Task<void> {
      try {
        co_await whenAll(std::move(t), g);
      } catch (const std::runtime_error& e) {
        error = e.what();
      }
      done = true;
    }(std::move(tasks), error, done, group));
    mc.clock.advance(1s);
    // The hour-long sleep was cancelled and awaited: nothing is left behind.
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_EQ(error, "second failed");
    EXPECT_EQ(mc.clock.pendingTimers(), 0u);
  }
}

TEST_F(AsyncTest, FirstSuccessIgnoresEarlierFailures) {
  ManualClockScope mc;
  struct Case {
    std::vector<std::pair<int, int>> children;  // (ms, value or -1 = fail)
    std::string expected;
  };
  std::vector<Case> cases = {
      {{{100, -1}, {300, 5}, {500, 6}}, "5"},   // an early failure never wins
      {{{300, 7}, {100, 8}}, "8"},              // the fastest success wins
      {{{100, -1}, {200, -1}}, "error: fail 100"},  // all fail: the first failure
  };
  for (const auto& cs : cases) {
    CancelSource group;
    std::vector<Task<int>> tasks;
    for (auto [ms, v] : cs.children)
      tasks.push_back(v < 0 ? sleepThenThrow(Ms(ms), "fail " + std::to_string(ms), group.token())
                            : sleepThen(Ms(ms), v, group.token()));
    std::string result;
    Scope scope;
    scope.spawn([](std::vector<Task<int>> t, std::string& result, CancelSource& g) -> Task<void> {
      try {
        result = std::to_string(co_await firstSuccess(std::move(t), g));
      } catch (const std::exception& e) {
        result = std::string("error: ") + e.what();
      }
    }(std::move(tasks), result, group));
    mc.clock.advance(1s);
    ASSERT_TRUE(waitFor([&] { return !result.empty(); }));
    EXPECT_EQ(result, cs.expected);
    runSync(scope.join());
    EXPECT_EQ(mc.clock.pendingTimers(), 0u);
  }
}

TEST_F(AsyncTest, LockServesWaitersInOrderAndDropsCancelledOnes) {
  ManualClockScope mc;
  AsyncLock lock;
  Scope scope;
  std::vector<std::string> log;
  CancelSource second;
  auto user = [](AsyncLock& lock, std::vector<std::string>& log, std::string name, Cancel c) -> Task<void> {
    try {
      auto guard = co_await lock.lock(c);
      log.push_back(name + " in");
      co_await sleep(1s, c);
      log.push_back(name + " out");
    } catch (const Cancelled&) {
      log.push_back(name + " cancelled");
    }
  };
  scope.spawn(user(lock, log, "a", scope.token()));
  scope.spawn(user(lock, log, "b", second.token()));
  scope.spawn(user(lock, log, "c", scope.token()));
  EXPECT_EQ(lock.waiting(), 2u);
  second.cancel();
  EXPECT_EQ(lock.waiting(), 1u);
  ASSERT_TRUE(waitFor([&] { return log.size() == 2; }));
  mc.clock.advance(1s);
  ASSERT_TRUE(waitFor([&] { return log.size() == 4; }));
  mc.clock.advance(1s);
  EXPECT_EQ(log, (std::vector<std::string>{"a in", "b cancelled", "a out", "c in", "c out"}));
  EXPECT_FALSE(lock.locked());
}

// A page's request waits for the lock with the page's own token; the page
// goes away (cancelling and freeing that token) before the waiter resumes.
TEST_F(AsyncTest, LockWaiterOutlivesTheTokenItWaitedWith) {
  ManualClockScope mc;
  AsyncLock lock;
  Scope scope;
  std::vector<std::string> log;
  auto holder = [](AsyncLock& lock, std::vector<std::string>& log, Cancel c) -> Task<void> {
    auto guard = co_await lock.lock(c);
    co_await sleep(1s, c);
    log.push_back("holder out");
  };
  auto waiter = [](AsyncLock& lock, std::vector<std::string>& log, Cancel c) -> Task<void> {
    try {
      auto guard = co_await lock.lock(c);
      log.push_back("waiter in");
    } catch (const Cancelled&) {
      log.push_back("waiter cancelled");
    }
  };
  scope.spawn(holder(lock, log, scope.token()));
  auto page = std::make_unique<Scope>();
  scope.spawn(waiter(lock, log, page->token()));
  ASSERT_EQ(lock.waiting(), 1u);
  page.reset();
  ASSERT_TRUE(waitFor([&] { return log.size() == 1; }));
  mc.clock.advance(1s);
  EXPECT_EQ(log, (std::vector<std::string>{"waiter cancelled", "holder out"}));
  EXPECT_FALSE(lock.locked());
  EXPECT_TRUE(failures_.empty());
}

TEST_F(AsyncTest, BroadcastDeliversLaterInOrderAndKeepsNothingForLateListeners) {
  Broadcast<int> b;
  std::vector<int> first, second;
  b.add(0);  // nobody listens: dropped
  auto s1 = b.listen([&](const int& v) { first.push_back(v); });
  b.add(1);
  b.add(2);
  EXPECT_TRUE(first.empty()) << "never delivered inside add()";
  auto s2 = b.listen([&](const int& v) { second.push_back(v); });
  b.add(3);
  test::drainLoop();
  EXPECT_EQ(first, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(second, (std::vector<int>{3}));
  s1.cancel();
  b.add(4);
  test::drainLoop();
  EXPECT_EQ(first, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(second, (std::vector<int>{3, 4}));
}

TEST_F(AsyncTest, NotifierNotifiesChangesOnly) {
  Notifier<int> n(0);
  std::vector<int> seen;
  auto sub = n.listen([&](const int& v) { seen.push_back(v); });
  n.set(0);
  n.set(2);
  n.set(2);
  n.set(3);
  EXPECT_EQ(seen, (std::vector<int>{2, 3}));
  EXPECT_EQ(n.value(), 3);
}

TEST_F(AsyncTest, TimersOnTheManualClock) {
  ManualClockScope mc;
  int ticks = 0;
  PeriodicTimer p;
  p.start(45s, [&] {
    if (++ticks == 3) p.stop();
  });
  mc.clock.advance(44s);
  EXPECT_EQ(ticks, 0);
  mc.clock.advance(1h);
  EXPECT_EQ(ticks, 3);
  bool fired = false;
  {
    Timer t;
    t.start(1s, [&] { fired = true; });
  }
  mc.clock.advance(2s);
  EXPECT_FALSE(fired) << "a destroyed timer never fires";
  EXPECT_EQ(mc.clock.pendingTimers(), 0u);
}

TEST_F(AsyncTest, ChildSourcesFollowTheirParent) {
  CancelSource parent;
  CancelSource a(parent.token());
  CancelSource b(a.token());
  EXPECT_FALSE(b.cancelled());
  b.cancel();
  EXPECT_FALSE(a.cancelled()) << "a child never cancels its parent";
  parent.cancel();
  EXPECT_TRUE(a.cancelled());
  CancelSource late(parent.token());
  EXPECT_TRUE(late.cancelled());
  EXPECT_THROW(late.token().throwIfCancelled(), Cancelled);
  EXPECT_FALSE(Cancel().cancelled()) << "a default token is never cancelled";
}

TEST_F(AsyncTest, TokensStayValidAfterTheirSourceAndScopeMoveOn) {
  Cancel kept;
  {
    CancelSource src;
    kept = src.token();
  }
  EXPECT_FALSE(kept.cancelled()) << "a source going away does not cancel";

  Scope scope;
  Cancel before = scope.token();
  scope.cancelAll();
  EXPECT_TRUE(before.cancelled()) << "a token handed out earlier sees cancelAll";
  EXPECT_FALSE(scope.token().cancelled()) << "new work gets a fresh token";
  Cancel last = scope.token();
  {
    Scope gone;
    last = gone.token();
  }
  EXPECT_TRUE(last.cancelled()) << "a destroyed Scope cancels, and its token is still readable";
}

TEST_F(AsyncTest, OnCancelCallsOnceAndNeverAfterItIsGone) {
  int calls = 0;
  auto count = [](void* n) { ++*static_cast<int*>(n); };
  {
    CancelSource src;
    OnCancel reg(src.token(), count, &calls);
    src.cancel();
    src.cancel();
  }
  EXPECT_EQ(calls, 1);

  CancelSource done;
  done.cancel();
  OnCancel late(done.token(), count, &calls);
  EXPECT_EQ(calls, 2) << "an already-cancelled token calls back at once";

  // One handler drops another registration in the middle of the
  // cancellation: the dropped one must not run (its data may be gone).
  CancelSource src;
  struct Pair {
    std::unique_ptr<OnCancel> second;
    int secondCalls = 0;
  } pair;
  OnCancel first(
      src.token(), [](void* p) { static_cast<Pair*>(p)->second.reset(); }, &pair);
  pair.second = std::make_unique<OnCancel>(
      src.token(), [](void* p) { static_cast<Pair*>(p)->secondCalls++; }, &pair);
  src.cancel();
  EXPECT_EQ(pair.secondCalls, 0);

  OnCancel never(Cancel(), count, &calls);
  EXPECT_EQ(calls, 2);
}

TEST_F(AsyncTest, JoinWaitsForEveryTaskIncludingLateOnes) {
  ManualClockScope mc;
  Scope scope;
  runSync(scope.join());  // nothing running: at once
  std::vector<int> order;
  scope.spawn([](std::vector<int>& order, Cancel c) -> Task<void> {
    order.push_back(co_await sleepThen(1s, 1, c));
  }(order, scope.token()));
  bool joined = false;
  Scope waiter;
  waiter.spawn([](Scope& s, bool& joined) -> Task<void> {
    co_await s.join();
    joined = true;
  }(scope, joined));
  mc.clock.advance(500ms);
  scope.spawn([](std::vector<int>& order, Cancel c) -> Task<void> {
    order.push_back(co_await sleepThen(1s, 2, c));
  }(order, scope.token()));
  mc.clock.advance(600ms);
  test::drainLoop();
  EXPECT_EQ(order, (std::vector<int>{1}));
  EXPECT_FALSE(joined) << "the task started while joining is still running";
  mc.clock.advance(1s);
  ASSERT_TRUE(waitFor([&] { return joined; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(GioErrorTest, NetworkFailureClassification) {
  struct Case {
    GQuark domain;
    int code;
    bool network;
  } cases[] = {
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, true},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, true},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, true},
      {G_IO_ERROR, G_IO_ERROR_PROXY_FAILED, true},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, true},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, true},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, true},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, true},
      {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, false},
      {G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, false},
      {G_IO_ERROR, G_IO_ERROR_INVALID_DATA, false},
  };
  for (const auto& c : cases) {
    GError* e = g_error_new_literal(c.domain, c.code, "x");
    try {
      throwGError(e);  // frees e; a double free or a leak shows under ASan
    } catch (const GioError& err) {
      EXPECT_EQ(err.isNetworkFailure(), c.network) << g_quark_to_string(c.domain) << " " << c.code;
      EXPECT_EQ(isNetworkFailure(err), c.network);
    }
  }
  EXPECT_THROW(throwGError(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "x")), Cancelled);
  EXPECT_TRUE(isNetworkFailure(TimedOut()));
}

}  // namespace
}  // namespace kovra
