// CorePaths: where the program keeps its data and finds the xray core. The
// engine runs its main and probe cores from here and the bootstrap relay its
// own, so these places live below both.
#pragma once

#include <string>

namespace kovra {

class CorePaths {
 public:
  // $XDG_DATA_HOME, else $HOME/.local/share, else <system temp>/.local/share;
  // then "/kovra-vpn". Created (0700, with its parents) on every call when
  // missing.
  static std::string dataDir();
  // <directory of the running executable>/core: the xray executable and the
  // data files the core loads by name (XRAY_LOCATION_ASSET).
  static std::string coreDir();
  // coreDir() + "/xray".
  static std::string xrayExe();

  // Test executables do not live beside a core directory; "" puts the
  // default back.
  static void setCoreDirForTest(std::string dir);
  static void resetForTest();
};

}  // namespace kovra
