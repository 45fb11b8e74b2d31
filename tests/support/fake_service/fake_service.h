// The fake service: the service's web API on loopback addresses, over HTTP or
// HTTPS, on libsoup's server and the GLib main loop of the process that owns
// it.
//
// Tests script replies per method and path (setReply / setHandler) and look
// at what arrived (requests()). With a Standalone attached, every path that
// is not scripted is answered from plausible account data — the demo and
// the desktop tests run it that way through the kovra-fake-service program.
//
// All addresses share one port, as the program's API hosts share the API
// port. An address can be taken down (its port closed: an unreachable host)
// and brought up again, and connections opened by the very process that owns
// the service can be refused (a host blocked on the user's network but still
// reachable through a VPN server, which is another process).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kovra::test {

class Standalone;
struct StandaloneOptions;

struct FakeRequest {
  std::string method;
  std::string path;   // decoded path, without the query
  std::string query;  // raw query text ("" when none)
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string localAddress;  // the address the client connected to
  std::optional<std::string> header(const std::string& name) const;
  // A decoded query parameter, or none.
  std::optional<std::string> param(const std::string& name) const;
};

struct FakeReply {
  FakeReply(int status = 200, std::string body = "", std::string contentType = "application/json")
      : status(status), body(std::move(body)), contentType(std::move(contentType)) {}

  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Never answer (the client's time limit has to end the wait).
  bool hang = false;
  // Answer only after this long (real time).
  std::chrono::milliseconds delay{0};
  // Send the body without a Content-Length (chunked): the client learns its
  // size only at its end.
  bool noLength = false;
  // Send this many bytes of the body, then wait until releaseStalled()
  // sends the rest.
  std::optional<std::size_t> stallAfter;
  // Send this many bytes of the body, then drop the connection (the full
  // length is still announced unless noLength).
  std::optional<std::size_t> cutAfter;

  static FakeReply json(int status, std::string body) { return FakeReply(status, std::move(body)); }
  static FakeReply text(int status, std::string body) {
    return FakeReply(status, std::move(body), "text/plain; charset=utf-8");
  }
  static FakeReply hanging() {
    FakeReply r;
    r.hang = true;
    return r;
  }
};

class FakeService {
 public:
  struct Options {
    std::vector<std::string> addresses{"127.0.0.1"};
    int port = 0;  // 0: the system picks a free port (the same on every address)
    // Serve HTTPS with this certificate and key (PEM files); none: plain HTTP.
    std::optional<std::pair<std::string, std::string>> tls;
    // Answer unscripted paths from plausible demo data.
    bool standalone = false;
  };

  explicit FakeService(Options options);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int port() const { return port_; }
  bool tls() const { return bool(options_.tls); }
  const std::vector<std::string>& addresses() const { return options_.addresses; }
  // scheme://address:port + path (the first address unless given).
  std::string url(const std::string& path = "/", const std::string& address = "") const;

  // Scripted replies; `method` "" matches any method. A handler sees the
  // request; a later script for the same method and path replaces the
  // earlier one.
  void setReply(const std::string& method, const std::string& path, FakeReply reply);
  void setHandler(const std::string& method, const std::string& path,
                  std::function<FakeReply(const FakeRequest&)> handler);
  void clearScripts();

  // Sends the rest of every body held back by FakeReply::stallAfter.
  void releaseStalled();
  // Bodies held back now.
  std::size_t stalled() const;

  std::vector<FakeRequest> requests() const { return requests_; }
  std::size_t count(const std::string& path) const;
  void clearRequests() { requests_.clear(); }

  // Closes (false) or reopens (true) the port on one address.
  void setAddressUp(const std::string& address, bool up);
  // Refuses connections that come from this process itself.
  void setRefuseOwnProcess(bool refuse) { refuseOwn_ = refuse; }
  // Accepts connections that come from this process itself and never says a
  // word on them (a host that swallows packets: the TLS handshake never
  // ends). Counted as accepted.
  void setSilentToOwnProcess(bool silent) { silentOwn_ = silent; }
  // Connections accepted / refused so far.
  std::size_t accepted() const { return accepted_; }
  std::size_t refused() const { return refused_; }

  // Called after every answered request (method, path, status) — never
  // with headers or bodies, which carry session tokens.
  void setLog(std::function<void(const std::string& method, const std::string& path, int status)> log) {
    log_ = std::move(log);
  }

  Standalone* standalone() { return standalone_.get(); }
  // Answers unscripted paths from demo data from now on.
  Standalone& enableStandalone(StandaloneOptions options);

  struct Impl;

 private:
  void listen(const std::string& address);
  Options options_;
  int port_ = 0;
  bool refuseOwn_ = false;
  bool silentOwn_ = false;
  std::size_t accepted_ = 0, refused_ = 0;
  std::vector<FakeRequest> requests_;
  std::function<void(const std::string&, const std::string&, int)> log_;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<Standalone> standalone_;
};

// True when a TCP socket of this process has the local endpoint
// address:port — used to tell the process's own connections apart from those
// of other programs (a core acting as the VPN server).
bool socketOfThisProcess(const std::string& address, int port);

}  // namespace kovra::test
