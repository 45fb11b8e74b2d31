// HttpClient: HTTP(S) requests with streamed responses, on libsoup 3.
//
// Each client has one fixed route: straight to the server, or every request
// through one HTTP proxy (a core's local inbound). The desktop's proxy
// settings are never consulted — the program changes them itself, and its
// own traffic must not loop back into the VPN it is checking.
//
// Failures: anything that means "this host or route could not be talked to"
// (refused, unreachable, time-outs, a proxy that is down or refuses the
// tunnel, TLS handshake or certificate failures, a connection closed before
// the response head) is thrown as GioError with isNetworkFailure() true, or
// as TimedOut. An HTTP error status (404, 500 …) is not a failure at all:
// it is a normal response for the caller to look at.
//
// TLS uses the process-wide default trust database (see platform/trust.h).
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "async/cancel.h"
#include "async/clock.h"
#include "async/gobj.h"
#include "async/task.h"

namespace kovra {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpClientOptions {
  // "http://127.0.0.1:10853" sends every request through that HTTP proxy
  // (HTTPS through CONNECT); none connects directly.
  std::optional<std::string> proxy;
  // Limits getting a usable connection for a request: name lookup, TCP
  // connect, the proxy's CONNECT answer and the TLS handshake. Expiry throws
  // TimedOut. A request that reuses a kept-alive connection does not wait
  // for it.
  Ms connectTimeout{8000};
  // Limits the wait for the response head once the connection is ready
  // (writing the request and waiting for the status line and headers).
  // Expiry throws TimedOut. None: only `ioTimeout` bounds it.
  std::optional<Ms> headTimeout;
  // Any single socket read or write that makes no progress for this long
  // fails with a time-out (a network failure): a stalled body, and the wait
  // for the head when there is no `headTimeout`. Whole seconds (rounded up);
  // zero means no limit. 60 s is libsoup's own default.
  Ms ioTimeout{60000};
  std::string userAgent = "kovra-vpn";
};

// Convenience: the proxy URL of a local HTTP inbound on 127.0.0.1.
std::string localProxy(int port);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  // Request body bytes; sent only when non-empty or when `contentType` is
  // set.
  std::string body;
  std::string contentType;
  // Replaces the client's connection limit for this request.
  std::optional<Ms> connectTimeout;
  // Set to true once the connection is ready and the request is being
  // written: from then on the server may have acted on it. Copies of the
  // request share the flag.
  std::shared_ptr<bool> sent;
};

// Reading a body that is larger than the caller allowed. Not a network
// failure.
struct HttpBodyTooLarge : std::runtime_error {
  HttpBodyTooLarge(const std::string& url, std::size_t limit);
  std::size_t limit;
};

// A response whose head has arrived; the body is read from `body` as it
// comes. Move-only. Dropping it without reading the body closes the
// connection (it is not reused).
class HttpResponse {
 public:
  HttpResponse() = default;
  HttpResponse(HttpResponse&&) noexcept = default;
  HttpResponse& operator=(HttpResponse&&) noexcept = default;
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;
  ~HttpResponse();

  int status = 0;
  std::string reason;
  HttpHeaders headers;
  // The URL that answered (after redirects).
  std::string url;

  // First header of that name (case-insensitive), or none.
  std::optional<std::string> header(const std::string& name) const;
  // Content-Length when the server sent one.
  std::optional<std::int64_t> contentLength() const;

  // The whole body as text (bytes as they came, no decoding). Throws
  // HttpBodyTooLarge as soon as more than `limit` bytes arrive; read errors
  // are GioError (a connection cut mid-body is a network failure).
  Task<std::string> readAll(std::size_t limit, Cancel cancel);
  // The next piece of the body, at most `max` bytes; empty at its end.
  Task<std::string> read(std::size_t max, Cancel cancel);
  // Reads the rest of the body and drops it (so the connection can be
  // reused).
  Task<void> drain(Cancel cancel);
  // Closes the body stream without reading it.
  void close();

  // The body stream itself, for callers that splice it elsewhere.
  GInputStream* body() const { return body_.get(); }

 private:
  friend class HttpClient;
  GObj<GObject> message_;  // the SoupMessage, kept alive with its stream
  GObj<GInputStream> body_;
};

// GET, POST and DELETE for anything that sends an HttpRequest (the client
// below, the service transport): `Sender` has
// `Task<HttpResponse> send(HttpRequest, Cancel)`. Overloads rather than a
// defaulted HttpHeaders argument, which inside a co_await operand is one of
// the g++ 12 patterns of async/task.h.
template <class Sender>
class HttpVerbs {
 public:
  static HttpRequest request(std::string method, std::string url, HttpHeaders headers) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.headers = std::move(headers);
    return r;
  }

  Task<HttpResponse> get(std::string url, Cancel cancel, HttpHeaders headers) {
    return sender().send(request("GET", std::move(url), std::move(headers)), std::move(cancel));
  }
  Task<HttpResponse> get(std::string url, Cancel cancel) {
    return get(std::move(url), std::move(cancel), HttpHeaders());
  }

  Task<HttpResponse> post(std::string url, std::string body, std::string contentType,
                          Cancel cancel, HttpHeaders headers) {
    HttpRequest r = request("POST", std::move(url), std::move(headers));
    r.body = std::move(body);
    r.contentType = std::move(contentType);
    return sender().send(std::move(r), std::move(cancel));
  }
  Task<HttpResponse> post(std::string url, std::string body, std::string contentType,
                          Cancel cancel) {
    return post(std::move(url), std::move(body), std::move(contentType), std::move(cancel),
                HttpHeaders());
  }

  Task<HttpResponse> del(std::string url, Cancel cancel, HttpHeaders headers) {
    return sender().send(request("DELETE", std::move(url), std::move(headers)), std::move(cancel));
  }
  Task<HttpResponse> del(std::string url, Cancel cancel) {
    return del(std::move(url), std::move(cancel), HttpHeaders());
  }

 private:
  Sender& sender() { return static_cast<Sender&>(*this); }
};

class HttpClient : public HttpVerbs<HttpClient> {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  // Closes the client.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and resolves once the response head has arrived
  // (redirects are followed). Throws GioError / TimedOut on a network
  // failure (see the top of this file), GioError with G_IO_ERROR_INVALID_ARGUMENT
  // for a URL that cannot be used, Cancelled when `cancel` is cancelled.
  // The client may be destroyed while a send is in flight (the send then
  // fails as after close()).
  Task<HttpResponse> send(HttpRequest request, Cancel cancel);


  // Aborts everything in flight and drops all connections. Pending sends
  // and body reads of its responses fail promptly (Cancelled when their own
  // token was cancelled, otherwise GioError G_IO_ERROR_CONNECTION_CLOSED, a
  // network failure); later sends fail the same way at once. Idempotent.
  void close();
  bool closed() const;

  const HttpClientOptions& options() const { return options_; }

  struct State;

 private:
  HttpClientOptions options_;
  std::shared_ptr<State> state_;
};

}  // namespace kovra
