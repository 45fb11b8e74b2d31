#include "platform/sockets.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <chrono>
#include <functional>
#include <optional>

#include "async/async.h"
#include "net_test_servers.h"
#include "test_support.h"

namespace kovra {
namespace {

using namespace std::chrono_literals;
using test::Blackhole;
using test::RawServer;

std::chrono::milliseconds since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

// Writes `parts` one by one, yielding in between so they arrive as separate
// reads, then closes.
Task<void> sendParts(GObj<GSocketConnection> conn, std::vector<std::string> parts, Cancel c) {
  for (auto& p : parts) {
    co_await Sockets::writeAll(G_IO_STREAM(conn.get()), p, c);
    co_await sleep(5ms, c);
  }
  Sockets::close(G_IO_STREAM(conn.get()));
}

// Whatever comes in goes back out until the peer closes.
Task<void> echo(GObj<GSocketConnection> conn, Cancel c) {
  for (;;) {
    auto chunk = co_await Sockets::readSome(G_IO_STREAM(conn.get()), 4096, c);
    if (chunk.empty()) co_return;
    co_await Sockets::writeAll(G_IO_STREAM(conn.get()), chunk, c);
  }
}

TEST(Sockets, ConnectsWithNoDelay) {
  RawServer server(&RawServer::silent);
  Cancel c;
  auto conn = runSync(Sockets::connect("127.0.0.1", server.port(), 2s, c));
  ASSERT_TRUE(conn);
  GError* e = nullptr;
  gint nodelay = 0;
  ASSERT_TRUE(g_socket_get_option(g_socket_connection_get_socket(conn.get()), IPPROTO_TCP, TCP_NODELAY,
                                  &nodelay, &e));
  EXPECT_NE(nodelay, 0);
  EXPECT_TRUE(test::waitFor([&] { return server.accepted() == 1; }));
}

TEST(Sockets, RefusedConnectionIsANetworkFailure) {
  int port = Sockets::freePort();  // nothing listens there
  Cancel c;
  try {
    runSync(Sockets::connect("127.0.0.1", port, 2s, c));
    FAIL() << "connected to a closed port";
  } catch (const GioError& e) {
    EXPECT_TRUE(e.is(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) << e.what();
    EXPECT_TRUE(e.isNetworkFailure());
  }
}

TEST(Sockets, ConnectGivesUpAtItsTimeLimit) {
  Blackhole hole;
  Cancel c;
  auto t0 = std::chrono::steady_clock::now();
  try {
    runSync(Sockets::connect("127.0.0.1", hole.port(), 300ms, c));
    FAIL() << "connected to a black hole";
  } catch (const TimedOut& e) {
    EXPECT_TRUE(isNetworkFailure(e));
    EXPECT_NE(std::string(e.what()).find(std::to_string(hole.port())), std::string::npos) << e.what();
  }
  auto took = since(t0);
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 2500ms);
}

TEST(Sockets, CancellingAConnectStopsIt) {
  Blackhole hole;
  CancelSource c;
  Timer t;
  t.start(100ms, [&] { c.cancel(); });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_THROW(runSync(Sockets::connect("127.0.0.1", hole.port(), 10s, c.token())), Cancelled);
  EXPECT_LT(since(t0), 2s);
}

// Waiting for a core's port: each refused try asks whether waiting is still
// worth it, then pauses on the clock; the port opening between two tries
// ends the wait with true.
TEST(Sockets, WaitForPortTriesUntilThePortOpens) {
  ManualClockScope mc;
  const int port = Sockets::freePort();
  int asked = 0;
  std::optional<bool> result;
  Cancel none;
  Scope scope;
  scope.spawn([](int port, int& asked, std::optional<bool>& result, Cancel c) -> Task<void> {
    std::function<bool()> worth = [&asked] {
      ++asked;
      return true;
    };
    auto waiting = Sockets::waitForPort(port, 10, 100ms, std::move(worth), c);
    result = co_await waiting;
  }(port, asked, result, none));
  ASSERT_TRUE(test::waitFor([&] { return asked == 1; }));
  mc.clock.advance(100ms);
  ASSERT_TRUE(test::waitFor([&] { return asked == 2; }));
  EXPECT_FALSE(result);

  // Something starts listening; the next try gets in.
  auto listener = GObj<GSocketListener>::adopt(g_socket_listener_new());
  ASSERT_TRUE(g_socket_listener_add_inet_port(listener.get(), guint16(port), nullptr, nullptr));
  mc.clock.advance(100ms);
  ASSERT_TRUE(test::waitFor([&] { return result.has_value(); }));
  EXPECT_TRUE(*result);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(mc.clock.pendingTimers(), 0u);
}

TEST(Sockets, WaitForPortGivesUp) {
  const int port = Sockets::freePort();  // nothing listens there
  Cancel none;
  struct Case {
    const char* what;
    int tries;
    bool worth;
    int expectAsked;
  };
  for (Case c : {Case{"the tries run out", 3, true, 3}, Case{"not worth waiting any more", 5, false, 1}}) {
    int asked = 0;
    std::function<bool()> worth = [&asked, &c] {
      ++asked;
      return c.worth;
    };
    EXPECT_FALSE(runSync(Sockets::waitForPort(port, c.tries, 1ms, worth, none))) << c.what;
    EXPECT_EQ(asked, c.expectAsked) << c.what;
  }
  // An open port needs no second try and no pause.
  auto listener = GObj<GSocketListener>::adopt(g_socket_listener_new());
  const guint16 open = g_socket_listener_add_any_inet_port(listener.get(), nullptr, nullptr);
  EXPECT_TRUE(runSync(Sockets::waitForPort(open, 1, 1h, none)));

  CancelSource cancelled;
  cancelled.cancel();
  EXPECT_THROW(runSync(Sockets::waitForPort(port, 3, 1ms, cancelled.token())), Cancelled);
}

TEST(Sockets, FreePortCanBeBoundRightAway) {
  int port = Sockets::freePort();
  EXPECT_GT(port, 0);
  EXPECT_LT(port, 65536);
  GError* e = nullptr;
  auto sock = GObj<GSocket>::adopt(
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &e));
  auto lo = GObj<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  auto addr = GObj<GSocketAddress>::adopt(g_inet_socket_address_new(lo.get(), port));
  EXPECT_TRUE(g_socket_bind(sock.get(), addr.get(), FALSE, &e)) << (e ? e->message : "");
  if (e) g_error_free(e);
}

TEST(Sockets, LookupGivesIPv4Only) {
  Cancel c;
  EXPECT_EQ(runSync(Sockets::lookupIPv4("127.0.0.1", 2s, c)), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(runSync(Sockets::lookupIPv4("203.0.113.7", 2s, c)), std::vector<std::string>{"203.0.113.7"});

  // /etc/hosts names localhost for both families; only the IPv4 one comes back.
  auto local = runSync(Sockets::lookupIPv4("localhost", 5s, c));
  ASSERT_FALSE(local.empty());
  for (const auto& a : local) {
    EXPECT_EQ(a.find(':'), std::string::npos) << a;
  }
  EXPECT_NE(std::find(local.begin(), local.end(), "127.0.0.1"), local.end());

  try {
    runSync(Sockets::lookupIPv4("::1", 2s, c));
    FAIL() << "an IPv6 literal gave an IPv4 address";
  } catch (const GioError& e) {
    EXPECT_EQ(e.domain, G_RESOLVER_ERROR);
    EXPECT_TRUE(e.isNetworkFailure());
  }
}

TEST(Sockets, LookupOfAnUnknownNameIsANetworkFailure) {
  Cancel c;
  // Without a reachable DNS server this either fails or runs into the limit;
  // both are network failures.
  try {
    runSync(Sockets::lookupIPv4("no-such-host.invalid", 3s, c));
    FAIL() << "resolved a .invalid name";
  } catch (const std::exception& e) {
    EXPECT_TRUE(isNetworkFailure(e)) << e.what();
  }
}

TEST(Sockets, ReaderSplitsHeadsAndLinesAcrossReads) {
  RawServer server([](GObj<GSocketConnection> conn, Cancel c) {
    return sendParts(std::move(conn),
                     {"HTTP/1.1 200 OK\r\nX-A: 1\r", "\n\r", "\nbody line 1\nline 2\r\n", "tail"}, c);
  });
  Cancel c;
  auto conn = runSync(Sockets::connect("127.0.0.1", server.port(), 2s, c));
  StreamReader reader(G_IO_STREAM(conn.get()));
  EXPECT_EQ(runSync(reader.readUntil("\r\n\r\n", c)), "HTTP/1.1 200 OK\r\nX-A: 1\r\n\r\n");
  EXPECT_EQ(runSync(reader.readLine(c)), "body line 1");
  EXPECT_EQ(runSync(reader.readLine(c)), "line 2");
  EXPECT_EQ(runSync(reader.readLine(c)), "tail");  // the last, unterminated line
  EXPECT_EQ(runSync(reader.read(10, c)), "");
  try {
    runSync(reader.readLine(c));
    FAIL() << "read past the end";
  } catch (const GioError& e) {
    EXPECT_TRUE(e.is(G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED));
  }
}

TEST(Sockets, HeadCutOffByThePeerIsANetworkFailure) {
  RawServer server([](GObj<GSocketConnection> conn, Cancel c) {
    return sendParts(std::move(conn), {"HTTP/1.1 200 OK\r\n"}, c);
  });
  Cancel c;
  auto conn = runSync(Sockets::connect("127.0.0.1", server.port(), 2s, c));
  StreamReader reader(G_IO_STREAM(conn.get()));
  try {
    runSync(reader.readUntil("\r\n\r\n", c));
    FAIL();
  } catch (const GioError& e) {
    EXPECT_TRUE(e.isNetworkFailure()) << e.what();
  }
}

TEST(Sockets, WriteAllAndReadSomeRoundTrip) {
  RawServer server(&echo);
  Cancel c;
  auto conn = runSync(Sockets::connect("127.0.0.1", server.port(), 2s, c));
  std::string big(300 * 1024, 'x');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  runSync(Sockets::writeAll(G_IO_STREAM(conn.get()), big, c));
  std::string back;
  StreamReader reader(G_IO_STREAM(conn.get()));
  while (back.size() < big.size()) back += runSync(reader.read(big.size() - back.size(), c));
  EXPECT_EQ(back, big);
}

}  // namespace
}  // namespace kovra
