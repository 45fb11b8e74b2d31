#include "engine/desktop_vpn.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <coroutine>
#include <csignal>
#include <cstdio>
#include <deque>
#include <memory>
#include <system_error>

#include "async/clock.h"
#include "async/errors.h"
#include "async/loop.h"
#include "async/scope.h"
#include "async/timing.h"
#include "engine/core_config.h"
#include "engine/core_errors.h"
#include "engine/prober.h"
#include "engine/sys_proxy.h"
#include "engine/traffic.h"
#include "platform/core_paths.h"
#include "platform/device.h"
#include "platform/http_client.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_wide.h"
#include "platform/settings.h"

namespace kovra {

// One started core with everything that belongs to that start alone: its
// "started" signal and its core.log writer. Callbacks of the child point
// here; they stop when the Process member is destroyed with it.
struct DesktopVpn::Run {
  Process proc;
  std::optional<bool> started;  // the one-shot "started" signal
  std::coroutine_handle<> waiter;
  FILE* sink = nullptr;
  // Set when stop() took this core away: its start then ends quietly.
  bool takenOver = false;

  ~Run() { closeSink(); }
  void closeSink() {
    if (sink) std::fclose(std::exchange(sink, nullptr));
  }
  void complete(bool v) {
    if (started) return;
    started = v;
    // Never resume the start from inside the child's own callback.
    if (waiter) resumeLater(std::exchange(waiter, {}));
  }
  void write(const std::string& text) {
    if (!sink) return;
    std::fputs(text.c_str(), sink);
    std::fputc('\n', sink);
    std::fflush(sink);
  }
};

namespace {

constexpr std::size_t kLogLines = 201;
constexpr Ms kStartLimit{20000};
constexpr Ms kKillGrace{5000};
constexpr Ms kRetryPause{2000};
constexpr Ms kPreflightPause{300};

bool contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string firstChars(const std::string& s, long n) {
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr))
    return s.substr(0, static_cast<std::size_t>(n));
  if (g_utf8_strlen(s.c_str(), static_cast<gssize>(s.size())) <= n) return s;
  const char* end = g_utf8_offset_to_pointer(s.c_str(), n);
  return std::string(s.c_str(), end);
}

// The interfaces of the IPv4 default routes, as the kernel has them now.
std::vector<std::string> defaultRouteDevices() {
  auto table = readTextFile("/proc/net/route");
  return table ? CoreConfig::defaultRouteDevices(*table) : std::vector<std::string>{};
}

// Drops a reference from a fresh main-loop iteration: the exit callback
// must not destroy the Process that is calling it.
void releaseLater(std::shared_ptr<DesktopVpn::Run> run) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; },
      new std::shared_ptr<DesktopVpn::Run>(std::move(run)),
      [](gpointer p) { delete static_cast<std::shared_ptr<DesktopVpn::Run>*>(p); });
}

// Waits for the "started" signal, at most `limit`; no signal counts as false.
struct StartedAwaiter {
  std::shared_ptr<DesktopVpn::Run> run;
  Ms limit;
  std::uint64_t clock = 0;
  Clock::TimerId timer = 0;

  bool await_ready() const { return run->started.has_value(); }
  void await_suspend(std::coroutine_handle<> h) {
    run->waiter = h;
    clock = Clock::get().serial();
    std::weak_ptr<DesktopVpn::Run> weak = run;
    timer = Clock::get().schedule(limit, [weak] {
      if (auto r = weak.lock()) r->complete(false);
    });
  }
  bool await_resume() {
    Clock::cancelOn(clock, timer);
    return *run->started;
  }
};

Task<int> waitExit(Process& p, Cancel c) { co_return co_await p.wait(c); }

}  // namespace

// ---------------------------------------------------------------- the one engine

DesktopVpn::DesktopVpn()
    : resolverFiles_(CoreConfig::defaultResolverFiles()),
      prober_(Prober::Env{
          [] { return dataDir(); },
          [] { return coreDir(); },
          [] { return xrayExe(); },
          [this] { return coreRunning() && !proxyMode(); },
          [this] { return physIf_; },
          [this](const std::string& name) { physIf_ = name; },
          [this] { return detectPhysIf(); },
      }),
      traffic_(Traffic::Env{[this] { return status_.connected(); }}) {}

DesktopVpn& DesktopVpn::i() {
  static DesktopVpn* e = new DesktopVpn;  // lives as long as the process
  return *e;
}

Vpn& Vpn::i() { return DesktopVpn::i(); }

void DesktopVpn::resetForTest() { i().reset(); }

void DesktopVpn::reset() {
  process_.reset();
  latest_ = nullptr;
  status_ = VpnStatus{};
  ifName_ = "KOVRA";
  physIf_.reset();
  modeCache_.reset();
  log_.clear();
  states_.reset();
  resolverFiles_ = CoreConfig::defaultResolverFiles();
  stepHook_ = nullptr;
  traffic_.resetBaseline();
}

void DesktopVpn::setResolverFilesForTest(std::vector<std::string> files) {
  resolverFiles_ = std::move(files);
}

void DesktopVpn::setStepHookForTest(std::function<void(const std::string&)> hook) {
  stepHook_ = std::move(hook);
}

// ---------------------------------------------------------------- configuration

nlohmann::ordered_json DesktopVpn::coreConfig(const std::string& config, bool proxy) {
  CoreConfig::Inputs in;
  in.ifName = ifName_;
  in.debug = debug();
  if (proxy) in.directApps = directApps();
  if (!proxy) in.dnsRoutes = systemDnsRoutes();
  auto cfg = CoreConfig::build(config, proxy, in);
  // A new connection's totals count from its own first sample.
  traffic_.resetBaseline();
  return cfg;
}

Task<void> DesktopVpn::pinServerAddresses(nlohmann::ordered_json& config) {
  co_await pinServerAddresses(config, token_);
}

Task<void> DesktopVpn::pinServerAddresses(nlohmann::ordered_json& config, Cancel cancel) {
  co_await CoreConfig::pinServerAddresses(config, CoreConfig::systemLookup(), cancel);
}

std::vector<std::string> DesktopVpn::systemDnsRoutes() const {
  return CoreConfig::systemDnsRoutes(resolverFiles_);
}

Task<std::optional<std::string>> DesktopVpn::detectPhysIf() { return detectPhysIf(token_); }

Task<std::optional<std::string>> DesktopVpn::detectPhysIf(Cancel) {
  co_return CoreConfig::physIfFromRoutes(defaultRouteDevices(), ifName_);
}

nlohmann::ordered_json DesktopVpn::pingConfig(const std::string& config, int port,
                                              const std::optional<std::string>& iface) {
  return Prober::pingConfig(config, port, iface);
}

// ---------------------------------------------------------------- state

Broadcast<VpnStatus>& DesktopVpn::states() {
  if (!states_) states_ = std::make_unique<Broadcast<VpnStatus>>();
  return *states_;
}

void DesktopVpn::set(VpnState state, const std::string& error) {
  status_.state = state;
  status_.error = error;
  if (state == VpnState::Connected) {
    if (status_.since == 0) status_.since = Clock::get().epochMs();
  } else {
    status_.since = 0;
  }
  states().add(status_);
}

std::string DesktopVpn::lastError(std::optional<int> code) const {
  for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
    if (contains(*it, "Failed") || contains(*it, "error") || contains(*it, "panic"))
      return firstChars(*it, 300);
  }
  if (!code) return "ядро не запустилось";
  return "ядро остановилось (код " + std::to_string(*code) + ")";
}

void DesktopVpn::onLine(Run& r, const std::string& line) {
  if (&r == latest_) {
    if (log_.size() >= kLogLines) log_.pop_front();
    log_.push_back(line);
  }
  r.write(line);
  if (!r.started && contains(line, "Xray") && contains(line, " started")) r.complete(true);
}

void DesktopVpn::onExit(Run& r, int code) {
  r.complete(false);
  r.closeSink();
  if (process_.get() != &r) return;  // stopped or replaced: not ours to report
  releaseLater(std::exchange(process_, nullptr));
  detach(SysProxy::i().disable(), "restoring the desktop proxy");
  if (status_.state != VpnState::Stopped) set(VpnState::Error, CoreErrors::explain(lastError(code), xrayExe()));
}

// ---------------------------------------------------------------- start / stop

Task<std::optional<std::string>> DesktopVpn::preflight(bool proxy) { return preflight(proxy, token_); }

Task<std::optional<std::string>> DesktopVpn::preflight(bool proxy, Cancel cancel) {
  // Leftovers of a crashed run, and probe or relay cores of this one: all
  // started from our core executable, and the TUN name must be free.
  const bool ended = Process::signalMatching(coreDir() + "/xray run", SIGTERM) > 0;
  if (!proxy) {
    if (auto d = CoreConfig::foreignVpnFromRoutes(defaultRouteDevices(), ifName_)) co_return d;
  }
  // Ended cores need a moment to let go of their ports and the TUN name.
  if (ended) co_await sleep(kPreflightPause, cancel);
  co_return std::nullopt;
}

Task<bool> DesktopVpn::online() { return online(token_); }

Task<bool> DesktopVpn::online(Cancel cancel) {
  const auto urls = Settings::get().probeUrls;
  const bool proxy = proxyMode();
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0 && !process_) co_return false;
    HttpClientOptions o;
    o.connectTimeout = Ms(4000);
    o.headTimeout = Ms(4000);
    if (proxy) o.proxy = localProxy(CoreConfig::kCheckPort);
    HttpClient client(o);
    const std::size_t pick = attempt == 1 ? 1 : 0;
    const std::string url = urls.empty() ? "" : urls[std::min(pick, urls.size() - 1)];
    std::string failure;
    try {
      auto resp = co_await client.get(url, cancel);
      co_await resp.drain(cancel);
      if (resp.status == 204 || resp.status == 200) {
        client.close();
        co_return true;
      }
      failure = url + " answered " + std::to_string(resp.status);
    } catch (const Cancelled&) {
      client.close();
      co_return false;
    } catch (const std::exception& ex) {
      failure = ex.what();
    }
    if (process_) process_->write("online check: " + failure);
    client.close();
  }
  co_return false;
}

Task<bool> DesktopVpn::start(std::string config, std::string name, std::vector<std::string>) {
  co_return co_await start(std::move(config), std::move(name), true);
}

Task<bool> DesktopVpn::start(std::string config, std::string name, bool retry) {
  // From here on any older start gives up at its next step, and its waits
  // end at once.
  const std::uint64_t mine = ++epoch_;
  startCancel_.cancel();
  startCancel_ = CancelSource();
  const Cancel cancel = startCancel_.token();
  co_await halt(true, mine);
  if (epoch_ != mine) co_return false;
  status_.server = name;
  set(VpnState::Connecting);

  std::string failure;
  try {
    // A package built without a core, or a core put in place by hand without
    // its execute bit: say so and where it belongs, not the spawn error.
    const std::string exe = xrayExe();
    if (!g_file_test(exe.c_str(), G_FILE_TEST_EXISTS)) {
      set(VpnState::Error, "Не найдено ядро xray: положите его в " + coreDir());
      co_return false;
    }
    if (!g_file_test(exe.c_str(), G_FILE_TEST_IS_EXECUTABLE)) {
      set(VpnState::Error, "Ядро " + exe + " не запускается: у файла нет права на выполнение");
      co_return false;
    }
    const bool proxy = proxyMode();
    step("preflight");
    auto foreign = co_await preflight(proxy, cancel);
    if (epoch_ != mine) co_return false;
    if (foreign) {
      set(VpnState::Error, "Отключите другой VPN (" + *foreign + ") — он не даёт подключиться");
      co_return false;
    }
    if (!proxy) {
      step("interface");
      auto p = co_await detectPhysIf(cancel);
      if (epoch_ != mine) co_return false;
      if (p) physIf_ = p;
    }
    auto cfg = coreConfig(config, proxy);
    if (!proxy) {
      step("pinning");
      co_await pinServerAddresses(cfg, cancel);
      if (epoch_ != mine) co_return false;
    }
    const std::string runJson = dataDir() + "/run.json";
    // Written anew by every start and read by the core at once: no flushes.
    writeFileAtomic(runJson, cfg.dump(), 0600, Durability::Transient);

    log_.clear();
    auto run = std::make_shared<Run>();
    if (debug()) {
      // It can hold server addresses: for the user's eyes only.
      const std::string logPath = dataDir() + "/core.log";
      int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd >= 0 && ::fchmod(fd, 0600) == 0) run->sink = ::fdopen(fd, "w");
      if (!run->sink) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        throw std::system_error(err, std::generic_category(), "cannot write " + logPath);
      }
    }
    Process::Options o;
    o.cwd = coreDir();
    o.env = {{"XRAY_LOCATION_ASSET", coreDir()}};
    o.endWithUs = true;
    Run* raw = run.get();
    o.onStdout = [this, raw](const std::string& l) { onLine(*raw, l); };
    o.onStderr = [this, raw](const std::string& l) { onLine(*raw, l); };
    o.onExit = [this, raw](int code) { onExit(*raw, code); };
    latest_ = raw;
    run->proc = Process::start({xrayExe(), "run", "-c", runJson}, std::move(o));
    process_ = run;

    // A named awaiter: g++ 12 destroys a braced temporary awaiter twice.
    StartedAwaiter startedSignal{run, kStartLimit};
    step("core");
    const bool started = co_await startedSignal;
    // A stop or a newer start took this core away meanwhile; the state is
    // theirs now.
    if (epoch_ != mine) co_return false;
    if (started) {
      step("online");
      const bool up = co_await online(cancel);
      if (epoch_ != mine) co_return false;
      if (!up) {
        co_await halt(true, mine);
        if (epoch_ == mine)
          set(VpnState::Error, "Нет связи через «" + name + "». Выберите другой сервер или ⚡Авто");
        co_return false;
      }
      if (proxy) {
        // A stop that comes meanwhile waits for this and then switches the
        // proxy off again.
        step("proxy");
        auto message = co_await SysProxy::i().enable();
        if (epoch_ != mine) {
          // The stop has run its own restore already, unless it came before
          // this switched the proxy on.
          co_await SysProxy::i().disable();
          co_return false;
        }
        if (message) {
          co_await halt(true, mine);
          if (epoch_ == mine) set(VpnState::Error, *message);
          co_return false;
        }
      }
      // The core may have died after its start line; its exit handler ran
      // before the desktop proxy was switched, so put that back too.
      if (process_ != run) {
        co_await halt(true, mine);
        if (epoch_ == mine)
          set(VpnState::Error, CoreErrors::explain(lastError(run->proc.exitCode()), xrayExe()));
        co_return false;
      }
      set(VpnState::Connected);
      co_return true;
    }

    const std::string err = lastError(std::nullopt);
    co_await halt(true, mine);
    if (epoch_ != mine) co_return false;
    if (!retry || (!contains(err, "already exists") && !contains(err, "not functioning"))) {
      set(VpnState::Error, CoreErrors::explain(err, xrayExe()));
      co_return false;
    }
    if (contains(err, "already exists")) ifName_ = ifName_ == "KOVRA" ? "KOVRA-2" : "KOVRA";
    co_await sleep(kRetryPause, cancel);
    if (epoch_ != mine) co_return false;
    co_return co_await start(config, name, false);
  } catch (const std::exception& ex) {
    failure = ex.what();
  } catch (...) {
    failure = "unknown failure";
  }
  if (epoch_ != mine) co_return false;
  co_await halt(true, mine);
  if (epoch_ == mine) set(VpnState::Error, CoreErrors::explain(failure, xrayExe()));
  co_return false;
}

Task<void> DesktopVpn::stop() { co_await stop(false); }

Task<void> DesktopVpn::stop(bool silent) {
  const std::uint64_t mine = ++epoch_;
  startCancel_.cancel();
  co_await halt(silent, mine);
}

Task<void> DesktopVpn::halt(bool silent, std::uint64_t epoch) {
  auto run = std::exchange(process_, nullptr);
  if (run) run->takenOver = true;
  co_await SysProxy::i().disable();
  if (run) {
    run->proc.terminate();
    bool ended = false;
    try {
      co_await withTimeout(kKillGrace, token_,
                           [&](Cancel c) { return waitExit(run->proc, c); });
      ended = true;
    } catch (const std::exception&) {
    }
    if (!ended) run->proc.kill();
  }
  // A start begun meanwhile owns the state now.
  if (epoch_ != epoch) co_return;
  if (!silent || status_.state != VpnState::Stopped) set(VpnState::Stopped);
}

Task<void> DesktopVpn::recoverProxy() { co_await SysProxy::i().recover(); }

// ---------------------------------------------------------------- mode

Task<void> DesktopVpn::switchMode(bool proxy) {
  if (proxy == proxyMode()) co_return;
  co_await stop();
  writeMode(proxy);
}

bool DesktopVpn::readMode() {
  try {
    auto text = readTextFile(modeFile());
    return text && trim(*text) == "proxy";
  } catch (const std::exception&) {
    return false;
  }
}

void DesktopVpn::writeMode(bool proxy) {
  // The mode in force changes only once it is stored: a failed write leaves
  // the old one for this run too, as the user is told.
  if (proxy) {
    writeFileAtomic(modeFile(), "proxy", 0644);
  } else {
    ::unlink(modeFile().c_str());
  }
  modeCache_ = proxy;
}

bool DesktopVpn::proxyMode() {
  if (!modeCache_) modeCache_ = readMode();
  return *modeCache_;
}

void DesktopVpn::useModeForThisRun(bool proxy) { modeCache_ = proxy; }

// ---------------------------------------------------------------- places

std::string DesktopVpn::dataDir() {
  std::string dir = CorePaths::dataDir();
  // It holds server credentials (run.json, core.log): a folder left readable
  // by others from an older version or by hand is closed.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
      (st.st_mode & 077) != 0)
    ::chmod(dir.c_str(), 0700);
  return dir;
}
std::string DesktopVpn::coreDir() { return CorePaths::coreDir(); }
std::string DesktopVpn::xrayExe() { return CorePaths::xrayExe(); }
std::string DesktopVpn::modeFile() { return dataDir() + "/mode"; }
std::string DesktopVpn::appsFile() { return DirectApps::appsFile(dataDir()); }
bool DesktopVpn::debug() { return g_file_test((dataDir() + "/debug").c_str(), G_FILE_TEST_EXISTS); }

std::vector<std::string> DesktopVpn::logLines() const { return {log_.begin(), log_.end()}; }

// ---------------------------------------------------------------- bypass list

std::vector<std::string> DesktopVpn::directApps() { return DirectApps::directApps(appsFile()); }
void DesktopVpn::setDirectApps(const std::vector<std::string>& names) {
  DirectApps::setDirectApps(appsFile(), names);
}
Task<std::vector<RunningApp>> DesktopVpn::runningApps() { return DirectApps::runningApps(); }

// ---------------------------------------------------------------- measurements

Task<std::vector<int>> DesktopVpn::ping(std::vector<std::string> configs) {
  co_return co_await prober_.ping(std::move(configs), token_);
}

Task<Vpn::Json> DesktopVpn::stats() {
  co_return Traffic::completeStats(co_await traffic_.stats(token_));
}

Task<Vpn::Json> DesktopVpn::checkConnection() {
  co_return co_await traffic_.checkConnection(token_);
}

Vpn::Json DesktopVpn::deviceInfo() { return deviceInfoOf(status_, proxyMode(), logLines()); }

Vpn::Json DesktopVpn::deviceInfoOf(const VpnStatus& status, bool proxyMode,
                                   const std::vector<std::string>& log) {
  constexpr std::size_t kInfoLines = 40;
  auto first = log.size() > kInfoLines ? log.end() - kInfoLines : log.begin();
  Json info;
  info["model"] = Device::kernelModel();
  info["network"] = "";
  info["state"] = toText(status.state);
  info["vpn_mode"] = proxyMode ? "proxy" : "tunnel";
  info["server"] = status.server;
  info["error"] = status.error;
  info["log"] = std::vector<std::string>(first, log.end());
  return info;
}

namespace {
[[maybe_unused]] const bool registered =
    ProcessWide::add(ProcessWide::Layer::Engine, "DesktopVpn", &DesktopVpn::resetForTest);
}  // namespace

}  // namespace kovra
