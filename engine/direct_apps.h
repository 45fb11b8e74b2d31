// DirectApps: the programs whose traffic bypasses the VPN (proxy mode), and
// the list of programs running now that the bypass screen offers.
//
// The list is a JSON list of executable names in "direct-apps.json" of the
// data directory; the core matches connecting processes by that name.
#pragma once

#include <string>
#include <vector>

#include "async/task.h"

namespace kovra {

struct RunningApp {
  std::string name;   // last component of the executable's path
  std::string title;  // what the user sees (the same text)
  bool operator==(const RunningApp&) const = default;
};

class DirectApps {
 public:
  // dataDir + "/direct-apps.json".
  static std::string appsFile(const std::string& dataDir);

  // The stored names; empty when the file is missing, unreadable, not JSON
  // or not a list (non-text elements are skipped). Read anew on every call.
  static std::vector<std::string> directApps(const std::string& file);

  // Replaces the file with `names`, in the given order. Throws on a write
  // failure.
  static void setDirectApps(const std::string& file, const std::vector<std::string>& names);

  // Programs running now, one entry per executable name, sorted by title
  // (case-insensitive); shells, desktop infrastructure, the core and this
  // program left out. Never fails: an unreadable process table gives what
  // was found so far.
  static Task<std::vector<RunningApp>> runningApps(std::string procRoot = "/proc");
  static std::vector<RunningApp> scanRunningApps(const std::string& procRoot = "/proc");

  // True for executable names never offered (shells, desktop services).
  static bool isInfrastructure(const std::string& name);
};

}  // namespace kovra
