// Where the program's image assets live.
#pragma once

#include <string>

namespace kovra {

// The data directory that holds "assets/…" (tray image and logos). The
// installed program keeps it beside its executable ("<prefix>/data"); the
// host sets it explicitly when it knows better (tools run from the build tree).
std::string assetRoot();
void setAssetRoot(const std::string& dataDir);

// assetRoot() + "/" + relative, e.g. assetPath("assets/icon/logo-dark.png").
std::string assetPath(const std::string& relative);

}  // namespace kovra
