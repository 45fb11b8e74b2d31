// The bypass list file (direct-apps.json) and the process table the bypass
// screen lists: a fake /proc whose "exe" links point wherever the input says.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "engine/direct_apps.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const std::string& workDir() { return kovra::fuzz::scratchDir(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string file = kovra::DirectApps::appsFile(workDir());
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  for (const auto& name : kovra::DirectApps::directApps(file))
    kovra::fuzz::require(kovra::fuzz::isUtf8(name), "bypass entry is not UTF-8");

  // One process per input line; a link target's last component is at most
  // NAME_MAX bytes on a real system, so longer lines are cut there.
  namespace fs = std::filesystem;
  const fs::path proc = fs::path(workDir()) / "proc";
  fs::remove_all(proc);
  fs::create_directories(proc / "self");
  std::size_t start = 0;
  int pid = 100;
  while (start <= text.size() && pid < 164) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string target = text.substr(start, std::min<std::size_t>(end - start, 255));
    start = end + 1;
    target.erase(std::remove(target.begin(), target.end(), '\0'), target.end());
    if (target.empty()) continue;
    const fs::path dir = proc / std::to_string(pid++);
    fs::create_directory(dir);
    ::symlink(("/usr/bin/" + target).c_str(), (dir / "exe").c_str());
  }
  std::set<std::string> names;
  std::string previous;
  for (const auto& app : kovra::DirectApps::scanRunningApps(proc.string())) {
    kovra::fuzz::require(!app.name.empty(), "empty program name");
    kovra::fuzz::require(app.name.find('/') == std::string::npos, "path left in a name", app.name);
    kovra::fuzz::require(names.insert(app.name).second, "program listed twice", app.name);
    kovra::fuzz::require(!kovra::DirectApps::isInfrastructure(app.name), "infrastructure offered",
                         app.name);
  }
  return 0;
}
