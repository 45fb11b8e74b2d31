#include "service/net.h"

#include <glib.h>

#include <algorithm>
#include <exception>

#include "platform/process_wide.h"
#include "service/api.h"
#include "service/api_hosts.h"
#include "service/boot.h"
#include "service/trust_context.h"

namespace kovra {

namespace {

bool& vpnUpFlag() {
  static bool up = false;
  return up;
}

Net*& shared() {
  static Net* net = nullptr;
  return net;
}

std::unique_ptr<HttpClient> makeClient(std::optional<int> proxyPort, const std::string& agent) {
  HttpClientOptions o;
  o.userAgent = agent;
  if (proxyPort) o.proxy = localProxy(*proxyPort);
  o.connectTimeout = Net::kConnectTimeout;
  return std::make_unique<HttpClient>(std::move(o));
}

Task<HttpResponse> sendOnce(HttpClient* client, HttpRequest request, std::optional<Ms> limit,
                            Cancel cancel) {
  if (!limit) {
    auto sending = client->send(std::move(request), cancel);
    co_return co_await sending;
  }
  // The limit bounds the wait for the response head; the body is read later
  // under the caller's own limit.
  std::string what = "no response from " + Net::hostOf(request.url);
  auto limited = withTimeout(
      *limit, cancel,
      [client, r = std::move(request)](Cancel c) mutable { return client->send(std::move(r), c); },
      std::move(what));
  co_return co_await limited;
}

Task<HttpResponse> viaRelay(Net* net, HttpRequest request, Cancel cancel) {
  HttpClient* boot = &net->viaBoot();
  // A write that went out through one relay server is not sent through the
  // next.
  std::shared_ptr<const bool> sent;
  if (!Net::isRead(request)) sent = request.sent;
  Net::Attempt attempt = [boot](HttpRequest r, Cancel c) {
    return sendOnce(boot, std::move(r), std::nullopt, c);
  };
  Boot::Operation op = [request = std::move(request), attempt](Cancel c) {
    return Net::hosts(request, attempt, c);
  };
  auto relaying = Boot::i().send(std::move(op), cancel, std::move(sent));
  co_return co_await relaying;
}

}  // namespace

Net::Net() : userAgent_(defaultUserAgent()) {
  trustContext();
  makeClients();
}

void Net::makeClients() {
  direct_ = makeClient(std::nullopt, userAgent_);
  viaVpn_ = makeClient(kVpnPort, userAgent_);
  viaBoot_ = makeClient(kBootPort, userAgent_);
}

std::string Net::defaultUserAgent() { return Api::userAgent(); }

void Net::setUserAgent(const std::string& agent) {
  if (agent == userAgent_) return;
  userAgent_ = agent;
  retired_.push_back(std::move(direct_));
  retired_.push_back(std::move(viaVpn_));
  retired_.push_back(std::move(viaBoot_));
  makeClients();
}

Net::~Net() = default;

Net& Net::i() {
  if (!shared()) shared() = new Net();  // kept for the program's lifetime, never closed
  return *shared();
}

void Net::resetForTest() {
  vpnUpFlag() = false;
  // Requests in flight keep the transport; only its agent goes back.
  if (Net* net = shared(); net && net->userAgent_ != defaultUserAgent())
    net->setUserAgent(defaultUserAgent());
}

bool Net::vpnUp() { return vpnUpFlag(); }
void Net::setVpnUp(bool up) { vpnUpFlag() = up; }

void Net::close() {
  direct_->close();
  viaVpn_->close();
  viaBoot_->close();
}

Net::Attempt Net::through(HttpClient* client, std::optional<Ms> limit) {
  return [client, limit](HttpRequest r, Cancel c) {
    return sendOnce(client, std::move(r), limit, c);
  };
}

std::string Net::hostOf(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return "";
  const char* h = g_uri_get_host(uri);
  std::string host = h ? h : "";
  g_uri_unref(uri);
  for (auto& c : host) c = static_cast<char>(g_ascii_tolower(c));
  return host;
}

HttpRequest Net::copy(const HttpRequest& request, const std::string& host) {
  HttpRequest out = request;
  GUri* uri = g_uri_parse(request.url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return out;
  GUri* moved = g_uri_build(g_uri_get_flags(uri), g_uri_get_scheme(uri), g_uri_get_userinfo(uri),
                            host.c_str(), g_uri_get_port(uri), g_uri_get_path(uri),
                            g_uri_get_query(uri), g_uri_get_fragment(uri));
  char* text = g_uri_to_string(moved);
  out.url = text;
  g_free(text);
  g_uri_unref(moved);
  g_uri_unref(uri);
  return out;
}

bool Net::isRead(const HttpRequest& request) {
  return request.method == "GET" || request.method == "HEAD";
}

namespace {

// One run of the fail-over: the attempts in flight and what they ended with.
// Lives in the frame of Net::hosts, which waits for every attempt to end.
struct Race {
  explicit Race(Cancel cancel) : group(cancel) {}
  CancelSource group;  // cancels every attempt
  std::optional<HttpResponse> winner;
  std::string winnerHost;
  std::exception_ptr lastNetwork;  // the latest network failure
  std::exception_ptr other;        // any other failure: passed to the caller
  std::size_t running = 0;
  bool failed = false;  // an attempt failed since the last look
  bool due = false;     // the stagger or the share ran out
  bool woken = false;
  std::coroutine_handle<> waiter;
};

// Resumes the fail-over from a fresh loop iteration: never from inside an
// attempt's frame or a timer callback.
void wake(Race& r) {
  r.woken = true;
  if (auto w = std::exchange(r.waiter, {})) resumeLater(w);
}

struct Woken {
  Race& r;
  bool await_ready() const noexcept { return r.woken; }
  void await_suspend(std::coroutine_handle<> h) noexcept { r.waiter = h; }
  void await_resume() const noexcept { r.woken = false; }
};

detail::Detached runAttempt(Race& r, Net::Attempt attempt, HttpRequest request, std::string host) {
  try {
    auto trying = attempt(std::move(request), r.group.token());
    HttpResponse response = co_await trying;
    if (!r.winner && !r.other) {
      r.winner.emplace(std::move(response));
      r.winnerHost = host;
      r.group.cancel();
    }
  } catch (const Cancelled&) {
  } catch (const std::exception& e) {
    if (isNetworkFailure(e)) {
      g_debug("service host %s failed: %s", host.c_str(), e.what());
      r.lastNetwork = std::current_exception();
      r.failed = true;
    } else if (!r.other) {
      r.other = std::current_exception();
      r.group.cancel();
    }
  } catch (...) {
    if (!r.other) {
      r.other = std::current_exception();
      r.group.cancel();
    }
  }
  --r.running;
  wake(r);  // the last touch of `r`
}

}  // namespace

Task<HttpResponse> Net::hosts(HttpRequest request, Attempt attempt, Cancel cancel,
                              std::optional<Ms> share) {
  const std::string host = hostOf(request.url);
  const auto& list = apiHosts();
  if (host.empty() || std::find(list.begin(), list.end(), host) == list.end()) {
    auto once = attempt(std::move(request), cancel);
    co_return co_await once;
  }

  // The current host first, then the others in list order. The list is
  // copied: a refresh may replace it while we wait.
  std::vector<std::string> order{apiHost()};
  for (const auto& h : list)
    if (h != order.front()) order.push_back(h);

  const bool read = isRead(request);
  // Whether a write reached a host: shared by every copy of the request.
  if (!request.sent) request.sent = std::make_shared<bool>(false);
  const std::shared_ptr<bool> sent = request.sent;

  Race r(cancel);
  std::size_t next = 0;
  Ms lastStart{0};
  bool shareOver = false;
  Timer shareTimer;
  Timer staggerTimer;
  if (share) {
    shareTimer.start(*share, [&r, &shareOver] {
      shareOver = true;
      r.due = true;
      wake(r);
    });
  }
  auto launch = [&] {
    HttpRequest copied = copy(request, order[next]);
    // A write that has another host to go to does not wait long for a
    // connection that may never come.
    if (!read && next + 1 < order.size() && !copied.connectTimeout)
      copied.connectTimeout = kWriteConnect;
    ++r.running;
    r.failed = false;
    lastStart = Clock::get().now();
    runAttempt(r, attempt, std::move(copied), order[next]);
    ++next;
  };

  launch();
  for (;;) {
    if (r.winner || r.other || cancel.cancelled()) break;
    const bool writeOnItsWay = !read && *sent;
    if (shareOver && !writeOnItsWay) break;
    const bool mayLaunch = next < order.size() && !shareOver && !writeOnItsWay;
    if (r.running == 0) {
      if (!mayLaunch) break;
      launch();
      continue;
    }
    if (read && mayLaunch) {
      // A failure hands over at once; silence after the stagger.
      const Ms waited = Clock::get().now() - lastStart;
      if (r.failed || waited >= kStagger) {
        launch();
        continue;
      }
      staggerTimer.start(kStagger - waited, [&r] {
        r.due = true;
        wake(r);
      });
    }
    r.failed = false;
    Woken woken{r};
    co_await woken;
    staggerTimer.stop();
    r.due = false;
  }
  shareTimer.stop();
  staggerTimer.stop();

  // Whatever is still running lost (or the caller gave up): end it, and wait
  // for it, so that nothing refers to this frame afterwards.
  r.group.cancel();
  while (r.running > 0) {
    Woken woken{r};
    co_await woken;
  }

  if (r.winner) {
    noteApiHostAnswered(r.winnerHost);
    co_return std::move(*r.winner);
  }
  if (r.other) std::rethrow_exception(r.other);
  if (cancel.cancelled()) throw Cancelled();
  if (shareOver && !(!read && *sent)) {
    throw TimedOut("no service host answered within " + std::to_string(share->count()) + " ms");
  }
  if (r.lastNetwork) std::rethrow_exception(r.lastNetwork);
  throw TimedOut("no service host answered");
}

Task<HttpResponse> Net::send(HttpRequest request, Cancel cancel) {
  const bool up = vpnUp();
  // A write that reached a host is never sent again on another route.
  if (!request.sent) request.sent = std::make_shared<bool>(false);
  const std::shared_ptr<bool> sent = request.sent;
  const bool read = isRead(request);
  std::exception_ptr failure;
  if (up) {
    try {
      auto viaVpn = hosts(request, through(viaVpn_.get(), kViaVpnAttempt), cancel, std::nullopt);
      co_return co_await viaVpn;
    } catch (const Cancelled&) {
      throw;
    } catch (...) {
      // Whatever went wrong through the VPN (its port dead, the server
      // gone), the direct route may still work.
      failure = std::current_exception();
    }
    if (!read && *sent) std::rethrow_exception(failure);
    g_debug("service request through the VPN failed (%s); trying directly",
            describe(failure).c_str());
    auto direct =
        hosts(std::move(request), through(direct_.get(), std::nullopt), cancel, std::nullopt);
    co_return co_await direct;
  }

  // The relay gets its share of the call only when it has somewhere to go;
  // otherwise a slow host keeps its whole attempt.
  std::optional<Ms> share;
  if (Boot::i().canRelay()) share = kDirectShare;
  try {
    auto direct = hosts(request, through(direct_.get(), kDirectAttempt), cancel, share);
    co_return co_await direct;
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    if (!isNetworkFailure(e)) throw;
    failure = std::current_exception();
  }
  if (!read && *sent) std::rethrow_exception(failure);
  g_debug("service unreachable directly (%s); trying the relay", describe(failure).c_str());
  auto relayed = viaRelay(this, std::move(request), cancel);
  co_return co_await relayed;
}

namespace {
[[maybe_unused]] const bool registered =
    ProcessWide::add(ProcessWide::Layer::Service, "Net", &Net::resetForTest);
}  // namespace

}  // namespace kovra
