// A small HTTP/1.1 origin server on a loopback address for tests: answers
// each path with a configured reply and counts what crosses the wire. It runs
// on its own threads, so tests may talk to it with blocking calls as well as
// from the GLib main loop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kovra::test {

class LoopbackOrigin {
 public:
  enum class Framing {
    Length,   // Content-Length, connection kept open
    Chunked,  // Transfer-Encoding: chunked, connection kept open
    Close,    // no length; the connection is closed after the body
  };

  struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "text/plain";
    std::chrono::milliseconds delay{0};  // before the reply is sent
    Framing framing = Framing::Length;
    std::vector<std::pair<std::string, std::string>> headers;
  };

  struct Request {
    std::string method, target, version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Value of the first header with this name (any case), if present.
    std::optional<std::string> header(const std::string& name) const;
  };

  // Listens on `host` ("127.0.0.1", "::1", ...) at an ephemeral port, or at
  // `port` when given. Throws std::runtime_error when it cannot listen.
  explicit LoopbackOrigin(std::string host = "127.0.0.1", int port = 0);
  ~LoopbackOrigin();
  LoopbackOrigin(const LoopbackOrigin&) = delete;
  LoopbackOrigin& operator=(const LoopbackOrigin&) = delete;

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path (IPv6 hosts in brackets).
  std::string url(const std::string& path = "/") const;
  // "127.0.0.1:PORT" (IPv6 hosts in brackets).
  std::string authority() const;

  // Reply for requests whose path (without query) is exactly `path`.
  void setReply(const std::string& path, Reply reply);
  // Reply for every other path; initially 404 "not found\n".
  void setDefaultReply(Reply reply);

  std::vector<Request> requests() const;
  std::size_t requestCount() const;
  std::size_t connectionCount() const { return connections_; }
  // Every byte read from and written to client sockets, heads included.
  std::uint64_t bytesReceived() const { return received_; }
  std::uint64_t bytesSent() const { return sent_; }

 private:
  void acceptLoop();
  void serve(int fd);
  bool sendAll(int fd, const std::string& data);
  bool pause(std::chrono::milliseconds delay);

  std::string host_;
  int port_ = 0;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};

  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::map<std::string, Reply> replies_;
  Reply defaultReply_;
  std::vector<Request> requests_;
  std::vector<int> clientFds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;

  std::atomic<std::size_t> connections_{0};
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::uint64_t> sent_{0};
};

}  // namespace kovra::test
