/*
 * An HTTP or HTTPS server for tests, running inside the test process on libsoup. Each listening
 * address has its own GSocketService; an accepted connection passes through Impl::incoming, which
 * may drop it, leave it unanswered or hand it to the one SoupServer, and every request then
 * reaches Impl::handle. That records the request, picks a reply from the scripts, then the
 * standalone service, then a 404, and sends it whole, late, in parts or not at all. The work is
 * done in GLib callbacks without locks, so a main loop has to run for anything to be served. Those
 * callbacks hold raw pointers into Impl, and the destructor's order of steps depends on that.
 */
#include "fake_service/fake_service.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <glib.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "fake_service/standalone.h"

namespace kovra::test {

namespace {

// ASCII only, so the result does not change with the locale.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

// Gives the address without its port, and an empty string for a null or non-IP socket address, so
// callers can pass on a failed lookup unchecked.
std::string addressText(GSocketAddress* a) {
  if (!a || !G_IS_INET_SOCKET_ADDRESS(a)) return "";
  gchar* t = g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(a)));
  std::string out = t;
  g_free(t);
  return out;
}

}  // namespace

// Names compare without regard to case, as HTTP requires; of repeated headers the first one
// received wins.
std::optional<std::string> FakeRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return v;
  return std::nullopt;
}

// Decodes the query as a web form, so "q=a+b%21" gives "a b!" for q. Names are case-sensitive, and
// a query that cannot be parsed counts as having no parameters.
std::optional<std::string> FakeRequest::param(const std::string& name) const {
  if (query.empty()) return std::nullopt;
  GHashTable* form = g_uri_parse_params(query.c_str(), -1, "&", G_URI_PARAMS_WWW_FORM, nullptr);
  if (!form) return std::nullopt;
  std::optional<std::string> out;
  // The table owns the string, so it is copied into out before the table is released.
  if (auto* v = static_cast<const char*>(g_hash_table_lookup(form, name.c_str()))) out = v;
  g_hash_table_unref(form);
  return out;
}

// Tells whether the TCP socket bound to this address and port belongs to this process. It finds
// the socket's inode in the kernel's IPv4 table, then looks for that inode among the process's own
// descriptors. The table alone is not enough, since it lists sockets of other processes too.
// Anything but an IPv4 address gives false.
bool socketOfThisProcess(const std::string& address, int port) {
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  char want[32];
  // The kernel prints the address as the raw 32-bit word in network order but the port as a plain
  // number, so s_addr must not be byte-swapped. IPv4 loopback with port 8080 gives "0100007F:1F90"
  // on a little-endian machine.
  std::snprintf(want, sizeof want, "%08X:%04X", a.s_addr, port);

  std::set<std::string> inodes;
  std::ifstream tcp("/proc/self/net/tcp");
  std::string line;
  std::getline(tcp, line);  // column titles
  while (std::getline(tcp, line)) {
    std::istringstream f(line);
    std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode;
    // The inode is the tenth column; the fields before it are read only to get past them. The two
    // queue sizes are joined by a colon and so count as one field, as do the timer values.
    f >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
    if (local == want) inodes.insert(inode);
  }
  if (inodes.empty()) return false;

  GDir* dir = g_dir_open("/proc/self/fd", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    std::string path = std::string("/proc/self/fd/") + name;
    gchar* target = g_file_read_link(path.c_str(), nullptr);
    // A descriptor can vanish between listing and reading, so a failed link is skipped rather than
    // ending the search.
    if (!target) continue;
    std::string t = target;
    g_free(target);
    // The link reads like "socket:[12345]", 14 characters: skipping 8 and taking 14 - 9 = 5 leaves
    // "12345".
    if (t.rfind("socket:[", 0) == 0 && inodes.count(t.substr(8, t.size() - 9))) {
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}

// Holds the GLib objects and the callbacks. Its address is handed to libsoup and to the signal
// handlers as user data, so it must stay put for as long as the service lives.
struct FakeService::Impl {
  FakeService* owner = nullptr;
  SoupServer* server = nullptr;
  GTlsCertificate* cert = nullptr;
  std::map<std::string, GSocketService*> listeners;
  // Keyed by method and path; an empty method stands for any method.
  std::map<std::pair<std::string, std::string>, std::function<FakeReply(const FakeRequest&)>> scripts;
  std::vector<SoupServerMessage*> held;  // hung replies
  // Accepted connections, so that going away can cut them first: a TLS
  // handshake still waiting for a client of this very process would
  // otherwise block the server's shutdown for ever.
  std::vector<GSocketConnection*> connections;
  struct Delayed {
    Impl* self;
    SoupServerMessage* msg;
    guint id = 0;
  };
  // Held by pointer because each running timer keeps the address of its entry, which must not move
  // when the vector grows.
  std::vector<std::unique_ptr<Delayed>> delayed;
  // Bodies sent in part (stallAfter), with what is still to come.
  struct Stalled {
    SoupServerMessage* msg;
    std::string rest;
  };
  std::vector<Stalled> stalled;

  // Timer callback that lets a delayed reply go out. The entry is erased last, as that frees d,
  // and it has to be erased so that the destructor does not remove a source that has already
  // ended.
  static gboolean release(gpointer data) {
    auto* d = static_cast<Delayed*>(data);
    soup_server_message_unpause(d->msg);
    g_object_unref(d->msg);
    auto& list = d->self->delayed;
    for (auto it = list.begin(); it != list.end(); ++it)
      if (it->get() == d) {
        list.erase(it);
        break;
      }
    return G_SOURCE_REMOVE;
  }

  // Decides what happens to a new connection. The peer's address and port are the client's own end
  // of the socket, so finding them in this process means the client lives here too. The process
  // scan runs only when one of the two flags is set, and refusing takes precedence over silence.
  static gboolean incoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    FakeService* o = self->owner;
    GSocketAddress* remote = g_socket_connection_get_remote_address(conn, nullptr);
    GSocketAddress* local = g_socket_connection_get_local_address(conn, nullptr);
    const int remotePort =
        remote ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote)) : 0;
    if (o->refuseOwn_ && socketOfThisProcess(addressText(remote), remotePort)) {
      ++o->refused_;
      g_io_stream_close(G_IO_STREAM(conn), nullptr, nullptr);
    } else if (o->silentOwn_ && socketOfThisProcess(addressText(remote), remotePort)) {
      ++o->accepted_;
      // The extra reference keeps the socket open once the signal returns. As libsoup never sees
      // this connection, the client connects but gets no answer.
      self->connections.push_back(G_SOCKET_CONNECTION(g_object_ref(conn)));
    } else {
      auto& list = self->connections;
      // Connections that have closed since are dropped here, so the list does not grow with each
      // one ever served.
      for (auto it = list.begin(); it != list.end();) {
        if (g_io_stream_is_closed(G_IO_STREAM(*it))) {
          g_object_unref(*it);
          it = list.erase(it);
        } else {
          ++it;
        }
      }
      list.push_back(G_SOCKET_CONNECTION(g_object_ref(conn)));
      GIOStream* stream = G_IO_STREAM(g_object_ref(conn));
      if (self->cert) {
        GError* e = nullptr;
        GIOStream* tls = g_tls_server_connection_new(stream, self->cert, &e);
        // The TLS connection holds its own reference to the plain stream, so ours goes whether or
        // not the wrapping worked. On failure stream becomes null and the steps below skip it.
        g_object_unref(stream);
        stream = tls;
        if (!tls) {
          g_warning("fake service: no TLS: %s", e->message);
          g_error_free(e);
        }
      }
      GError* e = nullptr;
      if (stream && !soup_server_accept_iostream(self->server, stream, local, remote, &e)) {
        g_warning("fake service: cannot accept: %s", e->message);
        g_error_free(e);
      } else if (stream) {
        ++o->accepted_;
      }
      if (stream) g_object_unref(stream);
    }
    if (remote) g_object_unref(remote);
    if (local) g_object_unref(local);
    return TRUE;
  }

  // Answers one request. Of the reply's options hang is looked at first, then the part options,
  // and delay only for a reply sent whole, so a delay has no effect on a hung or partial one.
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                     gpointer data) {
    auto* self = static_cast<Impl*>(data);
    FakeService* o = self->owner;
    FakeRequest r;
    r.method = soup_server_message_get_method(msg);
    r.path = path;
    GUri* uri = soup_server_message_get_uri(msg);
    if (const char* q = g_uri_get_query(uri)) r.query = q;
    if (GBytes* b = soup_message_body_flatten(soup_server_message_get_request_body(msg))) {
      gsize n = 0;
      const char* d = static_cast<const char*>(g_bytes_get_data(b, &n));
      r.body.assign(d ? d : "", n);
      g_bytes_unref(b);
    }
    soup_message_headers_foreach(
        soup_server_message_get_request_headers(msg),
        [](const char* name, const char* value, gpointer out) {
          static_cast<FakeRequest*>(out)->headers.emplace_back(name, value);
        },
        &r);
    r.localAddress = addressText(soup_server_message_get_local_address(msg));
    // Recorded before a reply is chosen, so hung, stalled and unknown requests are counted as
    // well.
    o->requests_.push_back(r);

    std::optional<FakeReply> reply;
    // An entry for the exact method beats one for any method, and both beat the standalone
    // service.
    auto it = self->scripts.find({r.method, r.path});
    if (it == self->scripts.end()) it = self->scripts.find({"", r.path});
    if (it != self->scripts.end()) {
      reply = it->second(r);
    } else if (o->standalone_) {
      const std::string base =
          std::string(o->tls() ? "https://" : "http://") + r.header("Host").value_or(o->url(""));
      reply = o->standalone_->handle(r, base);
    }
    if (!reply) reply = FakeReply::json(404, R"({"ok":false,"error":"not_found"})");
    if (o->log_) o->log_(r.method, r.path, reply->hang ? 0 : reply->status);

    if (reply->hang) {
      // Without the pause libsoup would send a response as soon as this handler returned. The
      // reference is kept until the service is destroyed.
      soup_server_message_pause(msg);
      self->held.push_back(SOUP_SERVER_MESSAGE(g_object_ref(msg)));
      return;
    }
    if (reply->noLength || reply->stallAfter || reply->cutAfter) {
      respondInParts(self, msg, *reply);
      return;
    }
    // The response is filled in first and then paused, so the timer only has to unpause it. The
    // delay's count is used as milliseconds.
    respond(msg, *reply);
    if (reply->delay.count() > 0) {
      soup_server_message_pause(msg);
      auto d = std::make_unique<Delayed>(Delayed{self, SOUP_SERVER_MESSAGE(g_object_ref(msg))});
      d->id = g_timeout_add(static_cast<guint>(reply->delay.count()), &Impl::release, d.get());
      self->delayed.push_back(std::move(d));
    }
  }

  // A body sent as the reply's part options say: without a length, held
  // back half-way, or cut off with the connection.
  static void respondInParts(Impl* self, SoupServerMessage* msg, const FakeReply& reply) {
    soup_server_message_set_status(msg, static_cast<guint>(reply.status), nullptr);
    auto* headers = soup_server_message_get_response_headers(msg);
    for (const auto& [k, v] : reply.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
    soup_message_headers_set_content_type(headers, reply.contentType.c_str(), nullptr);
    if (reply.noLength) soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    else soup_message_headers_set_content_length(headers, static_cast<goffset>(reply.body.size()));
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    // stallAfter wins over cutAfter, and the result is capped at the body's size, which keeps the
    // substr below in range.
    const std::size_t first =
        std::min(reply.body.size(), reply.stallAfter ? *reply.stallAfter : reply.cutAfter ? *reply.cutAfter
                                                                                           : reply.body.size());
    if (first > 0) soup_message_body_append(body, SOUP_MEMORY_COPY, reply.body.data(), first);
    if (reply.stallAfter) {
      // The body is not marked complete, so the response stays open until releaseStalled sends the
      // rest. This holds even when nothing is left to send.
      self->stalled.push_back({SOUP_SERVER_MESSAGE(g_object_ref(msg)), reply.body.substr(first)});
      return;
    }
    if (!reply.cutAfter) {
      soup_message_body_complete(body);
      return;
    }
    // Once the first part is on the wire, the connection goes.
    struct Cut {
      Impl* self;
      GSocketAddress* remote;
    };
    GSocketAddress* remote = soup_server_message_get_remote_address(msg);
    // The cut runs later from the main loop, so it takes its own reference to the peer address
    // instead of relying on the message.
    auto* cut = new Cut{self, remote ? G_SOCKET_ADDRESS(g_object_ref(remote)) : nullptr};
    auto drop = +[](gpointer data) -> gboolean {
      auto* c = static_cast<Cut*>(data);
      c->self->shutDownConnectionFrom(c->remote);
      if (c->remote) g_object_unref(c->remote);
      delete c;
      return G_SOURCE_REMOVE;
    };
    // With no bytes to send there is no chunk to wait for, so the cut is queued at once.
    if (first == 0) {
      g_idle_add(drop, cut);
      return;
    }
    struct Once {
      GSourceFunc fn;
      gpointer data;
      bool done = false;
    };
    // The signal may fire more than once, but drop frees cut, so done lets it be queued a single
    // time. The closure's destroy notify frees once itself.
    auto* once = new Once{drop, cut};
    g_signal_connect_data(
        msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
          auto* o = static_cast<Once*>(data);
          if (o->done) return;
          o->done = true;
          // Queued rather than called directly, so that the socket is not shut down while libsoup
          // is still emitting the signal.
          g_idle_add(o->fn, o->data);
        }),
        once, [](gpointer data, GClosure*) { delete static_cast<Once*>(data); }, GConnectFlags(0));
  }

  // Cuts the accepted connection whose peer is `remote`.
  void shutDownConnectionFrom(GSocketAddress* remote) {
    if (!remote || !G_IS_INET_SOCKET_ADDRESS(remote)) return;
    const std::string want = addressText(remote);
    const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote));
    for (auto* c : connections) {
      GSocketAddress* peer = g_socket_connection_get_remote_address(c, nullptr);
      if (!peer) continue;
      const bool same = addressText(peer) == want &&
                        g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(peer)) == port;
      g_object_unref(peer);
      // Shuts down the raw socket beneath any TLS layer, so the client sees the stream end without
      // a TLS goodbye. The entry stays in connections, which still owns its reference.
      if (same) g_socket_shutdown(g_socket_connection_get_socket(c), TRUE, TRUE, nullptr);
    }
  }

  static void respond(SoupServerMessage* msg, const FakeReply& reply) {
    soup_server_message_set_status(msg, static_cast<guint>(reply.status), nullptr);
    auto* headers = soup_server_message_get_response_headers(msg);
    for (const auto& [k, v] : reply.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
    // These statuses carry no body in HTTP, so neither body nor content type is set.
    if (reply.status == 204 || reply.status == 304) return;
    soup_server_message_set_response(msg, reply.contentType.c_str(), SOUP_MEMORY_COPY,
                                     reply.body.data(), reply.body.size());
  }
};

// Throws if there is no address, the certificate cannot be loaded or an address cannot be bound.
// The owner and the certificate are in place before listening starts, because incoming uses both.
FakeService::FakeService(Options options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  if (options_.addresses.empty()) throw std::runtime_error("fake service: no address to listen on");
  impl_->server = soup_server_new("server-header", "kovra-fake-service", nullptr);
  soup_server_add_handler(impl_->server, nullptr, &Impl::handle, impl_.get(), nullptr);
  if (options_.tls) {
    GError* e = nullptr;
    impl_->cert = g_tls_certificate_new_from_files(options_.tls->first.c_str(),
                                                   options_.tls->second.c_str(), &e);
    if (!impl_->cert) {
      std::string msg = std::string("fake service: certificate: ") + e->message;
      g_error_free(e);
      throw std::runtime_error(msg);
    }
  }
  port_ = options_.port;
  for (const auto& a : options_.addresses) listen(a);
  if (options_.standalone) enableStandalone(StandaloneOptions{});
}

// Replaces any earlier standalone service, which ends references returned by previous calls.
// Scripts still take precedence over it.
Standalone& FakeService::enableStandalone(StandaloneOptions options) {
  standalone_ = std::make_unique<Standalone>(std::move(options), this);
  return *standalone_;
}

// Timers go first, since they point into Impl, then the listeners, so that nothing new arrives.
// The sockets are shut down before the server disconnects, and the references are dropped after
// that.
FakeService::~FakeService() {
  for (auto& d : impl_->delayed) {
    g_source_remove(d->id);
    g_object_unref(d->msg);
  }
  for (auto& [a, svc] : impl_->listeners) {
    g_socket_service_stop(svc);
    g_socket_listener_close(G_SOCKET_LISTENER(svc));
    g_object_unref(svc);
  }
  for (auto* c : impl_->connections) {
    g_socket_shutdown(g_socket_connection_get_socket(c), TRUE, TRUE, nullptr);
  }
  soup_server_disconnect(impl_->server);
  for (auto* c : impl_->connections) g_object_unref(c);
  for (auto* m : impl_->held) g_object_unref(m);
  for (auto& st : impl_->stalled) g_object_unref(st.msg);
  g_object_unref(impl_->server);
  if (impl_->cert) g_object_unref(impl_->cert);
}

// Does nothing if the address is already being listened on, and throws if it is invalid or cannot
// be bound.
void FakeService::listen(const std::string& address) {
  if (impl_->listeners.count(address)) return;
  GInetAddress* ia = g_inet_address_new_from_string(address.c_str());
  if (!ia) throw std::runtime_error("fake service: not an address: " + address);
  GSocketAddress* sa = g_inet_socket_address_new(ia, static_cast<guint16>(port_));
  g_object_unref(ia);
  GSocketService* svc = g_socket_service_new();
  GSocketAddress* effective = nullptr;
  GError* e = nullptr;
  gboolean ok = g_socket_listener_add_address(G_SOCKET_LISTENER(svc), sa, G_SOCKET_TYPE_STREAM,
                                              G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &e);
  g_object_unref(sa);
  if (!ok) {
    std::string msg = "fake service: cannot listen on " + address + ":" + std::to_string(port_) +
                      ": " + e->message;
    g_error_free(e);
    g_object_unref(svc);
    throw std::runtime_error(msg);
  }
  // With port 0 the system picks a free port for the first address. Storing it here makes later
  // addresses, and one brought back up, use the same port.
  port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
  g_object_unref(effective);
  g_signal_connect(svc, "incoming", G_CALLBACK(&Impl::incoming), impl_.get());
  g_socket_service_start(svc);
  impl_->listeners[address] = svc;
}

// Taking an address down affects new connections only; those already accepted live on.
void FakeService::setAddressUp(const std::string& address, bool up) {
  if (up) {
    listen(address);
    return;
  }
  auto it = impl_->listeners.find(address);
  if (it == impl_->listeners.end()) return;
  g_socket_service_stop(it->second);
  // Stopping only ends the accepting; the socket must be closed too, or clients would still
  // connect into its backlog.
  g_socket_listener_close(G_SOCKET_LISTENER(it->second));
  g_object_unref(it->second);
  impl_->listeners.erase(it);
}

std::string FakeService::url(const std::string& path, const std::string& address) const {
  const std::string& host = address.empty() ? options_.addresses.front() : address;
  return std::string(tls() ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
}

// The lambda keeps its own copy of the reply, so every matching request gets the same one until
// the entry is replaced or cleared.
void FakeService::setReply(const std::string& method, const std::string& path, FakeReply reply) {
  impl_->scripts[{method, path}] = [reply](const FakeRequest&) { return reply; };
}

void FakeService::setHandler(const std::string& method, const std::string& path,
                             std::function<FakeReply(const FakeRequest&)> handler) {
  impl_->scripts[{method, path}] = std::move(handler);
}

void FakeService::clearScripts() { impl_->scripts.clear(); }

// Sends what stallAfter held back and ends each response. The list is emptied first, so stalled()
// drops to zero and the destructor cannot release the same messages twice.
void FakeService::releaseStalled() {
  auto list = std::move(impl_->stalled);
  impl_->stalled.clear();
  for (auto& st : list) {
    SoupMessageBody* body = soup_server_message_get_response_body(st.msg);
    if (!st.rest.empty()) soup_message_body_append(body, SOUP_MEMORY_COPY, st.rest.data(), st.rest.size());
    soup_message_body_complete(body);
    soup_server_message_unpause(st.msg);
    g_object_unref(st.msg);
  }
}

std::size_t FakeService::stalled() const { return impl_->stalled.size(); }

// Counts requests of any method whose path matches exactly; the query is kept apart and plays no
// part.
std::size_t FakeService::count(const std::string& path) const {
  std::size_t n = 0;
  for (const auto& r : requests_)
    if (r.path == path) ++n;
  return n;
}

}  // namespace kovra::test
