/*
 * Installs an update package through pkexec and dpkg, then ends this process after scheduling a
 * new start of the program. The executable path is resolved first, the VPN callback runs next, and
 * only exit status 0 from the package tool leads on to restart and exit. A failed installation
 * comes back as "error: " text instead of an exception. The exit and executable hooks live in one
 * shared object, which install() reads at the moment it needs them.
 */
#include "update/installer.h"

#include <glib.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "async/errors.h"
#include "platform/process.h"

namespace kovra {

namespace {

Installer::Hooks& hooks() {
  static Installer::Hooks h;
  return h;
}

std::string runningExecutable() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink adds no terminating zero, so the string is built from the returned length. Failure
  // gives "", which install() takes to mean that there is nothing to start again.
  if (n <= 0) return "";
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

}  // namespace

std::string Installer::lastLine(const std::string& text) {
  // Trimming first keeps a trailing newline from yielding an empty last line: "a\n b \n" becomes
  // "a\n b", and the second trim turns " b" into "b".
  const std::string t = trim(text);
  const auto nl = t.rfind('\n');
  return trim(nl == std::string::npos ? t : t.substr(nl + 1));
}

std::vector<std::string> Installer::restartCommand(const std::string& executable) {
  // The path goes in as $0, never into the script text.
  return {"sh", "-c", "sleep 2; exec \"$0\"", executable};
}

Task<std::optional<std::string>> Installer::install(std::string path, std::function<Task<void>()> stopVpn) {
  // Taken now: once the package tool has replaced the executable, the
  // kernel names the running one "… (deleted)".
  std::string executable = hooks().executable.empty() ? runningExecutable() : hooks().executable;

  if (stopVpn) {
    try {
      co_await stopVpn();
    } catch (const std::exception& e) {
      // A VPN that fails to stop is only logged; the installation goes on.
      g_warning("update: stopping the VPN before installing failed: %s", e.what());
    }
  }

  std::vector<std::string> argv{"pkexec", "dpkg", "-i", path};
  Process::RunResult r;
  try {
    // Not cancellable: pkexec runs as root and cannot be stopped by us
    // anyway, and a half-reported installation helps nobody.
    r = co_await Process::run(std::move(argv), Cancel{});
  } catch (const std::exception& e) {
    co_return "error: " + std::string(e.what());
  }
  if (r.status != 0) {
    std::string line = lastLine(r.err);
    // An empty error output still needs a reason for the user, so the exit code is reported
    // instead.
    if (line.empty()) line = "pkexec dpkg -i exited with code " + std::to_string(r.status);
    co_return "error: " + line;
  }

  g_message("update installed from %s; starting %s again", path.c_str(), executable.c_str());
  if (!executable.empty()) {
    try {
      Process::spawnDetached(restartCommand(executable));
    } catch (const std::exception& e) {
      // The package is already installed here, so a failed restart is logged and the process still
      // ends.
      g_warning("update: cannot start the program again: %s", e.what());
    }
  }
  if (hooks().exit) {
    hooks().exit(0);
  } else {
    // _exit skips exit handlers and stdio flushing, so buffered output would be lost without this
    // call.
    std::fflush(nullptr);
    ::_exit(0);
  }
  co_return std::nullopt;
}

void Installer::setHooksForTest(Hooks h) { hooks() = std::move(h); }
void Installer::resetForTest() { hooks() = Hooks{}; }

}  // namespace kovra
