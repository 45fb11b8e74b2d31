// kovra-diag connect: connects through the engine and follows the connection
// state until interrupted; then disconnects (desktop proxy restored).
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>

#include "async/loop.h"
#include "async/scope.h"
#include "engine/desktop_vpn.h"
#include "platform/paths.h"
#include "tools/diag/diag.h"

namespace {

// These flags link the start coroutine and the signal handler with the loops in run. Plain bools
// are enough, since g_unix_signal_add calls its handler from the main loop and not in signal
// context.
bool stopRequested = false;
bool startDone = false;
bool connected = false;

// The strings are taken by value because the detached coroutine keeps using them across
// suspensions. connected is set before startDone, so whoever sees startDone also sees the result.
kovra::Task<void> connect(std::string config, std::string name) {
  connected = co_await kovra::DesktopVpn::i().start(std::move(config), std::move(name));
  startDone = true;
}

gboolean onSignal(gpointer) {
  stopRequested = true;
  // Staying installed means a second Ctrl-C during the shutdown is handled here too, instead of
  // killing the process before the stop is through.
  return G_SOURCE_CONTINUE;
}

void drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

int run(const std::vector<std::string>& args) {
  auto p = kovra::diag::parse(args, {"--proxy"});
  if (p.positional.empty() || p.positional.size() > 2)
    throw kovra::diag::UsageError("expects FILE [NAME]");
  const std::string& file = p.positional[0];
  auto text = kovra::readTextFile(file);
  if (!text) throw std::runtime_error("cannot read " + file);
  const std::string name = p.positional.size() > 1 ? p.positional[1] : file;

  auto& vpn = kovra::DesktopVpn::i();
  vpn.useModeForThisRun(p.has("--proxy"));
  auto sub = vpn.states().listen([](const kovra::VpnStatus& status) {
    std::printf("%s\n", status.toJson().dump().c_str());
    // Output to a pipe is block-buffered, so without the flush a reader would get the states late.
    std::fflush(stdout);
  });
  g_unix_signal_add(SIGINT, onSignal, nullptr);
  g_unix_signal_add(SIGTERM, onSignal, nullptr);

  // The loop below ends on a signal or when the start finishes without a connection; a successful
  // start keeps it waiting.
  kovra::detach(connect(*text, name), "connect");
  while (!stopRequested && !(startDone && !connected)) g_main_context_iteration(nullptr, TRUE);
  // A stop during the start ends its core; the start then returns quietly.
  kovra::runSync(vpn.stop());
  while (!startDone) g_main_context_iteration(nullptr, TRUE);
  // Runs what is already queued while the state listener still exists.
  drain();
  return stopRequested ? 0 : 1;
}

const bool registered = kovra::diag::add(
    {"connect", "[--proxy] FILE [NAME]",
     "connect with the server configuration in FILE, print each state as JSON, stop on Ctrl-C",
     run});

}  // namespace
