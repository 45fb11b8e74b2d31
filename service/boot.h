// Boot: the bootstrap relay.
//
// When the VPN is off and no API host answers directly, the request is
// repeated through a private, short-lived core that leaves through one of the
// cached servers and offers an HTTP proxy on 127.0.0.1:10855. Calls are
// serialised (first come, first served); the core stays up 60 s after a
// success so that the next calls reuse it; after a call in which every
// candidate failed, new calls fail at once for 120 s.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "async/async.h"
#include "platform/http_client.h"
#include "platform/ports.h"
#include "platform/process.h"
#include "service/server.h"

namespace kovra {

class Boot {
 public:
  static constexpr int kPort = Ports::kBoot;
  static constexpr std::size_t kMaxCandidates = 4;
  static constexpr Ms kTryLimit{10000};
  static constexpr Ms kIdleStop{60000};
  static constexpr Ms kBackOff{120000};
  static constexpr const char* kConfigName = "kovra-boot.json";

  using Operation = std::function<Task<HttpResponse>(Cancel)>;

  static Boot& i();
  // Stops the relay core and forgets all state (tests).
  static void resetForTest();

  // Runs `op` (which sends through the relay's proxy port) with a relay core
  // in place, trying up to four cached servers. Throws GioError ("сайт
  // недоступен ни напрямую, ни через серверы") while backing off, otherwise
  // the last candidate's failure when none worked.
  //
  // `sent`, when given, tells whether the request reached the service: a
  // request that changes something and went out through one server is never
  // sent through the next one (the call then fails with that server's
  // error, and the relay does not back off: it worked).
  Task<HttpResponse> send(Operation op, Cancel cancel, std::shared_ptr<const bool> sent);
  Task<HttpResponse> send(Operation op, Cancel cancel) {
    return send(std::move(op), cancel, nullptr);
  }

  // Whether a call now could get anywhere: not backing off, and a cached
  // server to go through. Without it, the direct phase keeps its whole time.
  bool canRelay() const;

  // Starts the relay core for `server` and waits for its port.
  Task<void> start(const Server& server, Cancel cancel);
  // Stops the relay core (SIGKILL) and waits briefly for it to be gone.
  Task<void> stop();
  // Waits for 127.0.0.1:10855 to accept connections (50 tries, 100 ms apart).
  Task<void> waitPort(Cancel cancel);

  // The relay core's configuration for `server`. Throws std::runtime_error
  // when the server has no vless, vmess, trojan, hysteria or shadowsocks
  // outbound.
  static std::string config(const Server& server);
  // Where the configuration is written: the private temporary directory.
  static std::string configPath();

  const std::optional<std::string>& runningFor() const { return runningFor_; }
  const std::optional<std::string>& lastGood() const { return lastGood_; }
  bool coreRunning() const { return bool(process_) && process_.running(); }
  int corePid() const { return process_ ? process_.pid() : 0; }
  bool idleTimerActive() const { return idleTimer_.active(); }

 private:
  Boot() = default;
  std::vector<Server> candidates() const;
  void armIdleStop();

  AsyncLock lock_;
  std::optional<Ms> failedAt_;
  std::optional<std::string> runningFor_;
  std::optional<std::string> lastGood_;
  Process process_;
  Timer idleTimer_;
  Scope scope_;
};

}  // namespace kovra
