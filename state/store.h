// Store: the state of the signed-in program that every screen observes —
// the account as last fetched, the server list and the chosen server, the
// engine's connection state — and the operations that change it: connect,
// disconnect, refresh, measure, check, fail over, sign out.
//
// There is one Store (Store::i()), kept across sign-out and the next sign-in.
// Listeners registered with listen() run after every change. Operations never
// throw to their caller: failures become toasts or state. Re-entrancy is kept
// out with busy flags (loading, pinging, checking, healthBusy, statsBusy)
// instead of locks, since everything runs on the one main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/async.h"
#include "service/server.h"
#include "engine/vpn.h"
#include "state/ui_hooks.h"

namespace kovra {

class Store {
 public:
  using Json = nlohmann::ordered_json;

  // An entry of the fall-back list handed to the engine.
  struct Fallback {
    std::string name;
    std::string config;  // Server::json()
    bool operator==(const Fallback&) const = default;
  };

  static constexpr Ms kRefreshEvery{3600 * 1000};
  static constexpr Ms kClockEvery{1000};
  static constexpr Ms kHealthEvery{45 * 1000};
  static constexpr Ms kAfterConnect{2000};
  static constexpr Ms kLateRefresh{2000};
  static constexpr std::int64_t kHealthGraceMs = 60000;
  static constexpr int kNoAnswer = 10000;

  static Store& i();
  // Tests: a fresh Store replaces the old one (which must be idle).
  static void resetForTest();

  Store();
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Where toasts and the login screen go; none drops them.
  void setUi(UiHooks* ui) { ui_ = ui; }
  // The engine; none means the program's (Vpn::i()).
  void setEngine(Vpn* engine) { engine_ = engine; }
  // The engine this Store drives. Screens reach the engine's own settings
  // (mode, bypass list) through it too.
  Vpn& vpn() const { return engine_ ? *engine_ : Vpn::i(); }

  [[nodiscard]] Subscription listen(std::function<void()> fn);
  void notify();

  // ---- fields (read by the screens)

  Notifier<int> tab{0};
  Notifier<std::int64_t> tick{0};
  Notifier<Json> stats{Json::object()};
  bool statsBusy = false;
  std::optional<Json> me;
  std::vector<Server> servers;
  std::string selected;
  VpnState state = VpnState::Stopped;
  std::string error;
  bool loading = false;
  bool pinging = false;
  std::int64_t since = 0;
  bool checking = false;
  std::optional<std::string> checkText;
  bool checkOk = false;
  std::int64_t refreshedAt = 0;  // ms since the epoch
  PeriodicTimer refreshTimer;
  PeriodicTimer clockTimer;
  Subscription stateSubscription;
  bool started = false;
  PeriodicTimer healthTimer;
  int healthFails = 0;
  int failovers = 0;
  bool healthBusy = false;

  // ---- getters

  bool busy() const { return state == VpnState::Connecting; }
  bool on() const { return state == VpnState::Connected; }
  std::optional<Json> sub() const;
  std::string kind() const;
  bool active() const;
  std::int64_t balanceCents() const;
  // The chosen server, else the first one; none when the list is empty.
  std::optional<Server> current() const;
  // Time since `since` as HH:MM:SS (hours not wrapped).
  std::string elapsed() const;
  static std::string elapsedText(std::int64_t ms);

  // ---- operations

  Task<void> start();
  Task<void> refresh(bool silent = false);
  Task<void> refreshServers();
  Task<void> choose(Server server);
  Task<void> toggle();
  Task<void> reconnect();
  Task<void> activate(std::string kind);
  Task<void> logout();
  void resumed();

  // ---- automatic choice and fail-over

  static int rank(const Server& s);
  std::vector<Fallback> fallbacks(const Server& server) const;
  Task<void> pingAll();
  Task<void> checkConnection();
  void checkAfterConnect();
  void applySince(const VpnStatus& status);
  Task<void> checkHealth();
  Task<bool> failoverWin(Server server);
  Task<void> followServer(std::string name);

  // Work started in the background and not finished yet (tests wait for 0).
  std::size_t running() const { return scope_.running(); }
  // Starts `task` in the Store's own scope.
  void spawn(Task<void> task, std::string what);

 private:
  void toast(const std::string& text) const;
  void saveSelected(const std::string& name);
  void onState(const VpnStatus& status);
  Task<void> pollStats();
  Task<void> healthStep();
  Task<void> measureGroup(std::vector<std::pair<std::string, int>> who,
                          std::vector<std::string> configs);
  std::vector<std::string> fallbackConfigs(const Server& server) const;
  Task<bool> startServer(Server s);

  UiHooks* ui_ = nullptr;
  Vpn* engine_ = nullptr;
  Notifier<std::uint64_t> changes_{0};
  Timer lateRefresh_;
  Timer afterConnect_;
  // A restart or fail-over of the health check is under way. The engine
  // reports "stopped" and "connecting" on its way to the new connection;
  // those must not wipe out the count of restarts, or a server that keeps
  // failing would be restarted for ever and never left.
  bool healthRestart_ = false;
  Scope scope_;
  // The signed-in session's own token: sign-out cancels it, so an account or
  // server reply still on its way cannot fill the emptied Store again.
  CancelSource session_;
};

}  // namespace kovra
