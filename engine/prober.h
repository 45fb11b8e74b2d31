// Prober: measures each server's latency through a short-lived core of its
// own.
//
// A server can only be reached through its core outbound, so every server of
// a call gets a probe core whose one local HTTP inbound leads to that server.
// Through that port we open a CONNECT tunnel to the latency probe host (a
// setting: latencyProbeHost / latencyProbePort) and time plain HEAD requests
// inside it, so connection set-up and the tunnel's handshake stay out of the
// figure. 10000 means "no answer".
//
// The engine owns one Prober (DesktopVpn::prober()); DesktopVpn::ping
// forwards to it. Tests build their own with an Env of their choosing.
#pragma once

#include <coroutine>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/cancel.h"
#include "async/clock.h"
#include "async/task.h"

namespace kovra {

class Prober {
 public:
  // The latency of a server that did not answer.
  static constexpr int kNoAnswer = 10000;
  // Probe cores that may run at once (a single larger call is let in alone).
  static constexpr int kMaxCores = 6;
  // How often a starting core's port is tried, and for how long: a refused
  // connection on loopback costs next to nothing, and every millisecond
  // between the core opening its port and our noticing it is added to the
  // whole wave.
  static constexpr Ms kPortPoll{5};
  static constexpr int kPortTries = 2400;  // 12 s

  // What the prober needs from the engine. Every hook is called on the main
  // loop at the moment it is needed, so it sees the engine's current state.
  struct Env {
    std::function<std::string()> dataDir;  // probe files go in dataDir()/ping
    std::function<std::string()> coreDir;  // working directory, XRAY_LOCATION_ASSET
    std::function<std::string()> xrayExe;  // the core executable
    // True while our own tunnel carries the machine's traffic (a main core
    // runs in tunnel mode): the probes must then leave through the physical
    // interface, or they would measure the tunnel instead of the server.
    std::function<bool()> tunnelUp;
    // The engine's remembered physical interface, and where a fresh
    // detection is stored back.
    std::function<std::optional<std::string>()> physIf;
    std::function<void(const std::string&)> setPhysIf;
    // Detects the interface of the default route (must not be a capturing
    // coroutine lambda: return the Task of a plain function).
    std::function<Task<std::optional<std::string>>()> detectPhysIf;
  };

  explicit Prober(Env env);
  Prober(const Prober&) = delete;
  Prober& operator=(const Prober&) = delete;

  // One latency per configuration text, in input order. Throws (with the
  // underlying error) when a configuration cannot be built, a probe file
  // cannot be written or a probe core cannot be started; every probe core
  // started by the call is ended and its file deleted in any case.
  //
  // A call waits until its cores fit beside the running ones (or nothing
  // else probes) and is let in the moment an earlier call gives its cores
  // back. Its cores are then started together, their ports watched every
  // kPortPoll, and all of them measured at once.
  Task<std::vector<int>> ping(std::vector<std::string> configs, Cancel cancel);

  // The probe core's configuration: one HTTP inbound "ping" on
  // 127.0.0.1:port routed to the server's main outbound. With `iface`, the
  // server's proxy and freedom outbounds are bound to that interface. Throws
  // when the text is not a JSON object or has no usable outbound.
  static nlohmann::ordered_json pingConfig(const std::string& config, int port,
                                           const std::optional<std::string>& iface);

  // A TCP port on 127.0.0.1 that was free a moment ago.
  static Task<int> freePort();

  // Waits until something accepts connections on 127.0.0.1:port, trying
  // every kPortPoll for at most about 12 s. Never fails (except on
  // cancellation). With `coreAlive`, it stops as soon as that returns false:
  // a core that has ended will never open its port.
  static Task<void> waitPort(int port, Cancel cancel);
  static Task<void> waitPort(int port, std::function<bool()> coreAlive, Cancel cancel);

  // Round trip of one HEAD request through the HTTP proxy on 127.0.0.1:port
  // to the latency probe host: the best of up to two timed exchanges after a
  // warm-up. kNoAnswer on any failure (cancellation still throws).
  static Task<int> measure(int port, Cancel cancel);

  // Probe cores admitted by running calls (bounded by kMaxCores).
  int pingBusy() const { return busy_; }

  // Calls whose clean-up (ending the cores, deleting the files a second
  // later) has not finished yet, across all Probers. A short-lived program
  // runs its main loop until this is 0 before it exits.
  static int pendingCleanUps();

 private:
  // A call waiting for room among the probe cores.
  class SlotWait {
   public:
    SlotWait(Prober& p, Cancel c) : prober_(p), cancel_(std::move(c)) {}
    SlotWait(const SlotWait&) = delete;
    SlotWait& operator=(const SlotWait&) = delete;
    bool await_ready() const { return cancel_.cancelled(); }
    void await_suspend(std::coroutine_handle<> h);
    void await_resume();

   private:
    friend class Prober;
    static void onCancel(void* self);
    void wake();
    Prober& prober_;
    Cancel cancel_;
    OnCancel onCancel_;
    std::coroutine_handle<> handle_;
    bool woken_ = false;
  };

  // Gives back the cores of a call that ended and wakes every waiting call
  // to look again.
  void release(int n);

  Env env_;
  int busy_ = 0;
  std::list<SlotWait*> waiting_;
};

}  // namespace kovra
