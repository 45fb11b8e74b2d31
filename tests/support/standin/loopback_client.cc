/*
 * Speaks just enough HTTP/1.1 and SOCKS5 over a TCP socket for tests to question local servers and
 * proxies. A LoopbackConnection holds the socket and buffer_: fill() appends what read() returns,
 * and readLine() and readExactly() cut from the front, so bytes that arrive early stay for the
 * next call. readReply() and the two proxy handshakes are built on these. A failed connect leaves
 * fd_ at -1, which makes sending and reading fail at once. The free functions at the end open one
 * connection per question.
 */
#include "standin/loopback_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <strings.h>

namespace kovra::test {

namespace {

// Splits at the last colon, so an IPv6 address keeps its own: "[::1]:8080" gives ::1 and 8080. A
// port that is missing or not a number reads as 0 and fails.
bool parseHostPort(const std::string& text, std::string& host, int& port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  port = std::atoi(text.c_str() + colon + 1);
  return port > 0;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::optional<std::string> HttpReply::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  return std::nullopt;
}

LoopbackConnection::LoopbackConnection(const std::string& host, int port,
                                       std::chrono::milliseconds timeout)
    : timeout_(timeout) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return;
  // Non-blocking just for connect(), so that poll() can bound the wait; blocking mode comes back
  // below, with socket time limits.
  int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd >= 0) {
    int rc = connect(fd, found->ai_addr, found->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      // POLLOUT also signals a refused connection; SO_ERROR tells the two apart.
      if (poll(&p, 1, static_cast<int>(timeout.count())) == 1 &&
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
        rc = 0;
    }
    if (rc == 0) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      // 1500 ms becomes 1 s and 500000 µs.
      timeval tv{static_cast<time_t>(timeout.count() / 1000),
                 static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      fd_ = fd;
    } else {
      close(fd);
    }
  }
  freeaddrinfo(found);
}

LoopbackConnection::~LoopbackConnection() {
  if (fd_ >= 0) close(fd_);
}

bool LoopbackConnection::send(const std::string& data) {
  if (fd_ < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test process.
    ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    done += n;
  }
  return true;
}

void LoopbackConnection::shutdownWrite() {
  if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

// False for end of stream, error and time-out alike. The limit holds for each read, not for a
// whole reply.
bool LoopbackConnection::fill() {
  if (fd_ < 0) return false;
  char chunk[16384];
  ssize_t n;
  do n = read(fd_, chunk, sizeof chunk);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  buffer_.append(chunk, n);
  return true;
}

std::optional<std::string> LoopbackConnection::readLine() {
  size_t end;
  while ((end = buffer_.find("\r\n")) == std::string::npos)
    if (!fill()) return std::nullopt;
  std::string line = buffer_.substr(0, end);
  buffer_.erase(0, end + 2);
  return line;
}

std::optional<std::string> LoopbackConnection::readExactly(std::size_t n) {
  while (buffer_.size() < n)
    if (!fill()) return std::nullopt;
  std::string out = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return out;
}

bool LoopbackConnection::closedByPeer() {
  if (!buffer_.empty() || fd_ < 0) return fd_ < 0;
  char c;
  ssize_t n;
  do n = read(fd_, &c, 1);
  while (n < 0 && errno == EINTR);
  if (n == 0) return true;
  if (n < 0) return errno == ECONNRESET;  // EAGAIN: time limit passed, still open
  // The probe byte belongs to the stream, so it goes back for the next read.
  buffer_.push_back(c);
  return false;
}

std::optional<HttpReply> LoopbackConnection::readReply(bool headRequest) {
  HttpReply reply;
  auto status = readLine();
  if (!status) return std::nullopt;
  reply.statusLine = *status;
  const size_t sp = status->find(' ');
  if (sp == std::string::npos) return std::nullopt;
  reply.status = std::atoi(status->c_str() + sp + 1);
  while (true) {
    auto line = readLine();
    if (!line) return std::nullopt;
    if (line->empty()) break;
    const size_t colon = line->find(':');
    if (colon == std::string::npos) continue;
    std::string value = line->substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    reply.headers.emplace_back(line->substr(0, colon), value);
  }
  // These answers end with their head; waiting for a body would run into the time limit.
  if (headRequest || reply.status == 204 || reply.status == 304 ||
      (reply.status >= 100 && reply.status < 200))
    return reply;
  if (lower(reply.header("Transfer-Encoding").value_or("")).find("chunked") != std::string::npos) {
    while (true) {
      auto sizeLine = readLine();
      if (!sizeLine) return std::nullopt;
      // The size is hexadecimal and stoul() stops at a chunk extension: "3e8;x" is 1000.
      const size_t size = std::stoul(*sizeLine, nullptr, 16);
      if (size == 0) {
        while (true) {
          auto trailer = readLine();
          if (!trailer) return std::nullopt;
          if (trailer->empty()) return reply;
        }
      }
      // The two extra bytes are the CRLF after the data, dropped by the substr() below.
      auto data = readExactly(size + 2);
      if (!data) return std::nullopt;
      reply.body += data->substr(0, size);
    }
  }
  if (auto length = reply.header("Content-Length")) {
    auto data = readExactly(std::stoul(*length));
    if (!data) return std::nullopt;
    reply.body = *data;
    return reply;
  }
  while (fill()) {
  }
  reply.body = std::move(buffer_);
  buffer_.clear();
  return reply;
}

int LoopbackConnection::proxyConnect(const std::string& authority) {
  if (!send("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n")) return 0;
  // Read as a reply without body, so that bytes after the head stay in buffer_ as the tunnel's
  // first data.
  auto reply = readReply(true);
  return reply ? reply->status : 0;
}

int LoopbackConnection::socksConnect(const std::string& host, int port) {
  // The explicit length keeps the final zero byte, which would otherwise end the string.
  if (!send(std::string("\x05\x01\x00", 3))) return -1;
  auto chosen = readExactly(2);
  if (!chosen || (*chosen)[0] != 5 || (*chosen)[1] != 0) return -1;
  std::string request("\x05\x01\x00", 3);
  unsigned char addr[16];
  if (inet_pton(AF_INET, host.c_str(), addr) == 1) {
    request += '\x01';
    request.append(reinterpret_cast<char*>(addr), 4);
  } else if (inet_pton(AF_INET6, host.c_str(), addr) == 1) {
    request += '\x04';
    request.append(reinterpret_cast<char*>(addr), 16);
  } else {
    request += '\x03';
    request += static_cast<char>(host.size());
    request += host;
  }
  // High byte first: 8080 goes out as 1f 90.
  request += static_cast<char>(port >> 8);
  request += static_cast<char>(port & 0xff);
  if (!send(request)) return -1;
  auto head = readExactly(4);
  if (!head) return -1;
  const int code = static_cast<unsigned char>((*head)[1]);
  // The bound address and its two port bytes are not used but have to be read, or they would turn
  // up as tunnel data: 6 bytes for IPv4, 11 for a 9-letter name.
  size_t rest = 2;
  switch ((*head)[3]) {
    case 1: rest += 4; break;
    case 4: rest += 16; break;
    case 3: {
      auto n = readExactly(1);
      if (!n) return -1;
      rest += static_cast<unsigned char>((*n)[0]);
      break;
    }
    default: return -1;
  }
  return readExactly(rest) ? code : -1;
}

// The URL has to carry a scheme, as the Host value is cut from after "://" up to the next slash,
// or to the end when there is none.
std::optional<HttpReply> proxyGet(int proxyPort, const std::string& url) {
  LoopbackConnection c("127.0.0.1", proxyPort);
  const size_t start = url.find("://");
  const size_t slash = url.find('/', start == std::string::npos ? 0 : start + 3);
  const std::string host = url.substr(start + 3, slash == std::string::npos ? std::string::npos
                                                                            : slash - start - 3);
  if (!c.send("GET " + url + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n"))
    return std::nullopt;
  return c.readReply();
}

std::optional<nlohmann::json> readMetrics(const std::string& listen) {
  std::string host;
  int port = 0;
  if (!parseHostPort(listen, host, port)) return std::nullopt;
  LoopbackConnection c(host, port);
  if (!c.send("GET /debug/vars HTTP/1.1\r\nHost: " + listen + "\r\nConnection: close\r\n\r\n"))
    return std::nullopt;
  auto reply = c.readReply();
  if (!reply || reply->status != 200) return std::nullopt;
  // With exceptions off, a parse error yields a discarded value, which is no object and so ends as
  // nullopt.
  auto doc = nlohmann::json::parse(reply->body, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  return doc;
}

std::pair<std::uint64_t, std::uint64_t> outboundBytes(const nlohmann::json& metrics,
                                                      const std::string& tag) {
  // Follows stats, outbound and the tag by pointer, copying nothing; a step that is missing gives
  // zeros.
  const nlohmann::json* at = &metrics;
  for (const std::string& key : {std::string("stats"), std::string("outbound"), tag}) {
    if (!at->is_object() || !at->contains(key)) return {0, 0};
    at = &at->at(key);
  }
  if (!at->is_object()) return {0, 0};
  return {at->value("uplink", std::uint64_t{0}), at->value("downlink", std::uint64_t{0})};
}

bool portAccepts(int port) {
  // The temporary closes its socket at once. The kernel completes the handshake for a listening
  // socket, so a server need not have called accept() yet.
  return LoopbackConnection("127.0.0.1", port, std::chrono::milliseconds(200)).ok();
}

}  // namespace kovra::test
