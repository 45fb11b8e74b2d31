#include "service/boot.h"

#include <glib.h>
#include <signal.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "platform/core_paths.h"
#include "platform/paths.h"
#include "platform/process_wide.h"
#include "platform/sockets.h"
#include "service/api.h"

namespace kovra {

namespace {

GioError socketError(const std::string& message) {
  return GioError(G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, message);
}

Boot*& instance() {
  static Boot* b = nullptr;
  return b;
}

}  // namespace

Boot& Boot::i() {
  if (!instance()) instance() = new Boot();
  return *instance();
}

void Boot::resetForTest() {
  Boot* old = instance();
  instance() = nullptr;
  if (!old) return;
  old->idleTimer_.stop();
  if (old->process_) old->process_.kill();
  // Work still suspended inside the old relay keeps using it; it is leaked
  // on purpose (tests only).
  if (old->scope_.running() == 0 && !old->lock_.locked()) delete old;
}

std::string Boot::configPath() { return privateTempDir() + "/" + kConfigName; }

std::string Boot::config(const Server& server) {
  auto main = mainOutbound(server.config);
  if (!main) throw std::runtime_error("server \"" + server.name + "\" has no usable outbound");

  nlohmann::ordered_json first = *main;
  if (!first.contains("tag") || !first["tag"].is_string()) first["tag"] = "proxy";
  const std::string tag = first["tag"].get<std::string>();

  nlohmann::ordered_json outbounds = nlohmann::ordered_json::array();
  outbounds.push_back(first);
  bool skipped = false;
  for (const auto& o : server.config["outbounds"]) {
    // The main outbound is the first entry equal to it; every other entry
    // follows in its order.
    if (!skipped && o == *main) {
      skipped = true;
      continue;
    }
    outbounds.push_back(o);
  }

  nlohmann::ordered_json c = nlohmann::ordered_json::object();
  c["log"] = {{"loglevel", "warning"}};
  c["inbounds"] = nlohmann::ordered_json::array(
      {{{"tag", "boot"}, {"listen", "127.0.0.1"}, {"port", kPort}, {"protocol", "http"}}});
  c["outbounds"] = std::move(outbounds);
  c["routing"] = {{"rules", nlohmann::ordered_json::array({{{"type", "field"},
                                                            {"inboundTag", {"boot"}},
                                                            {"outboundTag", tag}}})}};
  return c.dump();
}

std::vector<Server> Boot::candidates() const {
  std::vector<Server> list;
  for (auto& s : Api::cachedServersNow())
    if (!s.isAuto()) list.push_back(std::move(s));
  std::stable_partition(list.begin(), list.end(), [](const Server& s) { return s.isLive(); });
  const auto& preferred = runningFor_ ? runningFor_ : lastGood_;
  if (preferred) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const Server& s) { return s.name == *preferred; });
    if (it != list.end()) std::rotate(list.begin(), it, it + 1);
  }
  if (list.size() > kMaxCandidates) list.resize(kMaxCandidates);
  return list;
}

bool Boot::canRelay() const {
  if (failedAt_ && Clock::get().now() - *failedAt_ < kBackOff) return false;
  return !candidates().empty();
}

void Boot::armIdleStop() {
  idleTimer_.start(kIdleStop, [this] { scope_.spawn(stop(), "relay idle stop"); });
}

Task<HttpResponse> Boot::send(Operation op, Cancel cancel, std::shared_ptr<const bool> sent) {
  // The back-off is checked before queueing: a call that waited behind a
  // failed one still tries its own candidates.
  const Ms now = Clock::get().now();
  if (failedAt_ && now - *failedAt_ < kBackOff)
    throw socketError("сайт недоступен ни напрямую, ни через серверы");

  AsyncLock::Guard guard = co_await lock_.lock(cancel);
  std::exception_ptr last =
      std::make_exception_ptr(socketError("нет сохранённых серверов"));
  for (const Server& server : candidates()) {
    std::exception_ptr failure;
    try {
      if (runningFor_ != server.name) {
        auto starting = start(server, cancel);
        co_await starting;
      }
      auto trying = withTimeout(kTryLimit, cancel, op, "relay through " + server.name + " timed out");
      HttpResponse r = co_await trying;
      lastGood_ = server.name;
      armIdleStop();
      co_return r;
    } catch (const Cancelled&) {
      failure = std::current_exception();
    } catch (...) {
      failure = std::current_exception();
    }
    g_debug("relay through \"%s\" failed: %s", server.name.c_str(), describe(failure).c_str());
    if (sent && *sent && !cancel.cancelled()) {
      // The request went out through this server: the route works, and the
      // request must not go out a second time through another one.
      lastGood_ = server.name;
      armIdleStop();
      std::rethrow_exception(failure);
    }
    co_await stop();
    if (cancel.cancelled()) std::rethrow_exception(failure);
    last = failure;
  }
  failedAt_ = Clock::get().now();
  std::rethrow_exception(last);
}

Task<void> Boot::start(const Server& server, Cancel cancel) {
  co_await stop();
  const std::string text = config(server);
  const std::string path = configPath();
  writeFileAtomic(path, text, 0600);
  Process::Options options;
  options.cwd = CorePaths::coreDir();
  options.env["XRAY_LOCATION_ASSET"] = CorePaths::coreDir();
  process_ = Process::start({CorePaths::xrayExe(), "run", "-c", path}, std::move(options));
  co_await waitPort(cancel);
  runningFor_ = server.name;
}

Task<void> Boot::stop() {
  idleTimer_.stop();
  if (!runningFor_ && !process_) co_return;
  runningFor_.reset();
  Process p = std::move(process_);
  process_ = Process();
  if (!p) co_return;
  p.kill();
  // Give the kernel a moment to take the port away from the dying core, so
  // the next start does not find the old listener still there.
  Cancel own;
  try {
    auto waiting = withTimeout(Ms(2000), own, [&p](Cancel c) { return p.wait(c); },
                               std::string("relay core did not end"));
    co_await waiting;
  } catch (const std::exception& e) {
    g_debug("relay core did not end at once: %s", e.what());
  }
}

Task<void> Boot::waitPort(Cancel cancel) {
  // A core that already ended will never open the port. Tried every few
  // milliseconds, as the prober does, for about 5 s: the relay is up the
  // moment its core listens.
  constexpr Ms kPoll{5};
  constexpr int kTries = 1000;
  std::function<bool()> coreRunning = [this] { return process_ && process_.running(); };
  auto waiting = Sockets::waitForPort(kPort, kTries, kPoll, std::move(coreRunning), std::move(cancel));
  if (!co_await waiting) throw socketError("ядро не запустилось");
}

namespace {
[[maybe_unused]] const bool registered =
    ProcessWide::add(ProcessWide::Layer::Service, "Boot", &Boot::resetForTest);
}  // namespace

}  // namespace kovra
