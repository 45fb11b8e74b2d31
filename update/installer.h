// Installer: hands a checked update package to the system's package tool
// with administrator rights and starts the updated program again.
//
// The administrator's password is asked for by the desktop's authentication
// agent (pkexec). The VPN is stopped first, so the desktop proxy is back to
// the user's own settings before the program's files are replaced.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "async/task.h"

namespace kovra {

class Installer {
 public:
  // What a successful installation ends with; tests put their own in place.
  struct Hooks {
    // Ends the program. Default: flush the standard streams and _exit.
    std::function<void(int code)> exit;
    // The program started again after the installation; "" = the running
    // executable (resolved before the package tool replaces it).
    std::string executable;
  };

  // Stops the VPN (`stopVpn`), runs "pkexec dpkg -i <path>", and on success
  // starts "sh -c 'sleep 2; exec "$0"' <executable>" detached and ends the
  // program with code 0: none is returned then (only when a test's exit
  // hook returns). On failure returns "error: " + the last line of the
  // installer's error output. Never throws.
  static Task<std::optional<std::string>> install(std::string path, std::function<Task<void>()> stopVpn);

  // The argument list that starts `executable` again about 2 s from now.
  static std::vector<std::string> restartCommand(const std::string& executable);
  // The last line of `text` after trimming its surrounding white space.
  static std::string lastLine(const std::string& text);

  static void setHooksForTest(Hooks hooks);
  static void resetForTest();
};

}  // namespace kovra
