/*
 * Wraps GIO's asynchronous socket, resolver and stream calls as coroutines, and adds line and
 * delimiter reading on top. Each operation passes a start function and a finish function to
 * gioCall and resumes with the result. Connecting and name lookup run inside withTimeout, while
 * stream reads and writes are bounded only by their token. StreamReader pulls chunks through
 * readSome into one buffer that its read methods share, so bytes left over from one call serve the
 * next. Use one reader per stream and one read at a time, as GIO refuses overlapping reads.
 */
#include "platform/sockets.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <string>

#include "async/errors.h"
#include "async/gio.h"
#include "async/timing.h"

namespace kovra {

namespace {

// Makes one attempt with no time limit of its own. The client is borrowed: connect() keeps it
// alive in its own frame while it awaits this task. The port must already fit 16 bits, because the
// cast drops anything above.
Task<GObj<GSocketConnection>> connectOnce(GSocketClient* client, std::string host, int port,
                                          Cancel cancel) {
  GSocketConnection* conn = co_await gioCall<GSocketConnection*>(
      cancel,
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
        g_socket_client_connect_to_host_async(client, host.c_str(), static_cast<guint16>(port), c,
                                              cb, ud);
      },
      [](GObject* src, GAsyncResult* res, GError** e) {
        return g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(src), res, e);
      });
  // The finish function returns a reference the caller owns, so it is adopted rather than
  // referenced again.
  co_return GObj<GSocketConnection>::adopt(conn);
}

Task<std::vector<std::string>> resolveOnce(std::string host, Cancel cancel) {
  auto resolver = GObj<GResolver>::adopt(g_resolver_get_default());
  GList* found = co_await gioCall<GList*>(
      cancel,
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
        g_resolver_lookup_by_name_with_flags_async(resolver.get(), host.c_str(),
                                                   G_RESOLVER_NAME_LOOKUP_FLAGS_IPV4_ONLY, c, cb,
                                                   ud);
      },
      [](GObject* src, GAsyncResult* res, GError** e) {
        return g_resolver_lookup_by_name_with_flags_finish(G_RESOLVER(src), res, e);
      });
  std::vector<std::string> out;
  for (GList* l = found; l; l = l->next) {
    auto* addr = G_INET_ADDRESS(l->data);
    if (g_inet_address_get_family(addr) != G_SOCKET_FAMILY_IPV4) continue;
    gchar* text = g_inet_address_to_string(addr);
    std::string s(text);
    g_free(text);
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
  }
  g_resolver_free_addresses(found);
  // A successful lookup therefore never returns an empty list, and callers may take the first
  // entry.
  if (out.empty()) {
    throw GioError(G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "no IPv4 address for " + host);
  }
  co_return out;
}

}  // namespace

Task<GObj<GSocketConnection>> Sockets::connect(std::string host, int port, Ms timeout,
                                               Cancel cancel) {
  auto client = GObj<GSocketClient>::adopt(g_socket_client_new());
  // Never through the desktop's proxy: the program sets that proxy itself,
  // and these connections go to exactly the port they name.
  g_socket_client_set_enable_proxy(client.get(), FALSE);
  GSocketClient* raw = client.get();
  // The lambda is not a coroutine itself; it copies host and port into the frame of connectOnce,
  // which then no longer depends on the captures.
  auto conn = co_await withTimeout(
      timeout, cancel, [&](Cancel c) { return connectOnce(raw, host, port, c); },
      "connecting to " + host + ":" + std::to_string(port) + " timed out after " +
          std::to_string(timeout.count()) + " ms");
  GError* e = nullptr;
  // Borrowed from the connection, so it is not released here.
  GSocket* sock = g_socket_connection_get_socket(conn.get());
  if (!g_socket_set_option(sock, IPPROTO_TCP, TCP_NODELAY, 1, &e)) {
    // Only a small latency cost; the connection itself is fine.
    g_debug("kovra: TCP_NODELAY on %s:%d: %s", host.c_str(), port, e->message);
    g_error_free(e);
  }
  co_return conn;
}

Task<bool> Sockets::waitForPort(int port, int tries, Ms interval, Cancel cancel) {
  std::function<bool()> always = [] { return true; };
  auto waiting = waitForPort(port, tries, interval, std::move(always), std::move(cancel));
  co_return co_await waiting;
}

// With tries of 0 or less it returns false without connecting. Otherwise the connection limits and
// pauses add up to a bound: 3 tries 100 ms apart take about 3 × 200 + 2 × 100 = 800 ms at most.
// worthWaiting must hold a callable; it is asked after each failed try, the last one included.
Task<bool> Sockets::waitForPort(int port, int tries, Ms interval,
                                std::function<bool()> worthWaiting, Cancel cancel) {
  for (int attempt = 0; attempt < tries; ++attempt) {
    cancel.throwIfCancelled();
    try {
      auto connecting = connect("127.0.0.1", port, Ms(200), cancel);
      auto conn = co_await connecting;
      close(G_IO_STREAM(conn.get()));
      co_return true;
    } catch (const Cancelled&) {
      throw;
    } catch (const std::exception&) {
      // Not open yet.
    }
    if (!worthWaiting()) co_return false;
    // Pauses only between tries, so the final failure is reported without a further wait.
    if (attempt + 1 < tries) co_await sleep(interval, cancel);
  }
  co_return false;
}

int Sockets::freePort() {
  GError* e = nullptr;
  auto sock = GObj<GSocket>::adopt(
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &e));
  if (!sock) throwGError(e);
  auto loopback = GObj<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  // Port 0 asks the system to choose, so the real number is known only after the bind and is read
  // back from the local address.
  auto addr = GObj<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), 0));
  if (!g_socket_bind(sock.get(), addr.get(), FALSE, &e)) throwGError(e);
  if (!g_socket_listen(sock.get(), &e)) throwGError(e);
  auto local = GObj<GSocketAddress>::adopt(g_socket_get_local_address(sock.get(), &e));
  if (!local) throwGError(e);
  int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local.get()));
  g_socket_close(sock.get(), nullptr);
  return port;
}

Task<std::vector<std::string>> Sockets::lookupIPv4(std::string host, Ms timeout,
                                                   Cancel cancel) {
  // Gives null for anything that is not an address literal, and such names go on to the resolver.
  // An IPv6 literal fails at once with the same error as a name without IPv4 addresses.
  if (auto literal = GObj<GInetAddress>::adopt(g_inet_address_new_from_string(host.c_str()))) {
    if (g_inet_address_get_family(literal.get()) == G_SOCKET_FAMILY_IPV4) co_return std::vector<std::string>{host};
    throw GioError(G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "no IPv4 address for " + host);
  }
  co_return co_await withTimeout(
      timeout, cancel, [&](Cancel c) { return resolveOnce(host, c); },
      "looking up " + host + " timed out after " + std::to_string(timeout.count()) + " ms");
}

Task<void> Sockets::writeAll(GIOStream* stream, std::string data, Cancel cancel) {
  // Holds the stream while the coroutine is suspended, even if the caller drops its reference
  // meanwhile.
  auto keep = GObj<GIOStream>::ref(stream);
  if (data.empty()) co_return;
  GOutputStream* out = g_io_stream_get_output_stream(stream);
  co_await gioCall<bool>(
      cancel,
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
        // GIO does not copy the bytes; they live in the by-value parameter in this coroutine's
        // frame until the write ends.
        g_output_stream_write_all_async(out, data.data(), data.size(), G_PRIORITY_DEFAULT, c, cb,
                                        ud);
      },
      [](GObject* src, GAsyncResult* res, GError** e) -> bool {
        // The byte count is not requested, since success means everything was written. After an
        // error or a cancellation, part of the data may already have gone out.
        return g_output_stream_write_all_finish(G_OUTPUT_STREAM(src), res, nullptr, e);
      });
}

Task<std::string> Sockets::readSome(GIOStream* stream, std::size_t max, Cancel cancel) {
  auto keep = GObj<GIOStream>::ref(stream);
  // At least one byte, because a zero-length read returns 0 and would look like the end of the
  // stream. The read writes straight into this string, so it must not be resized until the read
  // finishes.
  std::string buf(std::max<std::size_t>(max, 1), '\0');
  GInputStream* in = g_io_stream_get_input_stream(stream);
  gssize n = co_await gioCall<gssize>(
      cancel,
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
        g_input_stream_read_async(in, buf.data(), buf.size(), G_PRIORITY_DEFAULT, c, cb, ud);
      },
      [](GObject* src, GAsyncResult* res, GError** e) {
        return g_input_stream_read_finish(G_INPUT_STREAM(src), res, e);
      });
  buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  co_return buf;
}

void Sockets::close(GIOStream* stream) {
  // Null is accepted. The caller's reference is untouched and still has to be released.
  if (stream) g_io_stream_close(stream, nullptr, nullptr);
}

StreamReader::StreamReader(GIOStream* stream) : stream_(GObj<GIOStream>::ref(stream)) {}

// The end of the stream is remembered, so later calls return false without reading again. The
// buffer is appended to only after a successful read; if one throws, the text received earlier is
// still there.
Task<bool> StreamReader::fill(Cancel cancel) {
  if (eof_) co_return false;
  std::string chunk = co_await Sockets::readSome(stream_.get(), 16 * 1024, cancel);
  if (chunk.empty()) {
    eof_ = true;
    co_return false;
  }
  buf_ += chunk;
  co_return true;
}

Task<std::string> StreamReader::readLine(Cancel cancel) {
  std::size_t searched = 0;
  for (;;) {
    auto nl = buf_.find('\n', searched);
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      co_return line;
    }
    // A newline is a single byte and cannot be split between chunks, so the search resumes exactly
    // where the old data ended.
    searched = buf_.size();
    if (!co_await fill(cancel)) {
      if (buf_.empty()) {
        throw GioError(G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, "connection closed by peer");
      }
      std::string line = std::move(buf_);
      // A moved-from string has an unspecified value; clearing it makes the next call see an empty
      // buffer and throw.
      buf_.clear();
      co_return line;
    }
  }
}

Task<std::string> StreamReader::readUntil(std::string delimiter, Cancel cancel,
                                          std::size_t limit) {
  // Where the next search begins. It steps back by the delimiter's length minus one: with
  // "\r\n\r\n" and 100 bytes already searched it restarts at 97, as the last 3 may be the
  // delimiter's beginning.
  std::size_t searched = 0;
  for (;;) {
    auto at = buf_.find(delimiter, searched);
    if (at != std::string::npos) {
      std::string out = buf_.substr(0, at + delimiter.size());
      buf_.erase(0, at + delimiter.size());
      co_return out;
    }
    // Checked only after a failed search, so a delimiter that arrives in the chunk crossing the
    // limit still counts. The buffer can exceed the limit by up to one 16 KiB chunk before this
    // throws.
    if (buf_.size() > limit) {
      throw GioError(G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE,
                     "no end of header within " + std::to_string(limit) + " bytes");
    }
    // The delimiter may straddle the old end and the new chunk.
    searched = buf_.size() >= delimiter.size() ? buf_.size() - delimiter.size() + 1 : 0;
    if (!co_await fill(cancel)) {
      throw GioError(G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED,
                     "connection closed before the end of the header");
    }
  }
}

Task<std::string> StreamReader::read(std::size_t max, Cancel cancel) {
  // Reads from the stream only when nothing is buffered, so it does not wait while data is at
  // hand. If 16384 bytes arrive and max is 1000, the other 15384 stay for later calls. Pass a max
  // of at least 1: with 0 the result is empty, just as at the end of the stream.
  if (buf_.empty() && !co_await fill(cancel)) co_return std::string();
  std::size_t n = std::min(max, buf_.size());
  std::string out = buf_.substr(0, n);
  buf_.erase(0, n);
  co_return out;
}

}  // namespace kovra
