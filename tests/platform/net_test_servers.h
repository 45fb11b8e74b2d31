// Loopback servers for the socket and HTTP tests: a SoupServer with handlers,
// a server that accepts and never answers, a listener whose accept queue is
// full (connects to it hang), and a small HTTP proxy that counts what it
// forwards. All run on the test's main loop.
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/async.h"
#include "platform/sockets.h"

namespace kovra::test {

// SoupServer on 127.0.0.1 with an ephemeral port, plain or HTTPS.
class LoopbackHttpServer {
 public:
  using Handler = std::function<void(SoupServerMessage*)>;

  // Port 0 lets the system choose a free port, which is then read back from the server's URI list.
  // A certificate switches both the listener and the base URL to HTTPS. Throws if listening fails.
  explicit LoopbackHttpServer(GTlsCertificate* cert = nullptr) {
    server_ = cert ? soup_server_new("tls-certificate", cert, nullptr) : soup_server_new(nullptr, nullptr);
    // A null path registers one handler for every path. It receives this object's address, which
    // is one reason the class cannot be copied.
    soup_server_add_handler(server_, nullptr, &LoopbackHttpServer::dispatch, this, nullptr);
    GError* e = nullptr;
    int flags = SOUP_SERVER_LISTEN_IPV4_ONLY | (cert ? SOUP_SERVER_LISTEN_HTTPS : 0);
    if (!soup_server_listen_local(server_, 0, static_cast<SoupServerListenOptions>(flags), &e)) {
      std::string m = e->message;
      g_error_free(e);
      throw std::runtime_error("cannot listen: " + m);
    }
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    // The caller owns both the list and its URIs, so both are released, after the port has been
    // read.
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    base_ = std::string(cert ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }
  ~LoopbackHttpServer() {
    // Disconnecting first stops requests from reaching dispatch with a pointer to a destroyed
    // object.
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // Paths match exactly, and registering a path again replaces its handler.
  void on(const std::string& path, Handler h) { handlers_[path] = std::move(h); }
  std::string url(const std::string& path) const { return base_ + path; }
  int port() const { return port_; }
  // Looks up without inserting, so asking about an unseen path gives 0 and adds no entry.
  int hits(const std::string& path) const {
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
  }

  static void reply(SoupServerMessage* m, int status, const std::string& body,
                    const char* type = "text/plain") {
    soup_server_message_set_status(m, status, nullptr);
    // The body is copied, so callers may pass a temporary string.
    soup_server_message_set_response(m, type, SOUP_MEMORY_COPY, body.data(), body.size());
  }

 private:
  static void dispatch(SoupServer*, SoupServerMessage* m, const char* path, GHashTable*,
                       gpointer self) {
    auto* s = static_cast<LoopbackHttpServer*>(self);
    // Counted before the lookup, so requests that end in 404 are included.
    s->hits_[path]++;
    auto it = s->handlers_.find(path);
    if (it == s->handlers_.end()) {
      reply(m, 404, "not found");
      return;
    }
    it->second(m);
  }

  SoupServer* server_ = nullptr;
  int port_ = 0;
  std::string base_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, int> hits_;
};

// Listens on 127.0.0.1 and, per connection, runs `serve` (a coroutine taking
// the connection). Connections are kept open until `serve` ends or the
// server goes.
class RawServer {
 public:
  using Serve = std::function<Task<void>(GObj<GSocketConnection>, Cancel)>;

  // Binds to loopback port 0 and learns the real port from the effective address. Connections are
  // accepted by the main loop, so they arrive only while that loop runs.
  explicit RawServer(Serve serve) : serve_(std::move(serve)) {
    service_ = g_socket_service_new();
    GError* e = nullptr;
    auto loopback = GObj<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    auto addr = GObj<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), 0));
    GSocketAddress* effective = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_), addr.get(), G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &e)) {
      std::string m = e->message;
      g_error_free(e);
      throw std::runtime_error("cannot listen: " + m);
    }
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
    g_object_unref(effective);
    g_signal_connect(service_, "incoming", G_CALLBACK(&RawServer::incoming), this);
    g_socket_service_start(service_);
  }
  ~RawServer() {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    // The signal carries this object's address, so it is disconnected in case something else still
    // holds the service.
    g_signal_handlers_disconnect_by_data(service_, this);
    g_object_unref(service_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  // Rises before serve starts. Tests wait on it to know that a client has connected, not that its
  // request has been read.
  int accepted() const { return accepted_; }

  // Accepts and never says a word.
  static Task<void> silent(GObj<GSocketConnection> conn, Cancel c) {
    auto keep = conn;
    // An hour far exceeds the limits used in the tests; the token ends the wait earlier when the
    // server goes.
    co_await sleep(std::chrono::hours(1), c);
  }

 private:
  // Works through a pointer to the stored function, because a coroutine lambda keeps its captures
  // in the function object and not in its own frame.
  static Task<void> run(Serve* serve, GObj<GSocketConnection> conn, Cancel token) {
    co_await (*serve)(conn, token);
  }
  static gboolean incoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer self) {
    auto* s = static_cast<RawServer*>(self);
    s->accepted_++;
    // The signal only lends the connection, so the task takes its own reference to keep it open
    // after this handler returns.
    s->scope_.spawn(run(&s->serve_, GObj<GSocketConnection>::ref(conn), s->scope_.token()),
                    "test server connection");
    return TRUE;
  }

  Serve serve_;
  GSocketService* service_ = nullptr;
  int port_ = 0;
  int accepted_ = 0;
  // Declared last and therefore destroyed first, while serve_, which the running tasks point to,
  // still exists.
  Scope scope_;
};

// A listening socket that never accepts, with its accept queue filled: a new
// connection to it gets no answer to its SYN and hangs, like a black-holed
// host.
class Blackhole {
 public:
  Blackhole() {
    GError* e = nullptr;
    listener_ = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &e);
    auto loopback = GObj<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    auto addr = GObj<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), 0));
    g_socket_bind(listener_, addr.get(), TRUE, nullptr);
    // The smallest backlog, so that a few connections are enough to fill the queue.
    g_socket_set_listen_backlog(listener_, 0);
    g_socket_listen(listener_, nullptr);
    auto local = GObj<GSocketAddress>::adopt(g_socket_get_local_address(listener_, nullptr));
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local.get()));
    // Fill the queue with a few connects that are never accepted.
    for (int i = 0; i < 4; ++i) {
      GSocket* s = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
      // A blocking connect would hang here once the queue is full. The result of the connect is
      // ignored, since a pending connection is what is wanted.
      g_socket_set_blocking(s, FALSE);
      g_socket_connect(s, local.get(), nullptr, nullptr);
      // Kept open for the life of the object so that their places in the queue stay taken.
      fillers_.push_back(s);
    }
  }
  ~Blackhole() {
    for (GSocket* s : fillers_) {
      g_socket_close(s, nullptr);
      g_object_unref(s);
    }
    g_socket_close(listener_, nullptr);
    g_object_unref(listener_);
  }
  Blackhole(const Blackhole&) = delete;
  Blackhole& operator=(const Blackhole&) = delete;
  int port() const { return port_; }

 private:
  GSocket* listener_ = nullptr;
  std::vector<GSocket*> fillers_;
  int port_ = 0;
};

// A small HTTP proxy: CONNECT tunnels and absolute-URI requests, forwarded to
// wherever they name. Counts the requests it saw; with `refuseWith` set it
// answers every request with that status instead.
class CountingProxy {
 public:
  // The lambda is not itself a coroutine: it passes this object to the static serve, whose frame
  // then holds everything it needs.
  CountingProxy()
      : server_([this](GObj<GSocketConnection> c, Cancel t) { return serve(this, std::move(c), t); }) {}
  int port() const { return server_.port(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
  // Counts one request per connection, because serve parses a single head and then copies bytes
  // blindly. Later requests on a kept-alive connection go through uncounted.
  int requests() const { return requests_; }
  const std::vector<std::string>& targets() const { return targets_; }
  // Zero means forward. It is read for each connection, so a test can set it after construction.
  int refuseWith = 0;

 private:
  // Copies both ways until the streams end, then closes both. The pointers are not owned; serve
  // keeps the two connections alive while it waits.
  static Task<void> splice(GIOStream* a, GIOStream* b, Cancel c) {
    co_await gioCall<bool>(
        c,
        [&](GCancellable* cc, GAsyncReadyCallback cb, gpointer ud) {
          g_io_stream_splice_async(a, b,
                                   static_cast<GIOStreamSpliceFlags>(G_IO_STREAM_SPLICE_CLOSE_STREAM1 |
                                                                     G_IO_STREAM_SPLICE_CLOSE_STREAM2),
                                   G_PRIORITY_DEFAULT, cc, cb, ud);
        },
        [](GObject*, GAsyncResult* res, GError** e) -> bool { return g_io_stream_splice_finish(res, e); });
  }

  static Task<void> serve(CountingProxy* self, GObj<GSocketConnection> conn, Cancel c) {
    GIOStream* client = G_IO_STREAM(conn.get());
    StreamReader reader(client);
    std::string head = co_await reader.readUntil("\r\n\r\n", c);
    // Counted once a full head has arrived, so a connection that sends nothing adds nothing.
    self->requests_++;
    std::string line = head.substr(0, head.find("\r\n"));
    auto sp1 = line.find(' ');
    auto sp2 = line.find(' ', sp1 + 1);
    std::string method = line.substr(0, sp1);
    std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    self->targets_.push_back(method + " " + target);
    if (self->refuseWith) {
      co_await Sockets::writeAll(client,
                                 "HTTP/1.1 " + std::to_string(self->refuseWith) +
                                     " Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                                 c);
      Sockets::close(client);
      co_return;
    }
    std::string host;
    int port = 80;
    std::string forward;
    if (method == "CONNECT") {
      // Splits at the last colon: example.com:443 gives host example.com and port 443.
      auto colon = target.rfind(':');
      host = target.substr(0, colon);
      port = std::stoi(target.substr(colon + 1));
    } else {
      GUri* uri = g_uri_parse(target.c_str(), G_URI_FLAGS_NONE, nullptr);
      if (!uri) co_return;
      host = g_uri_get_host(uri);
      // GLib reports -1 when the URL names no port, which becomes 80.
      port = g_uri_get_port(uri) > 0 ? g_uri_get_port(uri) : 80;
      std::string path = g_uri_get_path(uri);
      if (g_uri_get_query(uri)) path += std::string("?") + g_uri_get_query(uri);
      g_uri_unref(uri);
      // Rewrites the absolute URL to a path, as in "GET /ok HTTP/1.1". The line is a prefix of the
      // head, so sp2 is valid in both, and the rest of the head follows unchanged.
      forward = method + " " + (path.empty() ? "/" : path) + head.substr(sp2);
    }
    auto upstream = co_await Sockets::connect(host, port, std::chrono::seconds(5), c);
    GIOStream* up = G_IO_STREAM(upstream.get());
    if (method == "CONNECT") {
      // Sent only after the upstream connection exists, so the client is not told of a tunnel that
      // could not be made.
      co_await Sockets::writeAll(client, "HTTP/1.1 200 Connection established\r\n\r\n", c);
    }
    // The reader may have taken bytes beyond the head, such as the start of a body. The splice
    // reads the raw stream and would miss them, so they are sent first. For CONNECT, forward is
    // empty.
    co_await Sockets::writeAll(up, forward + reader.buffered(), c);
    co_await splice(client, up, c);
  }

  int requests_ = 0;
  std::vector<std::string> targets_;
  // Declared last, so the counters exist before the first connection and outlast the server's
  // tasks.
  RawServer server_;
};

}  // namespace kovra::test
