/*
 * Derives the data directory from the environment and the core directory from the executable's
 * place. A process-wide override can replace the latter until resetForTest, registered with
 * ProcessWide, clears it.
 */
#include "platform/core_paths.h"

#include <glib.h>

#include "platform/paths.h"
#include "platform/process_wide.h"

namespace kovra {

namespace {

std::string& coreDirOverride() {
  // Constructed on first use, so it does not depend on the order of static initializers.
  static std::string dir;
  return dir;
}

}  // namespace

std::string CorePaths::dataDir() {
  std::string base;
  const char* xdg = g_getenv("XDG_DATA_HOME");
  const char* home = g_getenv("HOME");
  // An empty variable counts as unset. With just HOME=/home/u the result is
  // /home/u/.local/share/kovra-vpn.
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

std::string CorePaths::coreDir() {
  if (!coreDirOverride().empty()) return coreDirOverride();
  return exeDir() + "/core";
}

std::string CorePaths::xrayExe() { return coreDir() + "/xray"; }

void CorePaths::setCoreDirForTest(std::string dir) { coreDirOverride() = std::move(dir); }

void CorePaths::resetForTest() { coreDirOverride().clear(); }

namespace {
[[maybe_unused]] const bool registered =
    ProcessWide::add(ProcessWide::Layer::Platform, "CorePaths", &CorePaths::resetForTest);
}  // namespace

}  // namespace kovra
