/*
 * Turns relative asset names into paths under one process-wide root, which is guessed from the
 * executable's location on first use unless it was set before.
 */
#include "ui/kit/assets.h"

#include <filesystem>
#include <system_error>

namespace kovra {

namespace {

std::string& root() {
  static std::string r;
  return r;
}

std::string guessRoot() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "data";
  auto dir = exe.parent_path();
  // For /opt/k/bin/app this tries /opt/k/bin/data, then /opt/k/data.
  for (auto candidate : {dir / "data", dir.parent_path() / "data"}) {
    if (std::filesystem::is_directory(candidate / "assets", ec)) return candidate.string();
  }
  return (dir / "data").string();
}

}  // namespace

std::string assetRoot() {
  if (root().empty()) root() = guessRoot();
  return root();
}

void setAssetRoot(const std::string& dataDir) { root() = dataDir; }

std::string assetPath(const std::string& relative) { return assetRoot() + "/" + relative; }

}  // namespace kovra
