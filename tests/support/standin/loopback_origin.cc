/*
 * Runs a small HTTP server on a numeric address that gives prepared replies and logs what it was
 * asked. The constructor binds and starts acceptLoop(), which gives each connection a thread in
 * serve(); that thread answers requests in turn with the reply set for the path, or the default
 * one. mutex_ guards the replies, the request log, the list of open clients and stopping_. The
 * destructor wakes whatever is blocked, then joins the acceptor and the workers before it closes
 * the listening socket.
 */
#include "standin/loopback_origin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace kovra::test {

namespace {

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Looks for one item of a comma-separated header value: "Keep-Alive, Close" holds "close". Only
// the value is lowered, so token has to be given in lower case.
bool hasToken(const std::optional<std::string>& value, const std::string& token) {
  if (!value) return false;
  const std::string v = lower(*value);
  size_t start = 0;
  while (start <= v.size()) {
    size_t end = v.find(',', start);
    if (end == std::string::npos) end = v.size();
    if (trim(v.substr(start, end - start)) == token) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> LoopbackOrigin::Request::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  return std::nullopt;
}

LoopbackOrigin::LoopbackOrigin(std::string host, int port) : host_(std::move(host)) {
  defaultReply_.status = 404;
  defaultReply_.body = "not found\n";

  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host_.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
    throw std::runtime_error("bad origin address " + host_);
  listenFd_ = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (listenFd_ < 0 || bind(listenFd_, found->ai_addr, found->ai_addrlen) != 0 ||
      listen(listenFd_, 64) != 0) {
    // Taken before the cleanup calls, which may change errno.
    const std::string why = std::strerror(errno);
    freeaddrinfo(found);
    if (listenFd_ >= 0) close(listenFd_);
    throw std::runtime_error("origin cannot listen on " + host_ + ": " + why);
  }
  freeaddrinfo(found);
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  // With port 0 the kernel picks a free one, read back here for authority() and url().
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &len);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  if (pipe2(wakePipe_, O_CLOEXEC) != 0) {
    close(listenFd_);
    throw std::runtime_error("pipe2 failed");
  }
  // Started last: the loop uses the socket and the pipe, and a throw with the thread running would
  // end the process.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackOrigin::~LoopbackOrigin() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock that acceptLoop() takes to register a client: a connection is either in
    // clientFds_ and shut down here, or the acceptor sees stopping_ and closes it.
    stopping_ = true;
    // Wakes workers blocked in read() or write().
    for (int fd : clientFds_) shutdown(fd, SHUT_RDWR);
  }
  stopped_.notify_all();
  char c = 0;
  (void)!write(wakePipe_[1], &c, 1);
  // The acceptor goes first, as it is the one that adds to workers_. The descriptors are closed
  // after the joins, when no thread uses them.
  acceptor_.join();
  for (auto& w : workers_) w.join();
  close(listenFd_);
  close(wakePipe_[0]);
  close(wakePipe_[1]);
}

std::string LoopbackOrigin::authority() const {
  // An IPv6 address needs brackets to keep its colons apart from the port's: ::1 becomes
  // [::1]:8080.
  const bool v6 = host_.find(':') != std::string::npos;
  return (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

std::string LoopbackOrigin::url(const std::string& path) const {
  return "http://" + authority() + path;
}

// The key is a path without query, as serve() looks it up. A request already waiting out its delay
// keeps the reply it copied.
void LoopbackOrigin::setReply(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

void LoopbackOrigin::setDefaultReply(Reply reply) {
  std::lock_guard lock(mutex_);
  defaultReply_ = std::move(reply);
}

std::vector<LoopbackOrigin::Request> LoopbackOrigin::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LoopbackOrigin::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void LoopbackOrigin::acceptLoop() {
  pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
  while (true) {
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // The wake pipe comes before new connections, and its byte is never read, since one wake ends
    // the loop.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      close(fd);
      return;
    }
    connections_++;
    clientFds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

bool LoopbackOrigin::sendAll(int fd, const std::string& data) {
  // Counted before sending: the peer may read the bytes (and a test compare
  // the counters) before send() has even returned here.
  sent_ += data.size();
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      // Takes back what did not go out: of 1000 bytes with 400 sent, 600 are subtracted.
      sent_ -= data.size() - done;
      return false;
    }
    done += n;
  }
  return true;
}

bool LoopbackOrigin::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // The wait releases mutex_, so other connections and the test go on meanwhile; the destructor
  // cuts it short.
  if (delay.count() > 0) stopped_.wait_for(lock, delay, [this] { return stopping_; });
  return !stopping_;
}

void LoopbackOrigin::serve(int fd) {
  std::string buffer;
  char chunk[16384];
  auto fill = [&]() {
    ssize_t n;
    do n = read(fd, chunk, sizeof chunk);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    received_ += n;
    buffer.append(chunk, n);
    return true;
  };

  while (true) {
    size_t end;
    // Bytes beyond the current request stay in buffer for the next round of the loop.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) goto done;

    Request request;
    {
      const std::string head = buffer.substr(0, end);
      buffer.erase(0, end + 4);
      size_t lineEnd = head.find("\r\n");
      const std::string first = head.substr(0, lineEnd);
      // First and last space: "GET /a HTTP/1.1" gives three parts. With fewer than two spaces the
      // connection ends without an answer.
      const size_t s1 = first.find(' '), s2 = first.rfind(' ');
      if (s1 == std::string::npos || s2 == s1) goto done;
      request.method = first.substr(0, s1);
      request.target = first.substr(s1 + 1, s2 - s1 - 1);
      request.version = first.substr(s2 + 1);
      while (lineEnd != std::string::npos) {
        const size_t from = lineEnd + 2;
        lineEnd = head.find("\r\n", from);
        const std::string line = head.substr(from, lineEnd == std::string::npos ? std::string::npos
                                                                                 : lineEnd - from);
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
          request.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
      }
    }
    if (auto length = request.header("Content-Length")) {
      const size_t want = std::stoul(*length);
      while (buffer.size() < want)
        if (!fill()) goto done;
      request.body = buffer.substr(0, want);
      buffer.erase(0, want);
    }

    Reply reply;
    {
      std::lock_guard lock(mutex_);
      // "/a?x=1" is looked up as "/a", while the log keeps the full target.
      const std::string path = request.target.substr(0, request.target.find('?'));
      auto it = replies_.find(path);
      reply = it != replies_.end() ? it->second : defaultReply_;
      // Logged before the delay and the answer, so a client that has its reply finds the request
      // in requests().
      requests_.push_back(request);
    }
    if (!pause(reply.delay)) goto done;

    const bool head = request.method == "HEAD";
    const bool noBody = head || reply.status == 204 || reply.status == 304;
    // HTTP/1.1 keeps the connection unless told to close; other versions close it unless told to
    // keep it.
    bool keep = request.version == "HTTP/1.1" ? !hasToken(request.header("Connection"), "close")
                                              : hasToken(request.header("Connection"), "keep-alive");
    if (reply.framing == Framing::Close && !noBody) keep = false;

    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    if (reply.status != 204 && reply.status != 304) {
      out += "Content-Type: " + reply.contentType + "\r\n";
      if (reply.framing == Framing::Length)
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      else if (reply.framing == Framing::Chunked)
        out += "Transfer-Encoding: chunked\r\n";
    }
    for (const auto& [n, v] : reply.headers) out += n + ": " + v + "\r\n";
    out += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!noBody) {
      if (reply.framing == Framing::Chunked) {
        // 2500 bytes go out as chunks of 3e8, 3e8 and 1f4 (1000, 1000, 500); an empty body is just
        // the closing zero chunk.
        for (size_t at = 0; at < reply.body.size(); at += 1000) {
          const std::string piece = reply.body.substr(at, 1000);
          char size[16];
          snprintf(size, sizeof size, "%zx\r\n", piece.size());
          out += size + piece + "\r\n";
        }
        out += "0\r\n\r\n";
      } else {
        out += reply.body;
      }
    }
    if (!sendAll(fd, out) || !keep) break;
  }
done:
  {
    std::lock_guard lock(mutex_);
    // Off the list and closed under one lock: otherwise the destructor could call shutdown() on a
    // number that is closed or already reused.
    clientFds_.erase(std::remove(clientFds_.begin(), clientFds_.end(), fd), clientFds_.end());
    close(fd);
  }
}

}  // namespace kovra::test
