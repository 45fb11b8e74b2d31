#include "engine/desktop_vpn.h"

#include <glib.h>
#include <unistd.h>

#include <coroutine>
#include <cstdio>
#include <deque>
#include <memory>
#include <system_error>

#include "async/clock.h"
#include "async/loop.h"
#include "async/scope.h"
#include "async/timing.h"
#include "engine/core_config.h"
#include "engine/device.h"
#include "engine/prober.h"
#include "engine/sys_proxy.h"
#include "engine/traffic.h"
#include "platform/http_client.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/settings.h"

namespace kovra {

namespace {

constexpr std::size_t kLogLines = 201;
constexpr Ms kStartLimit{20000};
constexpr Ms kKillGrace{5000};
constexpr Ms kRetryPause{2000};
constexpr Ms kPreflightPause{300};

// One started core with everything that belongs to that start alone: its
// "started" signal and its core.log writer. Callbacks of the child point
// here; they stop when the Process member is destroyed with it.
struct Run {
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

struct Engine {
  std::shared_ptr<Run> process;  // the running main core
  const Run* latest = nullptr;   // the core whose output fills `log`
  std::string state = "stopped";
  std::string error;
  std::string server;
  std::int64_t since = 0;
  std::string ifName = "KOVRA";
  std::optional<std::string> physIf;
  std::optional<bool> modeCache;
  std::deque<std::string> log;
  std::unique_ptr<Broadcast<DesktopVpn::StateMap>> states;
  std::string coreDirOverride;
  std::vector<std::string> resolverFiles = CoreConfig::defaultResolverFiles();
  Cancel token;  // the engine lives as long as the process; never cancelled
};

Engine& E() {
  static Engine* e = new Engine;
  return *e;
}

bool contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// pkill takes an extended regular expression; the core path is plain text.
std::string regexEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("\\.[](){}*+?^$|").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string firstChars(const std::string& s, long n) {
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr))
    return s.substr(0, static_cast<std::size_t>(n));
  if (g_utf8_strlen(s.c_str(), static_cast<gssize>(s.size())) <= n) return s;
  const char* end = g_utf8_offset_to_pointer(s.c_str(), n);
  return std::string(s.c_str(), end);
}

void onLine(Run& r, const std::string& line) {
  auto& e = E();
  if (&r == e.latest) {
    if (e.log.size() >= kLogLines) e.log.pop_front();
    e.log.push_back(line);
  }
  r.write(line);
  if (!r.started && contains(line, "Xray") && contains(line, " started")) r.complete(true);
}

// Drops a reference from a fresh main-loop iteration: the exit callback
// must not destroy the Process that is calling it.
void releaseLater(std::shared_ptr<Run> run) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; },
      new std::shared_ptr<Run>(std::move(run)),
      [](gpointer p) { delete static_cast<std::shared_ptr<Run>*>(p); });
}

void onExit(Run& r, int code) {
  auto& e = E();
  r.complete(false);
  r.closeSink();
  if (e.process.get() != &r) return;  // stopped or replaced: not ours to report
  releaseLater(std::exchange(e.process, nullptr));
  detach(SysProxy::disable(), "restoring the desktop proxy");
  if (e.state != "stopped") DesktopVpn::set("error", DesktopVpn::lastError(code));
}

// Waits for the "started" signal, at most `limit`; no signal counts as false.
struct StartedAwaiter {
  std::shared_ptr<Run> run;
  Ms limit;
  Clock* clock = nullptr;
  Clock::TimerId timer = 0;

  bool await_ready() const { return run->started.has_value(); }
  void await_suspend(std::coroutine_handle<> h) {
    run->waiter = h;
    clock = &Clock::get();
    std::weak_ptr<Run> weak = run;
    timer = clock->schedule(limit, [weak] {
      if (auto r = weak.lock()) r->complete(false);
    });
  }
  bool await_resume() {
    if (clock) clock->cancelTimer(timer);
    return *run->started;
  }
};

Task<int> waitExit(Process& p, Cancel c) { co_return co_await p.wait(c); }

}  // namespace

// ---------------------------------------------------------------- configuration

nlohmann::ordered_json DesktopVpn::coreConfig(const std::string& config, bool proxy) {
  CoreConfig::Inputs in;
  in.ifName = E().ifName;
  in.debug = debug();
  if (proxy) in.directApps = directApps();
  if (!proxy) in.dnsRoutes = systemDnsRoutes();
  auto cfg = CoreConfig::build(config, proxy, in);
  // A new connection's totals count from its own first sample.
  Traffic::i().resetBaseline();
  return cfg;
}

Task<void> DesktopVpn::pinServerAddresses(nlohmann::ordered_json& config) {
  co_await CoreConfig::pinServerAddresses(config, CoreConfig::systemLookup(), E().token);
}

std::vector<std::string> DesktopVpn::systemDnsRoutes() {
  return CoreConfig::systemDnsRoutes(E().resolverFiles);
}

Task<std::optional<std::string>> DesktopVpn::detectPhysIf() {
  try {
    const std::vector<std::string> argv{"ip", "-4", "route", "show", "default"};
    auto r = co_await Process::run(argv, E().token);
    if (r.status != 0) co_return std::nullopt;
    co_return CoreConfig::physIfFromRoutes(r.out, E().ifName);
  } catch (const std::exception& ex) {
    g_debug("detectPhysIf: %s", ex.what());
  }
  co_return std::nullopt;
}

// ---------------------------------------------------------------- state

DesktopVpn::StateMap DesktopVpn::stateMap() {
  auto& e = E();
  StateMap m = StateMap::object();
  m["state"] = e.state;
  m["error"] = e.error;
  m["server"] = e.server;
  m["since"] = e.since;
  return m;
}

Broadcast<DesktopVpn::StateMap>& DesktopVpn::states() {
  auto& e = E();
  if (!e.states) e.states = std::make_unique<Broadcast<StateMap>>();
  return *e.states;
}

void DesktopVpn::set(const std::string& state, const std::string& error) {
  auto& e = E();
  e.state = state;
  e.error = error;
  if (state == "connected") {
    if (e.since == 0) e.since = Clock::get().epochMs();
  } else {
    e.since = 0;
  }
  states().add(stateMap());
}

std::string DesktopVpn::state() { return E().state; }

std::string DesktopVpn::lastError(std::optional<int> code) {
  const auto& log = E().log;
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (contains(*it, "Failed") || contains(*it, "error") || contains(*it, "panic"))
      return firstChars(*it, 300);
  }
  if (!code) return "ядро не запустилось";
  return "ядро остановилось (код " + std::to_string(*code) + ")";
}

// ---------------------------------------------------------------- start / stop

Task<std::optional<std::string>> DesktopVpn::preflight(bool proxy) {
  auto& e = E();
  try {
    // Leftovers of a crashed run, and probe or relay cores of this one: all
    // started from our core executable, and the TUN name must be free.
    const std::vector<std::string> argv{"pkill", "-f", regexEscape(coreDir() + "/xray run")};
    co_await Process::run(argv, e.token);
    if (proxy) co_return std::nullopt;
    const std::vector<std::string> ipArgv{"ip", "-o", "route", "show", "default"};
    auto r = co_await Process::run(ipArgv, e.token);
    if (r.status != 0) co_return std::nullopt;
    if (auto d = CoreConfig::foreignVpnFromRoutes(r.out, e.ifName)) co_return d;
  } catch (const std::exception& ex) {
    g_debug("preflight: %s", ex.what());
    co_return std::nullopt;
  }
  co_await sleep(kPreflightPause, e.token);
  co_return std::nullopt;
}

Task<bool> DesktopVpn::online() {
  auto& e = E();
  const auto urls = Settings::get().probeUrls;
  const bool proxy = proxyMode();
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0 && !e.process) co_return false;
    HttpClientOptions o;
    o.connectTimeout = Ms(4000);
    o.headTimeout = Ms(4000);
    if (proxy) o.proxy = localProxy(CoreConfig::kCheckPort);
    HttpClient client(o);
    const std::size_t pick = attempt == 1 ? 1 : 0;
    const std::string url = urls.empty() ? "" : urls[std::min(pick, urls.size() - 1)];
    std::string failure;
    try {
      auto resp = co_await client.get(url, e.token);
      co_await resp.drain(e.token);
      if (resp.status == 204 || resp.status == 200) {
        client.close();
        co_return true;
      }
      failure = url + " answered " + std::to_string(resp.status);
    } catch (const std::exception& ex) {
      failure = ex.what();
    }
    if (e.process) e.process->write("online check: " + failure);
    client.close();
  }
  co_return false;
}

Task<bool> DesktopVpn::start(std::string config, std::string name, bool retry) {
  auto& e = E();
  co_await stop(true);
  e.server = name;
  set("connecting");

  std::string failure;
  try {
    const bool proxy = proxyMode();
    if (auto foreign = co_await preflight(proxy)) {
      set("error", "Отключите другой VPN (" + *foreign + ") — он не даёт подключиться");
      co_return false;
    }
    if (!proxy) {
      if (auto p = co_await detectPhysIf()) e.physIf = p;
    }
    auto cfg = coreConfig(config, proxy);
    if (!proxy) co_await pinServerAddresses(cfg);
    const std::string runJson = dataDir() + "/run.json";
    writeFileAtomic(runJson, cfg.dump(), 0600);

    e.log.clear();
    auto run = std::make_shared<Run>();
    if (debug()) {
      const std::string logPath = dataDir() + "/core.log";
      run->sink = std::fopen(logPath.c_str(), "w");
      if (!run->sink) throw std::system_error(errno, std::generic_category(), "cannot write " + logPath);
    }
    Process::Options o;
    o.cwd = coreDir();
    o.env = {{"XRAY_LOCATION_ASSET", coreDir()}};
    Run* raw = run.get();
    o.onStdout = [raw](const std::string& l) { onLine(*raw, l); };
    o.onStderr = [raw](const std::string& l) { onLine(*raw, l); };
    o.onExit = [raw](int code) { onExit(*raw, code); };
    e.latest = raw;
    run->proc = Process::start({xrayExe(), "run", "-c", runJson}, std::move(o));
    e.process = run;

    // A named awaiter: g++ 12 destroys a braced temporary awaiter twice.
    StartedAwaiter startedSignal{run, kStartLimit};
    const bool started = co_await startedSignal;
    // A stop or a newer start took this core away meanwhile; the state is
    // theirs now.
    if (run->takenOver) co_return false;
    if (started) {
      if (!co_await online()) {
        if (run->takenOver) co_return false;
        co_await stop(true);
        set("error", "Нет связи через «" + name + "». Выберите другой сервер или ⚡Авто");
        co_return false;
      }
      if (run->takenOver) co_return false;
      if (proxy) {
        if (auto message = co_await SysProxy::enable()) {
          co_await stop(true);
          set("error", *message);
          co_return false;
        }
      }
      if (run->takenOver) co_return false;
      // The core may have died after its start line; its exit handler ran
      // before the desktop proxy was switched, so put that back too.
      if (e.process != run) {
        co_await stop(true);
        set("error", lastError(run->proc.exitCode()));
        co_return false;
      }
      set("connected");
      co_return true;
    }

    const std::string err = lastError(std::nullopt);
    co_await stop(true);
    if (!retry || (!contains(err, "already exists") && !contains(err, "not functioning"))) {
      set("error", err);
      co_return false;
    }
    if (contains(err, "already exists")) e.ifName = e.ifName == "KOVRA" ? "KOVRA-2" : "KOVRA";
    co_await sleep(kRetryPause, e.token);
    co_return co_await start(config, name, false);
  } catch (const std::exception& ex) {
    failure = ex.what();
  } catch (...) {
    failure = "unknown failure";
  }
  co_await stop(true);
  set("error", failure);
  co_return false;
}

Task<void> DesktopVpn::stop(bool silent) {
  auto& e = E();
  auto run = std::exchange(e.process, nullptr);
  if (run) run->takenOver = true;
  co_await SysProxy::disable();
  if (run) {
    run->proc.terminate();
    bool ended = false;
    try {
      co_await withTimeout(kKillGrace, e.token,
                           [&](Cancel c) { return waitExit(run->proc, c); });
      ended = true;
    } catch (const std::exception&) {
    }
    if (!ended) run->proc.kill();
  }
  if (!silent || e.state != "stopped") set("stopped");
}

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
  E().modeCache = proxy;
  if (proxy) {
    writeFileAtomic(modeFile(), "proxy", 0644);
  } else {
    ::unlink(modeFile().c_str());
  }
}

bool DesktopVpn::proxyMode() {
  auto& e = E();
  if (!e.modeCache) e.modeCache = readMode();
  return *e.modeCache;
}

void DesktopVpn::useModeForThisRun(bool proxy) { E().modeCache = proxy; }

// ---------------------------------------------------------------- places

std::string DesktopVpn::dataDir() {
  std::string base;
  const char* xdg = g_getenv("XDG_DATA_HOME");
  const char* home = g_getenv("HOME");
  if (xdg && *xdg) {
    base = xdg;
  } else if (home && *home) {
    base = std::string(home) + "/.local/share";
  } else {
    base = std::string(g_get_tmp_dir()) + "/.local/share";
  }
  std::string dir = base + "/kovra-vpn";
  ensureDir(dir, 0700);
  return dir;
}

std::string DesktopVpn::coreDir() {
  auto& e = E();
  if (!e.coreDirOverride.empty()) return e.coreDirOverride;
  return exeDir() + "/core";
}

std::string DesktopVpn::xrayExe() { return coreDir() + "/xray"; }
std::string DesktopVpn::modeFile() { return dataDir() + "/mode"; }
bool DesktopVpn::debug() { return g_file_test((dataDir() + "/debug").c_str(), G_FILE_TEST_EXISTS); }

// ---------------------------------------------------------------- readers

std::vector<std::string> DesktopVpn::logLines() { return {E().log.begin(), E().log.end()}; }
std::string DesktopVpn::ifName() { return E().ifName; }
std::optional<std::string> DesktopVpn::physIf() { return E().physIf; }
void DesktopVpn::setPhysIf(const std::string& name) { E().physIf = name; }
bool DesktopVpn::coreRunning() { return E().process != nullptr; }

std::string DesktopVpn::appsFile() { return DirectApps::appsFile(dataDir()); }
std::vector<std::string> DesktopVpn::directApps() { return DirectApps::directApps(appsFile()); }
void DesktopVpn::setDirectApps(const std::vector<std::string>& names) {
  DirectApps::setDirectApps(appsFile(), names);
}
Task<std::vector<RunningApp>> DesktopVpn::runningApps() { return DirectApps::runningApps(); }

// ---------------------------------------------------------------- forwarders

Task<std::vector<int>> DesktopVpn::ping(std::vector<std::string> configs) {
  co_return co_await Prober::i().ping(std::move(configs), E().token);
}

nlohmann::ordered_json DesktopVpn::pingConfig(const std::string& config, int port,
                                              const std::optional<std::string>& iface) {
  return Prober::pingConfig(config, port, iface);
}

Task<nlohmann::ordered_json> DesktopVpn::stats() {
  co_return co_await Traffic::i().stats(E().token);
}

std::string DesktopVpn::deviceId() { return Device::deviceId(); }

nlohmann::ordered_json DesktopVpn::deviceInfo() {
  auto& e = E();
  Device::EngineSnapshot snap;
  snap.state = e.state;
  snap.server = e.server;
  snap.error = e.error;
  snap.proxyMode = proxyMode();
  snap.log = logLines();
  return Device::deviceInfo(snap);
}

// ---------------------------------------------------------------- tests

void DesktopVpn::resetForTest() {
  auto& e = E();
  e.process.reset();
  e.latest = nullptr;
  e.state = "stopped";
  e.error.clear();
  e.server.clear();
  e.since = 0;
  e.ifName = "KOVRA";
  e.physIf.reset();
  e.modeCache.reset();
  e.log.clear();
  e.states.reset();
  e.coreDirOverride.clear();
  e.resolverFiles = CoreConfig::defaultResolverFiles();
}

void DesktopVpn::setCoreDirForTest(std::string dir) { E().coreDirOverride = std::move(dir); }
void DesktopVpn::setResolverFilesForTest(std::vector<std::string> files) {
  E().resolverFiles = std::move(files);
}

}  // namespace kovra
