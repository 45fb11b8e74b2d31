/*
 * Drives HttpClient against loopback servers and sorts each outcome into response, network
 * failure, timeout or cancellation. The fixture supplies a server with fixed routes and a token
 * that no test cancels; tests add silent, broken or proxying peers where they need them. Simple
 * exchanges run to their end through runSync, while tests that interfere with a running request
 * spawn it through record and wait on an Outcome. Failures pass through failureOf, which turns the
 * exception into flags the test can check. Elapsed times are checked too, because they show which
 * of several limits ended a request.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <chrono>
#include <memory>

#include "async/async.h"
#include "net_test_servers.h"
#include "platform/sockets.h"
#include "test_support.h"

namespace kovra {
namespace {

using namespace std::chrono_literals;
using test::Blackhole;
using test::CountingProxy;
using test::LoopbackHttpServer;
using test::RawServer;

// Rounds down to whole milliseconds, which is one reason the lower bounds below sit a little under
// the configured limit.
std::chrono::milliseconds since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

// The outcome of a send that runs while the test does something else.
struct Outcome {
  // Set last, after status or error, so a test that sees it true can read the other two.
  bool done = false;
  int status = 0;
  std::exception_ptr error;
};

// Keeps the exception instead of letting it leave the spawned task, so the test can rethrow it
// later. The Outcome is written when the send ends and has to live until then. Only the status is
// kept; the body stays unread.
Task<void> record(Task<HttpResponse> t, Outcome* out) {
  try {
    auto r = co_await t;
    out->status = r.status;
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}

// The URL is taken by value so that the coroutine frame owns it across the suspensions; the client
// is only referenced and must outlive the task.
Task<std::string> fetchText(HttpClient& client, std::string url, std::size_t limit, Cancel c) {
  auto r = co_await client.get(std::move(url), c);
  co_return co_await r.readAll(limit, c);
}

// What a failed send threw, as the transport's fail-over would see it.
struct Failure {
  bool networkFailure = false;
  bool timedOut = false;
  bool cancelled = false;
  std::string what;
};

// Handlers are tried in order, so the two specific types stand before std::exception. A timeout is
// counted as a network failure without asking isNetworkFailure, and a cancellation leaves that
// flag false. Exceptions outside these types pass through to the caller.
Failure failureOf(const std::function<void()>& f) {
  Failure out;
  try {
    f();
    // Reached only when nothing was thrown: all flags stay false, and this text explains the
    // failed expectation in the test output.
    out.what = "(no failure)";
  } catch (const Cancelled& e) {
    out.cancelled = true;
    out.what = e.what();
  } catch (const TimedOut& e) {
    out.timedOut = true;
    out.networkFailure = true;
    out.what = e.what();
  } catch (const std::exception& e) {
    out.networkFailure = isNetworkFailure(e);
    out.what = e.what();
  }
  return out;
}

// Reads the request, then closes without a word.
Task<void> hangUpAfterHead(GObj<GSocketConnection> conn, Cancel c) {
  StreamReader r(G_IO_STREAM(conn.get()));
  // Waiting for the whole head places the failure after connecting and sending, which the
  // refused-port cases do not reach.
  co_await r.readUntil("\r\n\r\n", c);
  Sockets::close(G_IO_STREAM(conn.get()));
}

// Answers with something that is not HTTP.
Task<void> answerGarbage(GObj<GSocketConnection> conn, Cancel c) {
  StreamReader r(G_IO_STREAM(conn.get()));
  co_await r.readUntil("\r\n\r\n", c);
  co_await Sockets::writeAll(G_IO_STREAM(conn.get()), "SSH-2.0-OpenSSH\r\n\r\n", c);
  Sockets::close(G_IO_STREAM(conn.get()));
}

// The order is proxy, connect limit, head limit, I/O limit. An empty head limit means none is set,
// so a silent peer is then left to the I/O limit.
HttpClientOptions opts(std::optional<std::string> proxy, Ms connect = 8s,
                       std::optional<Ms> head = std::nullopt, Ms io = 60s) {
  HttpClientOptions o;
  o.proxy = std::move(proxy);
  o.connectTimeout = connect;
  o.headTimeout = head;
  o.ioTimeout = io;
  return o;
}

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() {
    server.on("/ok", [](SoupServerMessage* m) { LoopbackHttpServer::reply(m, 200, "hello"); });
    server.on("/fail", [](SoupServerMessage* m) { LoopbackHttpServer::reply(m, 500, "boom"); });
    // The target is built when the request arrives, since the URL includes the port the server was
    // given.
    server.on("/redirect", [this](SoupServerMessage* m) {
      soup_server_message_set_redirect(m, 302, server.url("/ok").c_str());
    });
    // Answers with method, body, content type, X-Test and User-Agent joined by bars, so one string
    // comparison covers the whole request. A missing header shows as a dash, while an empty body
    // leaves nothing between its bars.
    server.on("/echo", [](SoupServerMessage* m) {
      SoupMessageBody* body = soup_server_message_get_request_body(m);
      // Flattening returns a reference that this handler owns. The text below copies the bytes
      // before the reference is released.
      GBytes* bytes = soup_message_body_flatten(body);
      gsize n = 0;
      auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &n));
      SoupMessageHeaders* h = soup_server_message_get_request_headers(m);
      const char* type = soup_message_headers_get_content_type(h, nullptr);
      const char* x = soup_message_headers_get_one(h, "X-Test");
      const char* ua = soup_message_headers_get_one(h, "User-Agent");
      std::string text = std::string(soup_server_message_get_method(m)) + "|" +
                         std::string(data ? data : "", n) + "|" + (type ? type : "-") + "|" +
                         (x ? x : "-") + "|" + (ua ? ua : "-");
      g_bytes_unref(bytes);
      LoopbackHttpServer::reply(m, 200, text);
    });
    server.on("/big", [](SoupServerMessage* m) { LoopbackHttpServer::reply(m, 200, std::string(100000, 'b')); });
    // Sends 10 parts of 10000 bytes, the same 100000 as /big but without a Content-Length, so a
    // reader cannot know the size in advance.
    server.on("/chunked", [](SoupServerMessage* m) {
      soup_message_headers_set_encoding(soup_server_message_get_response_headers(m), SOUP_ENCODING_CHUNKED);
      soup_server_message_set_status(m, 200, nullptr);
      SoupMessageBody* b = soup_server_message_get_response_body(m);
      std::string part(10000, 'c');
      for (int i = 0; i < 10; ++i) soup_message_body_append(b, SOUP_MEMORY_COPY, part.data(), part.size());
      soup_message_body_complete(b);
    });
  }

  // Each test gets a new fixture, so hit counts start at zero.
  LoopbackHttpServer server;
  Cancel cancel;
};

TEST_F(HttpClientTest, ErrorStatusIsAnOrdinaryResponse) {
  HttpClient client;
  auto r = runSync(client.get(server.url("/fail"), cancel));
  EXPECT_EQ(r.status, 500);
  // The handler passes no reason phrase, so libsoup fills in the standard one for 500.
  EXPECT_EQ(r.reason, "Internal Server Error");
  EXPECT_EQ(r.header("content-type"), "text/plain");
  EXPECT_EQ(runSync(r.readAll(1000, cancel)), "boom");
}

TEST_F(HttpClientTest, SendsMethodBodyAndHeaders) {
  HttpClientOptions o;
  o.userAgent = "kovra-test/1";
  HttpClient client(o);
  auto r = runSync(client.post(server.url("/echo"), R"({"a":1})", "application/json", cancel,
                               {{"X-Test", "yes"}}));
  EXPECT_EQ(r.status, 200);
  // The echoed text has fields of 4, 7, 16, 3 and 12 characters plus 4 bars, which makes 46.
  EXPECT_EQ(r.contentLength(), 46);
  EXPECT_EQ(runSync(r.readAll(1000, cancel)), R"(POST|{"a":1}|application/json|yes|kovra-test/1)");

  auto d = runSync(client.del(server.url("/echo"), cancel));
  EXPECT_EQ(runSync(d.readAll(1000, cancel)), "DELETE||-|-|kovra-test/1");
}

TEST_F(HttpClientTest, FollowsRedirects) {
  HttpClient client;
  auto r = runSync(client.get(server.url("/redirect"), cancel));
  EXPECT_EQ(r.status, 200);
  // The response reports the address it finally came from, not the one requested.
  EXPECT_EQ(r.url, server.url("/ok"));
  EXPECT_EQ(runSync(r.readAll(100, cancel)), "hello");
}

TEST_F(HttpClientTest, BadUrlIsNotANetworkFailure) {
  HttpClient client;
  auto f = failureOf([&] { runSync(client.get("not a url", cancel)); });
  EXPECT_FALSE(f.networkFailure) << f.what;
  EXPECT_NE(f.what.find("not a url"), std::string::npos) << f.what;
}

TEST_F(HttpClientTest, BodyLimit) {
  HttpClient client;
  // The limit is inclusive: 100000 bytes pass at 100000 and fail at 99999, whether or not the
  // length was announced.
  for (const char* path : {"/big", "/chunked"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(runSync(fetchText(client, server.url(path), 100000, cancel)).size(), 100000u);
    try {
      runSync(fetchText(client, server.url(path), 99999, cancel));
      FAIL() << "read past the limit";
    } catch (const HttpBodyTooLarge& e) {
      EXPECT_EQ(e.limit, 99999u);
      // Counting this as a network failure would send the transport to another host for a body
      // that is merely too long.
      EXPECT_FALSE(isNetworkFailure(e));
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

TEST_F(HttpClientTest, DrainedResponsesLeaveTheClientUsable) {
  HttpClient client;
  for (int i = 0; i < 3; ++i) {
    auto r = runSync(client.get(server.url("/big"), cancel));
    runSync(r.drain(cancel));
  }
  // A response dropped half-read must not break the next request either.
  {
    auto r = runSync(client.get(server.url("/big"), cancel));
    // Leaves 99990 bytes unread when the response goes out of scope.
    EXPECT_EQ(runSync(r.read(10, cancel)).size(), 10u);
  }
  EXPECT_EQ(runSync(fetchText(client, server.url("/ok"), 100, cancel)), "hello");
  // Three drained requests and one abandoned request.
  EXPECT_EQ(server.hits("/big"), 4);
}

// Everything here must count as a network failure, so the transport moves
// on to the next host or route.
TEST_F(HttpClientTest, ConnectionFailuresAreNetworkFailures) {
  // The refused and proxy-down cases rely on nothing listening on this port.
  const int closed = Sockets::freePort();
  CountingProxy refusing;
  // Makes the proxy answer the CONNECT with 502, so no connection to example.com is attempted.
  refusing.refuseWith = 502;
  RawServer hangUp(&hangUpAfterHead);
  RawServer garbage(&answerGarbage);

  struct Case {
    const char* name;
    std::optional<std::string> proxy;
    std::string url;
  };
  const std::string closedUrl = "http://127.0.0.1:" + std::to_string(closed) + "/";
  const std::vector<Case> cases = {
      {"refused", std::nullopt, closedUrl},
      {"refused https", std::nullopt, "https://127.0.0.1:" + std::to_string(closed) + "/"},
      {"proxy down", localProxy(closed), server.url("/ok")},
      {"proxy down, https", localProxy(closed), "https://example.com/"},
      {"proxy refuses the tunnel", refusing.url(), "https://example.com/"},
      {"closed before the head", std::nullopt, "http://127.0.0.1:" + std::to_string(hangUp.port()) + "/"},
      {"not HTTP", std::nullopt, "http://127.0.0.1:" + std::to_string(garbage.port()) + "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client for each case keeps pooled connections from carrying over.
    HttpClient client(opts(c.proxy, 3s));
    auto t0 = std::chrono::steady_clock::now();
    auto f = failureOf([&] { runSync(client.get(c.url, cancel)); });
    EXPECT_TRUE(f.networkFailure) << f.what;
    EXPECT_FALSE(f.timedOut) << f.what;
    // Stays below the 3 s connect limit, so a failure that had merely waited for that limit would
    // not pass.
    EXPECT_LT(since(t0), 2s);
  }
  // Only the tunnel case uses this proxy. One request means the client did not retry, and the
  // target shows that the host name was handed over unresolved.
  EXPECT_EQ(refusing.requests(), 1);
  EXPECT_EQ(refusing.targets(), std::vector<std::string>{"CONNECT example.com:443"});
}

TEST_F(HttpClientTest, RequestsGoThroughTheProxy) {
  CountingProxy proxy;
  HttpClient viaProxy(opts(proxy.url()));
  EXPECT_EQ(runSync(fetchText(viaProxy, server.url("/ok"), 100, cancel)), "hello");
  EXPECT_EQ(proxy.requests(), 1);
  // Plain HTTP goes to the proxy with the absolute URL in the request line, where HTTPS uses
  // CONNECT.
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{"GET " + server.url("/ok")});
  // A 500 relayed by the proxy is still the server's answer.
  auto r = runSync(viaProxy.get(server.url("/fail"), cancel));
  EXPECT_EQ(r.status, 500);

  HttpClient direct;
  EXPECT_EQ(runSync(fetchText(direct, server.url("/ok"), 100, cancel)), "hello");
  // One hit came through the proxy and one directly; the /fail request is counted under its own
  // path.
  EXPECT_EQ(server.hits("/ok"), 2);
  EXPECT_LE(proxy.requests(), 2);  // the second one may share the first's connection
}

TEST_F(HttpClientTest, DirectClientIgnoresTheDesktopProxy) {
  CountingProxy desktopProxy;
  test::ScopedEnv env({{"GIO_USE_PROXY_RESOLVER", "libproxy"},
                       {"http_proxy", desktopProxy.url()},
                       {"HTTP_PROXY", desktopProxy.url()},
                       {"no_proxy", std::nullopt},
                       {"NO_PROXY", std::nullopt}});
  // Control: a plain libsoup session does follow the desktop's proxy here.
  {
    auto plain = GObj<SoupSession>::adopt(soup_session_new());
    auto m = GObj<SoupMessage>::adopt(soup_message_new("GET", server.url("/ok").c_str()));
    // The outcome of this request does not matter, only whether the proxy saw it, so errors are
    // ignored.
    try {
      // The lambda captures nothing and takes its inputs as parameters, which are copied into the
      // coroutine frame. The inner callbacks refer to that frame, which stays alive while the call
      // is awaited.
      runSync([](SoupSession* s, SoupMessage* m, Cancel c) -> Task<void> {
        GBytes* b = co_await gioCall<GBytes*>(
            c,
            [&](GCancellable* cc, GAsyncReadyCallback cb, gpointer ud) {
              soup_session_send_and_read_async(s, m, G_PRIORITY_DEFAULT, cc, cb, ud);
            },
            [](GObject* src, GAsyncResult* res, GError** e) {
              return soup_session_send_and_read_finish(SOUP_SESSION(src), res, e);
            });
        if (b) g_bytes_unref(b);
      }(plain.get(), m.get(), cancel));
    } catch (const std::exception&) {
    }
  }
  // If even the control bypasses the proxy, a direct client doing the same would prove nothing.
  if (desktopProxy.requests() == 0) GTEST_SKIP() << "the default proxy resolver ignores http_proxy here";
  // The control has already been counted, so the check compares against this number and not zero.
  const int before = desktopProxy.requests();
  HttpClient direct;
  EXPECT_EQ(runSync(fetchText(direct, server.url("/ok"), 100, cancel)), "hello");
  EXPECT_EQ(desktopProxy.requests(), before);
}

TEST_F(HttpClientTest, ConnectTimeLimit) {
  Blackhole hole;
  // The head limit of 10 s lies far above the upper bound checked below, so only the 300 ms
  // connect limit can end the request in time.
  HttpClient client(opts(std::nullopt, 300ms, 10s));
  auto t0 = std::chrono::steady_clock::now();
  auto f = failureOf([&] { runSync(client.get("http://127.0.0.1:" + std::to_string(hole.port()) + "/", cancel)); });
  EXPECT_TRUE(f.timedOut) << f.what;
  // The message names the phase that ran out, which tells this limit apart from the head limit.
  EXPECT_NE(f.what.find("connecting"), std::string::npos) << f.what;
  EXPECT_GE(since(t0), 290ms);
  EXPECT_LT(since(t0), 2500ms);
}

TEST_F(HttpClientTest, ResponseHeadTimeLimit) {
  RawServer silent(&RawServer::silent);
  // The connection is made at once; only the head limit can end this.
  HttpClient client(opts(std::nullopt, 10s, 300ms));
  auto t0 = std::chrono::steady_clock::now();
  auto f = failureOf([&] { runSync(client.get("http://127.0.0.1:" + std::to_string(silent.port()) + "/", cancel)); });
  EXPECT_TRUE(f.timedOut) << f.what;
  EXPECT_NE(f.what.find("no response"), std::string::npos) << f.what;
  EXPECT_GE(since(t0), 290ms);
  EXPECT_LT(since(t0), 2500ms);
}

TEST_F(HttpClientTest, WithoutAHeadLimitTheIoLimitEndsTheWait) {
  RawServer silent(&RawServer::silent);
  // With connect at 10 s and no head limit, the 1 s I/O limit is the only one that fits the bounds
  // below. The failure need only count as a network failure, not as TimedOut.
  HttpClient client(opts(std::nullopt, 10s, std::nullopt, 1s));
  auto t0 = std::chrono::steady_clock::now();
  auto f = failureOf([&] { runSync(client.get("http://127.0.0.1:" + std::to_string(silent.port()) + "/", cancel)); });
  EXPECT_TRUE(f.networkFailure) << f.what;
  EXPECT_GE(since(t0), 900ms);
  EXPECT_LT(since(t0), 4s);
}

TEST_F(HttpClientTest, CloseAbortsWhatIsInFlight) {
  RawServer silent(&RawServer::silent);
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
  HttpClient client;
  Scope scope;
  Outcome a, b;
  scope.spawn(record(client.get(url, cancel), &a));
  scope.spawn(record(client.post(url, "x", "text/plain", cancel), &b));
  // Closing before both connections are accepted would test requests still being set up, not ones
  // waiting for an answer.
  ASSERT_TRUE(test::waitFor([&] { return silent.accepted() == 2; }));
  auto t0 = std::chrono::steady_clock::now();
  client.close();
  ASSERT_TRUE(test::waitFor([&] { return a.done && b.done; }, 3s));
  EXPECT_LT(since(t0), 1s);
  for (Outcome* o : {&a, &b}) {
    // Rethrowing the stored exception lets failureOf classify it as if the send had been awaited
    // here.
    auto f = failureOf([&] { std::rethrow_exception(o->error); });
    EXPECT_TRUE(f.networkFailure) << f.what;
    // The callers' token was not cancelled, so the sends must look like lost connections and not
    // like the user's own cancellation.
    EXPECT_FALSE(f.cancelled);
  }
  // Closed for good: a new send fails at once without connecting.
  auto f = failureOf([&] { runSync(client.get(server.url("/ok"), cancel)); });
  EXPECT_TRUE(f.networkFailure) << f.what;
  // The count confirms that the closed client did not reach the server.
  EXPECT_EQ(server.hits("/ok"), 0);
  EXPECT_TRUE(client.closed());
}

TEST_F(HttpClientTest, CancellingTheTokenGivesCancelled) {
  RawServer silent(&RawServer::silent);
  HttpClient client;
  // A separate source, so that only this request is cancelled and the fixture's token stays
  // untouched.
  CancelSource mine;
  Scope scope;
  Outcome o;
  scope.spawn(record(client.get("http://127.0.0.1:" + std::to_string(silent.port()) + "/", mine.token()), &o));
  ASSERT_TRUE(test::waitFor([&] { return silent.accepted() == 1; }));
  mine.cancel();
  ASSERT_TRUE(test::waitFor([&] { return o.done; }, 3s));
  EXPECT_TRUE(failureOf([&] { std::rethrow_exception(o.error); }).cancelled);
}

TEST_F(HttpClientTest, DestroyingTheClientMidRequestIsSafe) {
  RawServer silent(&RawServer::silent);
  auto client = std::make_unique<HttpClient>();
  Scope scope;
  Outcome o;
  scope.spawn(record(client->get("http://127.0.0.1:" + std::to_string(silent.port()) + "/", cancel), &o));
  ASSERT_TRUE(test::waitFor([&] { return silent.accepted() == 1; }));
  // Destroys the client while its coroutine is still waiting for a response head.
  client.reset();
  ASSERT_TRUE(test::waitFor([&] { return o.done; }, 3s));
  EXPECT_TRUE(failureOf([&] { std::rethrow_exception(o.error); }).networkFailure);

  // A response whose client is gone: its body either still reads or fails
  // as a network failure — it never hangs or crashes.
  client = std::make_unique<HttpClient>();
  auto r = runSync(client->get(server.url("/big"), cancel));
  client.reset();
  try {
    // The limit of 1048576 is well above the 100000 bytes sent, so it cannot be what makes the
    // read fail.
    EXPECT_EQ(runSync(r.readAll(1 << 20, cancel)).size(), 100000u);
  } catch (const std::exception& e) {
    EXPECT_TRUE(isNetworkFailure(e)) << e.what();
  }
}

}  // namespace
}  // namespace kovra
