// Sockets: plain TCP client sockets and IPv4 name lookups on the GLib loop.
//
// Used where HTTP is not the right tool: waiting for a core's port to open,
// speaking CONNECT and HEAD by hand to time a round trip through a probe core,
// finding a free port for a core to bind, and pinning server addresses before
// a tunnel takes over routing.
//
// None of this ever goes through the desktop's proxy settings: the program
// changes those itself, and a probe must talk to exactly the port it names.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "async/cancel.h"
#include "async/clock.h"
#include "async/gobj.h"
#include "async/task.h"

namespace kovra {

class Sockets {
 public:
  // Opens a TCP connection to host:port with Nagle's algorithm switched off
  // (TCP_NODELAY). `host` is a name or an address literal. The whole attempt
  // (name lookup included) is limited to `timeout`: when it runs out the
  // attempt is cancelled and TimedOut is thrown. A refused or unreachable
  // host throws GioError (isNetworkFailure() true); a cancelled token throws
  // Cancelled.
  static Task<GObj<GSocketConnection>> connect(std::string host, int port, Ms timeout,
                                               Cancel cancel);

  // Waits for something to accept connections on 127.0.0.1:`port` (a core
  // that was just started): tries to connect, each try limited to 200 ms, up
  // to `tries` times `interval` apart, and stops early once `worthWaiting`
  // returns false (the process that should open the port has ended). True
  // as soon as a connection was accepted (it is closed again at once); false
  // when the tries ran out or waiting stopped being worth it. Throws
  // Cancelled when the token is cancelled.
  static Task<bool> waitForPort(int port, int tries, Ms interval, Cancel cancel);
  static Task<bool> waitForPort(int port, int tries, Ms interval,
                                std::function<bool()> worthWaiting, Cancel cancel);

  // A TCP port on 127.0.0.1 that was free a moment ago: the system picks it
  // for a listening socket that is closed again at once. Another program may
  // take it before the caller binds it; that window is accepted. Throws
  // GioError when no socket can be opened.
  static int freePort();

  // The IPv4 addresses of `host` from the system resolver, as dotted text, in
  // the resolver's order, without duplicates. An IPv4 literal gives itself
  // without a lookup. Throws GioError (G_RESOLVER_ERROR, a network failure)
  // when the name has no IPv4 address, TimedOut when `timeout` passes first.
  static Task<std::vector<std::string>> lookupIPv4(std::string host, Ms timeout,
                                                   Cancel cancel);

  // Writes every byte of `data` to the stream's output side.
  static Task<void> writeAll(GIOStream* stream, std::string data, Cancel cancel);

  // Reads what is available, at most `max` bytes (waiting for at least one).
  // An empty result means the peer closed its side.
  static Task<std::string> readSome(GIOStream* stream, std::size_t max, Cancel cancel);

  // Closes the stream (both directions) without waiting; errors are ignored.
  static void close(GIOStream* stream);
};

// Buffered reading from a stream, for line- and head-oriented protocols
// (an HTTP response head read by hand). Holds a reference to the stream.
// Every read waits as long as the token allows; put a time limit around it
// with withTimeout when one is needed.
class StreamReader {
 public:
  explicit StreamReader(GIOStream* stream);

  // The next line without its "\n" (and without a "\r" before it). At the end
  // of the stream the remaining text is returned as a last line; after that,
  // GioError G_IO_ERROR_CONNECTION_CLOSED is thrown.
  Task<std::string> readLine(Cancel cancel);

  // Everything up to and including the first `delimiter` (for example
  // "\r\n\r\n" for a response head), removed from the buffer. Throws GioError
  // G_IO_ERROR_CONNECTION_CLOSED (a network failure) when the stream ends
  // first, and GioError G_IO_ERROR_MESSAGE_TOO_LARGE when more than `limit`
  // bytes arrive without the delimiter.
  Task<std::string> readUntil(std::string delimiter, Cancel cancel,
                              std::size_t limit = 64 * 1024);

  // Up to `max` bytes: buffered ones first, otherwise one read from the
  // stream. Empty at the end of the stream.
  Task<std::string> read(std::size_t max, Cancel cancel);

  // Bytes received but not yet handed out.
  const std::string& buffered() const { return buf_; }

 private:
  // Reads one chunk into the buffer; false at the end of the stream.
  Task<bool> fill(Cancel cancel);

  GObj<GIOStream> stream_;
  std::string buf_;
  bool eof_ = false;
};

}  // namespace kovra
