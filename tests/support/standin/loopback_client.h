// Blocking client helpers for talking to loopback servers in tests: plain
// HTTP/1.1, HTTP proxies (absolute URI and CONNECT), SOCKS5 and the core's
// metrics endpoint. Every read and write has a time limit, so a broken
// server fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kovra::test {

struct HttpReply {
  int status = 0;
  std::string statusLine;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(const std::string& name) const;
};

class LoopbackConnection {
 public:
  // Connects to host:port (numeric address); check ok() afterwards.
  LoopbackConnection(const std::string& host, int port,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  bool ok() const { return fd_ >= 0; }
  bool send(const std::string& data);
  // Reads one response (head and body framed by Content-Length, chunked
  // coding, or the end of the stream). `headRequest`: the answer to a HEAD
  // request, which has no body. Nullopt on a time-out or a closed connection.
  std::optional<HttpReply> readReply(bool headRequest = false);
  // Exactly n bytes, or nullopt.
  std::optional<std::string> readExactly(std::size_t n);
  // True when the peer closes the connection (or resets it) without sending
  // anything more within the time limit.
  bool closedByPeer();
  // Closes our sending direction (the peer reads end of stream).
  void shutdownWrite();

  // HTTP proxy CONNECT to `authority` ("host:port"); the status of the answer
  // (0 when there was none). After 200 the connection is the tunnel.
  int proxyConnect(const std::string& authority);
  // SOCKS5 no-authentication CONNECT. The address type follows `host`: an
  // IPv4 literal, an IPv6 literal or a domain name. Returns the reply code
  // (0 = succeeded) or -1 when the exchange broke off.
  int socksConnect(const std::string& host, int port);

 private:
  bool fill();
  std::optional<std::string> readLine();

  int fd_ = -1;
  std::chrono::milliseconds timeout_;
  std::string buffer_;
};

// One GET over a new connection to an HTTP proxy on 127.0.0.1:proxyPort with
// the absolute URL as request target ("Connection: close").
std::optional<HttpReply> proxyGet(int proxyPort, const std::string& url);

// GET /debug/vars from a metrics endpoint "host:port"; nullopt when it does
// not answer with a JSON object.
std::optional<nlohmann::json> readMetrics(const std::string& listen);

// Cumulative uplink/downlink of one outbound tag from a metrics document
// (0 for anything missing).
std::pair<std::uint64_t, std::uint64_t> outboundBytes(const nlohmann::json& metrics,
                                                      const std::string& tag);

// Whether something accepts TCP connections on 127.0.0.1:port.
bool portAccepts(int port);

}  // namespace kovra::test
