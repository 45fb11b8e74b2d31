/*
 * Sends requests through libsoup and turns its callbacks, cancellations and errors into coroutine
 * results. A send registers a SendAttempt in the client's shared state and runs under a connect
 * timer, then a head timer; when it fails, the attempt's flags tell a close from a time-out. A
 * successful send moves the message and its body stream into an HttpResponse, which reads the body
 * in chunks. Closing the client cancels the registered attempts and aborts the session, while the
 * shared state lets a suspended send outlive the client object.
 */
#include "platform/http_client.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

#include "async/errors.h"
#include "async/gio.h"

namespace kovra {

namespace {

bool sameName(const std::string& a, const std::string& b) {
  // The sizes must match first, since std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Gives the host for error messages, with the port when the URL names one, as in "host:8443". A
// URL that does not parse comes back whole.
std::string hostOf(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return url;
  std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  int port = g_uri_get_port(uri);
  g_uri_unref(uri);
  return port > 0 ? host + ":" + std::to_string(port) : host;
}

GioError closedError() {
  return GioError(G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED,
                  "connection closed: the HTTP client was closed");
}

// libsoup's own failures to make sense of a reply (a connection cut before or
// inside the head, garbage instead of HTTP) mean this host could not be
// talked to: they count as network failures, like a refused connection.
[[noreturn]] void rethrowMapped(const GioError& e, const std::string& url) {
  if (e.domain == SOUP_SESSION_ERROR &&
      (e.code == SOUP_SESSION_ERROR_PARSING || e.code == SOUP_SESSION_ERROR_ENCODING)) {
    throw GioError(G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED,
                   "bad or cut-off response from " + hostOf(url) + ": " + e.what());
  }
  throw e;
}

unsigned wholeSeconds(Ms ms) {
  if (ms.count() <= 0) return 0;
  // Rounds up, because libsoup reads 0 as no limit: 1500 ms becomes 2 s, and 1 ms becomes 1 s
  // where plain division would switch the limit off.
  return static_cast<unsigned>((ms.count() + 999) / 1000);
}

Task<std::string> readChunk(GObj<GInputStream> in, std::size_t max, Cancel cancel) {
  // The buffer lives in the coroutine frame and so stays valid while the read is pending. It holds
  // at least one byte, because a zero-length read would return 0 and look like the end of the
  // body.
  std::string buf(std::max<std::size_t>(max, 1), '\0');
  GInputStream* raw = in.get();
  gssize n = 0;
  bool cutOff = false;
  try {
    n = co_await gioCall<gssize>(
        cancel,
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
          g_input_stream_read_async(raw, buf.data(), buf.size(), G_PRIORITY_DEFAULT, c, cb, ud);
        },
        [](GObject* src, GAsyncResult* res, GError** e) {
          return g_input_stream_read_finish(G_INPUT_STREAM(src), res, e);
        });
  } catch (const Cancelled&) {
    // libsoup cancels the body of every message when its client is closed;
    // unless our own caller cancelled, that is the connection going away.
    if (cancel.cancelled()) throw;
    cutOff = true;
  }
  if (cutOff) {
    throw GioError(G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED,
                   "response body cut off: the HTTP client was closed");
  }
  // A count of 0 is the end of the stream and gives the empty string that readAll and drain stop
  // at.
  buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  co_return buf;
}

void closedBody(GObject* src, GAsyncResult* res, gpointer data) {
  // Nobody waits for this close, so its error is dropped; the callback just releases the stream
  // and, when one was passed, the message.
  g_input_stream_close_finish(G_INPUT_STREAM(src), res, nullptr);
  g_object_unref(src);
  if (data) g_object_unref(data);
}

// One send in flight. Lives in the send's frame; the client's state knows it
// so that close() can stop it.
struct SendAttempt {
  // Linked to the caller's cancel. The timers and HttpClient::close cancel it too, so the flags
  // below must record who did.
  CancelSource token;
  Timer connectTimer;
  Timer headTimer;
  Ms connectLimit{0};
  std::optional<Ms> headLimit;
  enum class Expired { None, Connect, Head } expired = Expired::None;
  bool closedByClient = false;
  std::shared_ptr<bool> sent;

  // Also runs when libsoup restarts the message, for example for a redirect: the head timer stops
  // and the new round gets the full connect limit again. A limit of zero or less starts no timer.
  void armConnect() {
    headTimer.stop();
    if (connectLimit.count() <= 0) return;
    connectTimer.start(connectLimit, [this] {
      // Recorded before the cancel, so the reason is in place whenever the send resumes. Capturing
      // this is sound because send stops both timers before the attempt's frame ends.
      expired = Expired::Connect;
      token.cancel();
    });
  }
  // The connection is ready and the request about to be written: from here
  // on only the head limit applies.
  void armHead() {
    connectTimer.stop();
    if (!headLimit) return;
    headTimer.start(*headLimit, [this] {
      expired = Expired::Head;
      token.cancel();
    });
  }
  static void onStarting(SoupMessage*, gpointer data) {
    auto* self = static_cast<SendAttempt*>(data);
    // The flag is not taken back on a restart: an earlier round may already have reached a server.
    if (self->sent) *self->sent = true;
    self->armHead();
  }
  static void onRestarted(SoupMessage*, gpointer self) {
    static_cast<SendAttempt*>(self)->armConnect();
  }
};

}  // namespace

struct HttpClient::State {
  GObj<SoupSession> session;
  bool closed = false;
  // Borrowed pointers into the frames of suspended sends; send erases its own entry on success and
  // failure alike.
  std::set<SendAttempt*> inFlight;
};

std::string localProxy(int port) { return "http://127.0.0.1:" + std::to_string(port); }

HttpBodyTooLarge::HttpBodyTooLarge(const std::string& url, std::size_t lim)
    : std::runtime_error("response body of " + url + " is larger than " + std::to_string(lim) +
                         " bytes"),
      limit(lim) {}

// ---------------------------------------------------------------- response

HttpResponse::~HttpResponse() { close(); }

void HttpResponse::close() {
  if (!body_) return;
  // Asynchronously: closing a body that was not read to its end makes
  // libsoup finish the message, which must not block the loop.
  GInputStream* in = body_.release();
  // The message goes along as callback data, so it lives until the close has finished. Both
  // members are empty from here on, which makes a second close do nothing.
  GObject* msg = message_.release();
  // A stream that is already closed needs no asynchronous step, just the two references dropped.
  if (g_input_stream_is_closed(in)) {
    g_object_unref(in);
    if (msg) g_object_unref(msg);
    return;
  }
  g_input_stream_close_async(in, G_PRIORITY_DEFAULT, nullptr, closedBody, msg);
}

std::optional<std::string> HttpResponse::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) return v;
  }
  return std::nullopt;
}

std::optional<std::int64_t> HttpResponse::contentLength() const {
  auto v = header("Content-Length");
  if (!v) return std::nullopt;
  char* end = nullptr;
  gint64 n = g_ascii_strtoll(v->c_str(), &end, 10);
  // No digits at all or a negative number counts as no length. A number too large for 64 bits is
  // clamped to the maximum, so readAll still finds it above a smaller limit.
  if (end == v->c_str() || n < 0) return std::nullopt;
  return n;
}

Task<std::string> HttpResponse::read(std::size_t max, Cancel cancel) {
  if (!body_) co_return std::string();
  co_return co_await readChunk(body_, max, cancel);
}

Task<std::string> HttpResponse::readAll(std::size_t limit, Cancel cancel) {
  // Refuses by the announced length before reading. The check in the loop covers replies whose
  // length is missing or wrong.
  if (auto n = contentLength(); n && static_cast<std::uint64_t>(*n) > limit) {
    throw HttpBodyTooLarge(url, limit);
  }
  std::string out;
  if (!body_) co_return out;
  // A reference of its own keeps the stream alive across the suspensions even if close() empties
  // body_ meanwhile.
  GObj<GInputStream> in = body_;
  for (;;) {
    std::string chunk = co_await readChunk(in, 64 * 1024, cancel);
    if (chunk.empty()) break;
    // Checked before appending, so out does not grow past the limit: with a limit of 100, 60 bytes
    // held and 50 arriving throw, while exactly 100 pass.
    if (out.size() + chunk.size() > limit) throw HttpBodyTooLarge(url, limit);
    out += chunk;
  }
  co_return out;
}

Task<void> HttpResponse::drain(Cancel cancel) {
  if (!body_) co_return;
  GObj<GInputStream> in = body_;
  // There is no size limit here; the loop runs until the body ends, the read fails or the caller
  // cancels.
  for (;;) {
    std::string chunk = co_await readChunk(in, 64 * 1024, cancel);
    if (chunk.empty()) break;
  }
}

// ------------------------------------------------------------------ client

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)), state_(std::make_shared<State>()) {
  // More than libsoup's two connections per host: requests through a proxy
  // all count against the proxy's address, and a queued request would spend
  // its connection time limit waiting in line.
  SoupSession* s = soup_session_new_with_options("max-conns", 32, "max-conns-per-host", 16,
                                                 "timeout", wholeSeconds(options_.ioTimeout),
                                                 "user-agent", options_.userAgent.c_str(),
                                                 nullptr);
  if (options_.proxy) {
    // The null ignore list means no host bypasses the proxy, loopback addresses included.
    GProxyResolver* r = g_simple_proxy_resolver_new(options_.proxy->c_str(), nullptr);
    soup_session_set_proxy_resolver(s, r);
    g_object_unref(r);
  } else {
    // Explicitly none: the default would follow the desktop's settings.
    soup_session_set_proxy_resolver(s, nullptr);
  }
  state_->session = GObj<SoupSession>::adopt(s);
}

HttpClient::~HttpClient() { close(); }

bool HttpClient::closed() const { return state_->closed; }

void HttpClient::close() {
  auto& st = *state_;
  if (st.closed) return;
  // Set before the cancels, so code that they resume finds the client closed and cannot start
  // another send.
  st.closed = true;
  for (SendAttempt* a : st.inFlight) {
    a->closedByClient = true;
    a->token.cancel();
  }
  // Reaches what inFlight does not hold: bodies still being read after their send has finished,
  // and idle connections.
  soup_session_abort(st.session.get());
}

Task<HttpResponse> HttpClient::send(HttpRequest request, Cancel cancel) {
  // Nothing below touches `this` after the first suspension: the client may
  // be closed and destroyed while we wait.
  std::shared_ptr<State> st = state_;
  // The proxy settings are copied now because they are needed after the suspension, when options_
  // may be gone.
  const bool viaProxy = options_.proxy.has_value();
  const std::string proxy = options_.proxy.value_or("");

  // The caller's own cancel is tested before the closed state, the same precedence as after a
  // failed send.
  cancel.throwIfCancelled();
  if (st->closed) throw closedError();

  auto msg = GObj<SoupMessage>::adopt(soup_message_new(request.method.c_str(), request.url.c_str()));
  if (!msg) {
    throw GioError(G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
                   "cannot send " + request.method + " to \"" + request.url + "\": bad URL");
  }
  SoupMessageHeaders* hdrs = soup_message_get_request_headers(msg.get());
  for (const auto& [k, v] : request.headers) soup_message_headers_append(hdrs, k.c_str(), v.c_str());
  // An empty body with a content type is still set, so a POST can carry a typed body of zero
  // bytes.
  if (!request.body.empty() || !request.contentType.empty()) {
    GBytes* bytes = g_bytes_new(request.body.data(), request.body.size());
    soup_message_set_request_body_from_bytes(
        msg.get(), request.contentType.empty() ? nullptr : request.contentType.c_str(), bytes);
    g_bytes_unref(bytes);
  }

  SendAttempt attempt;
  attempt.token = CancelSource(cancel);
  attempt.connectLimit = request.connectTimeout.value_or(options_.connectTimeout);
  attempt.sent = request.sent;
  attempt.headLimit = options_.headTimeout;
  // The attempt is registered and its signals are connected before the send begins, so close() can
  // reach it and an early "starting" is not missed.
  st->inFlight.insert(&attempt);
  g_signal_connect(msg.get(), "starting", G_CALLBACK(&SendAttempt::onStarting), &attempt);
  g_signal_connect(msg.get(), "restarted", G_CALLBACK(&SendAttempt::onRestarted), &attempt);
  attempt.armConnect();

  SoupSession* session = st->session.get();
  SoupMessage* m = msg.get();
  GInputStream* in = nullptr;
  std::exception_ptr failure;
  try {
    in = co_await gioCall<GInputStream*>(
        attempt.token.token(),
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
          soup_session_send_async(session, m, G_PRIORITY_DEFAULT, c, cb, ud);
        },
        [](GObject* src, GAsyncResult* res, GError** e) {
          return soup_session_send_finish(SOUP_SESSION(src), res, e);
        });
  } catch (...) {
    // Kept rather than handled here, so the cleanup below runs for both outcomes.
    failure = std::current_exception();
  }
  // The timers, the signal handlers and the set hold pointers to attempt, and the message may live
  // on in the response, so these ties are cut before anything can leave the function.
  attempt.connectTimer.stop();
  attempt.headTimer.stop();
  g_signal_handlers_disconnect_by_data(m, &attempt);
  st->inFlight.erase(&attempt);
  auto body = GObj<GInputStream>::adopt(in);

  if (failure) {
    // A caller's cancel, a close and an expired timer all arrive as a cancelled token. They are
    // told apart in this order: a cancel by the caller wins over a close, and a close over a
    // time-out.
    if (cancel.cancelled()) throw Cancelled();
    if (attempt.closedByClient) throw closedError();
    switch (attempt.expired) {
      case SendAttempt::Expired::Connect:
        throw TimedOut("connecting to " + hostOf(request.url) + " timed out after " +
                       std::to_string(attempt.connectLimit.count()) + " ms");
      case SendAttempt::Expired::Head:
        throw TimedOut("no response from " + hostOf(request.url) + " within " +
                       std::to_string(attempt.headLimit->count()) + " ms");
      case SendAttempt::Expired::None:
        break;
    }
    try {
      std::rethrow_exception(failure);
    } catch (const GioError& e) {
      // Does not return. Exceptions other than GioError pass through unchanged.
      rethrowMapped(e, request.url);
    }
  }

  // Through a proxy, a tunnel the proxy refused still "completes" with the
  // proxy's own status — but no TLS peer ever answered. That is the route
  // failing, not the server replying.
  GUri* uri = soup_message_get_uri(m);
  const bool https = uri && g_strcmp0(g_uri_get_scheme(uri), "https") == 0;
  // Plain http has no certificate to look for, so a proxy's error status there is returned as an
  // ordinary response.
  if (viaProxy && https && !soup_message_get_tls_peer_certificate(m)) {
    std::string what = "proxy " + proxy + " refused the tunnel to " + hostOf(request.url) +
                       " (status " + std::to_string(soup_message_get_status(m)) + ")";
    if (body) g_input_stream_close_async(body.release(), G_PRIORITY_DEFAULT, nullptr, closedBody,
                                         nullptr);
    // A 407 from the proxy becomes PROXY_NEED_AUTH; another status, such as 502, becomes
    // PROXY_FAILED.
    int code = soup_message_get_status(m) == SOUP_STATUS_PROXY_AUTHENTICATION_REQUIRED
                   ? G_IO_ERROR_PROXY_NEED_AUTH
                   : G_IO_ERROR_PROXY_FAILED;
    throw GioError(G_IO_ERROR, code, what);
  }

  HttpResponse r;
  r.status = static_cast<int>(soup_message_get_status(m));
  // The phrase may be null, which std::string must not be built from.
  r.reason = soup_message_get_reason_phrase(m) ? soup_message_get_reason_phrase(m) : "";
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, soup_message_get_response_headers(m));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&it, &name, &value)) r.headers.emplace_back(name, value);
  // libsoup updates the message's URI on a redirect, so this is the final address and not the one
  // requested.
  if (uri) {
    gchar* s = g_uri_to_string(uri);
    r.url = s;
    g_free(s);
  } else {
    r.url = request.url;
  }
  // Moves the one reference into the response, which keeps the message alive for as long as its
  // body stream is in use.
  r.message_ = GObj<GObject>::adopt(G_OBJECT(msg.release()));
  r.body_ = std::move(body);
  co_return r;
}

}  // namespace kovra
