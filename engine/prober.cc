#include "engine/prober.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "async/errors.h"
#include "async/join.h"
#include "async/loop.h"
#include "async/scope.h"
#include "async/timing.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "platform/sockets.h"

namespace kovra {

namespace {

using Json = nlohmann::ordered_json;

const std::set<std::string> kProxyProtocols{"vless", "vmess", "trojan", "hysteria", "shadowsocks"};

std::string protocolOf(const Json& outbound) {
  auto it = outbound.find("protocol");
  return it != outbound.end() && it->is_string() ? it->get<std::string>() : "";
}

// Takes member `name` of `parent` as an object (a new one when absent).
Json takeObject(const Json& parent, const char* name) {
  auto it = parent.find(name);
  if (it == parent.end() || it->is_null()) return Json::object();
  if (!it->is_object()) throw std::runtime_error(std::string(name) + " is not an object: " + it->dump());
  return *it;
}

// The status of a response head: its second space-separated field, or 0.
int statusOf(const std::string& head) {
  auto line = head.substr(0, head.find("\r\n"));
  auto a = line.find(' ');
  if (a == std::string::npos) return 0;
  auto b = line.find(' ', a + 1);
  std::string field = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
  int status = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), status);
  if (ec != std::errc() || end != field.data() + field.size()) return 0;
  return status;
}

// Reads one response head, waiting at most 4 s for it.
Task<int> readHead(StreamReader& reader, Cancel cancel) {
  std::string head = co_await withTimeout(Ms(4000), cancel, [&](Cancel c) {
    return reader.readUntil("\r\n\r\n", c);
  }, "no response head from the probe core");
  co_return statusOf(head);
}

// One timed HEAD inside the open tunnel; throws unless the answer is 204/200.
Task<int> exchange(GIOStream* stream, StreamReader& reader, std::string host, Cancel cancel) {
  Ms start = Clock::get().now();
  co_await Sockets::writeAll(stream,
                             "HEAD /generate_204 HTTP/1.1\r\nHost: " + host +
                                 "\r\nConnection: keep-alive\r\n\r\n",
                             cancel);
  int status = co_await readHead(reader, cancel);
  if (status != 204 && status != 200) throw std::runtime_error("status " + std::to_string(status));
  co_return static_cast<int>((Clock::get().now() - start).count());
}

// Ends the probe cores of a call and removes its files a second later. Runs
// detached with a token of its own: the clean-up must happen even when the
// caller gave up.
int cleanUps = 0;

Task<void> cleanUp(std::vector<Process> cores, std::vector<std::string> files) {
  cleanUps++;
  for (auto& p : cores)
    if (p.running()) p.terminate();
  Cancel never;
  co_await sleep(Ms(1000), never);
  for (const auto& f : files) ::unlink(f.c_str());
  // A core that shrugged off SIGTERM for a second would otherwise linger
  // until the next connect's pre-flight.
  for (auto& p : cores)
    if (p.running()) p.kill();
  cleanUps--;
}

// Probe files live for a few seconds and are written anew by every call, so
// they skip the flushes that a lasting file gets (two fsyncs each were most
// of a wave's start). They hold the server's credentials: the mode is 0600
// before the first byte, also when a leftover of an interrupted run is
// overwritten, and a link in their place is refused.
void writeProbeFile(const std::string& path, const std::string& text) {
  Fd fd = openNoFollow(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (::fchmod(fd.get(), 0600) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot set the mode of " + path);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "cannot write " + path);
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd.release()) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot write " + path);
}

// Ends a call's cores and returns once they are gone; one that shrugs off
// SIGTERM for a second is killed.
Task<void> endCores(std::vector<Process>& cores) {
  for (auto& p : cores)
    if (p.running()) p.terminate();
  Cancel never;
  for (auto& p : cores) {
    if (!p.running()) continue;
    try {
      co_await withTimeout(Ms(1000), never, [&p](Cancel c) { return p.wait(std::move(c)); });
    } catch (const TimedOut&) {
      p.kill();
    }
  }
}

Task<std::optional<std::string>> chooseInterface(const Prober::Env& env) {
  if (!env.tunnelUp || !env.tunnelUp()) co_return std::nullopt;
  if (env.physIf) {
    if (auto known = env.physIf()) co_return known;
  }
  if (!env.detectPhysIf) co_return std::nullopt;
  auto found = co_await env.detectPhysIf();
  if (found && env.setPhysIf) env.setPhysIf(*found);
  co_return found;
}

}  // namespace

Prober::Prober(Env env) : env_(std::move(env)) {}

void Prober::SlotWait::await_suspend(std::coroutine_handle<> h) {
  handle_ = h;
  prober_.waiting_.push_back(this);
  onCancel_ = OnCancel(cancel_, &SlotWait::onCancel, this);
}

void Prober::SlotWait::wake() {
  if (woken_) return;
  woken_ = true;
  prober_.waiting_.remove(this);
  // Not from inside the call that is giving its cores back.
  resumeLater(handle_);
}

void Prober::SlotWait::onCancel(void* self) { static_cast<SlotWait*>(self)->wake(); }

void Prober::SlotWait::await_resume() {
  onCancel_.reset();
  cancel_.throwIfCancelled();
}

void Prober::release(int n) {
  busy_ -= n;
  // Every waiting call looks again, in the order they came; the first that
  // fits takes the room, the others wait for the next release.
  auto waiting = waiting_;
  for (SlotWait* w : waiting) w->wake();
}

int Prober::pendingCleanUps() { return cleanUps; }

Json Prober::pingConfig(const std::string& config, int port, const std::optional<std::string>& iface) {
  Json server = Json::parse(config);
  if (!server.is_object()) throw std::runtime_error("server configuration is not a JSON object");
  Json outbounds = Json::array();
  if (auto it = server.find("outbounds"); it != server.end() && !it->is_null()) {
    if (!it->is_array()) throw std::runtime_error("outbounds is not a list: " + it->dump());
    outbounds = *it;
  }
  for (const auto& o : outbounds)
    if (!o.is_object()) throw std::runtime_error("an outbound is not an object: " + o.dump());
  if (outbounds.empty()) throw std::runtime_error("the server configuration has no outbounds");

  std::size_t main = 0;
  for (std::size_t i = 0; i < outbounds.size(); ++i) {
    if (kProxyProtocols.count(protocolOf(outbounds[i]))) {
      main = i;
      break;
    }
  }
  std::string tag = "proxy";
  if (auto it = outbounds[main].find("tag"); it != outbounds[main].end() && !it->is_null())
    tag = it->is_string() ? it->get<std::string>() : it->dump();
  outbounds[main]["tag"] = tag;

  if (iface) {
    for (auto& o : outbounds) {
      auto protocol = protocolOf(o);
      if (!kProxyProtocols.count(protocol) && protocol != "freedom") continue;
      Json stream = takeObject(o, "streamSettings");
      Json sockopt = takeObject(stream, "sockopt");
      sockopt["interface"] = *iface;
      stream["sockopt"] = std::move(sockopt);
      o["streamSettings"] = std::move(stream);
    }
  }

  Json ordered = Json::array();
  ordered.push_back(outbounds[main]);
  for (std::size_t i = 0; i < outbounds.size(); ++i)
    if (i != main) ordered.push_back(outbounds[i]);

  Json inbound;
  inbound["tag"] = "ping";
  inbound["listen"] = "127.0.0.1";
  inbound["port"] = port;
  inbound["protocol"] = "http";
  Json rule;
  rule["type"] = "field";
  rule["inboundTag"] = Json::array({"ping"});
  rule["outboundTag"] = tag;

  Json probe;
  probe["log"] = Json{{"loglevel", "none"}};
  probe["inbounds"] = Json::array({inbound});
  probe["outbounds"] = std::move(ordered);
  probe["routing"] = Json{{"rules", Json::array({rule})}};
  return probe;
}

Task<int> Prober::freePort() { co_return Sockets::freePort(); }

Task<void> Prober::waitPort(int port, Cancel cancel) {
  std::function<bool()> always = [] { return true; };
  auto waiting = waitPort(port, std::move(always), std::move(cancel));
  co_await waiting;
}

Task<void> Prober::waitPort(int port, std::function<bool()> coreAlive, Cancel cancel) {
  // A core that never opens its port is measured as failed anyway.
  auto waiting = Sockets::waitForPort(port, kPortTries, kPortPoll, std::move(coreAlive), std::move(cancel));
  co_await waiting;
}

Task<int> Prober::measure(int port, Cancel cancel) {
  const Settings& settings = Settings::get();
  const std::string host = settings.latencyProbeHost;
  const std::string target = host + ":" + std::to_string(settings.latencyProbePort);

  GObj<GSocketConnection> conn;
  try {
    conn = co_await Sockets::connect("127.0.0.1", port, Ms(4000), cancel);
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    g_debug("probe port %d: %s", port, e.what());
    co_return kNoAnswer;
  }
  GIOStream* stream = G_IO_STREAM(conn.get());
  StreamReader reader(stream);

  std::optional<int> best;
  std::exception_ptr cancelled;
  try {
    co_await Sockets::writeAll(stream, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n",
                               cancel);
    int status = co_await readHead(reader, cancel);
    if (status != 200) throw std::runtime_error("CONNECT answered " + std::to_string(status));
    int warmUp = co_await exchange(stream, reader, host, cancel);
    try {
      for (int i = 0; i < 2; ++i) {
        int ms = co_await exchange(stream, reader, host, cancel);
        best = best ? std::min(*best, ms) : ms;
      }
    } catch (const Cancelled&) {
      throw;
    } catch (const std::exception& e) {
      g_debug("probe port %d: %s", port, e.what());
    }
    if (!best) best = warmUp;
  } catch (const Cancelled&) {
    cancelled = std::current_exception();
  } catch (const std::exception& e) {
    g_debug("probe port %d: %s", port, e.what());
    best.reset();
  }
  Sockets::close(stream);
  if (cancelled) std::rethrow_exception(cancelled);
  co_return best.value_or(kNoAnswer);
}

Task<std::vector<int>> Prober::ping(std::vector<std::string> configs, Cancel cancel) {
  const int n = static_cast<int>(configs.size());
  while (busy_ > 0 && busy_ + n > kMaxCores) co_await SlotWait(*this, cancel);
  busy_ += n;

  std::vector<Process> cores;
  std::vector<std::string> files;
  std::vector<int> results;
  std::exception_ptr failure;
  try {
    const std::string dir = env_.dataDir() + "/ping";
    ensureDir(dir);
    const std::string coreDir = env_.coreDir();
    const std::string exe = env_.xrayExe();
    auto iface = co_await chooseInterface(env_);

    // Every configuration is built before anything is written or started: a
    // server that cannot be probed fails the call without a core to end.
    std::vector<int> ports;
    std::vector<std::string> texts;
    for (const auto& config : configs) {
      // The system may hand out a port again once its socket is closed; two
      // cores of one wave must not share one (nor its file).
      int port = Sockets::freePort();
      while (std::find(ports.begin(), ports.end(), port) != ports.end()) port = Sockets::freePort();
      texts.push_back(pingConfig(config, port, iface).dump());
      ports.push_back(port);
    }
    for (std::size_t i = 0; i < ports.size(); ++i) {
      std::string file = dir + "/p" + std::to_string(ports[i]) + ".json";
      files.push_back(file);
      writeProbeFile(file, texts[i]);
    }
    // The whole wave starts together: its cores come up side by side.
    for (const auto& file : files) {
      Process::Options options;
      options.cwd = coreDir;
      options.env["XRAY_LOCATION_ASSET"] = coreDir;
      cores.push_back(Process::start({exe, "run", "-c", file}, std::move(options)));
    }

    CancelSource waitGroup(cancel);
    std::vector<Task<void>> waits;
    for (std::size_t i = 0; i < ports.size(); ++i) {
      const Process* core = &cores[i];
      waits.push_back(waitPort(ports[i], [core] { return core->running(); }, waitGroup.token()));
    }
    co_await whenAll(std::move(waits), waitGroup);

    CancelSource probeGroup(cancel);
    std::vector<Task<int>> probes;
    for (int port : ports) probes.push_back(measure(port, probeGroup.token()));
    results = co_await whenAll(std::move(probes), probeGroup);
  } catch (...) {
    failure = std::current_exception();
  }

  // A slot is free again only once its core has gone: cores told to end but
  // still running count, so never more than six run at once.
  co_await endCores(cores);
  release(n);
  detach(cleanUp(std::move(cores), std::move(files)), "probe clean-up");
  if (failure) std::rethrow_exception(failure);
  co_return results;
}

}  // namespace kovra
