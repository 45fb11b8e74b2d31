/*
 * Describes the machine and the program from two small text files, uname and build constants. A
 * failed file read comes back as an empty optional, which the id and model readers turn into their
 * own fallbacks.
 */
#include "platform/device.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace kovra {

namespace {

std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  // Inserting an empty file sets a fail bit on s, not on in, so it yields an empty string and not
  // a read failure.
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

void eraseAll(std::string& s, const std::string& what) {
  // The search resumes where the match was erased, because the text behind it has moved up; a step
  // forward would miss the second of two adjacent quotes.
  for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p)) s.erase(p, what.size());
}

}  // namespace

std::string Device::deviceId(const std::string& machineIdFile) {
  auto text = readWhole(machineIdFile);
  return text ? trim(*text) : "unknown";
}

std::string Device::deviceModel(const std::string& osReleaseFile) {
  auto text = readWhole(osReleaseFile);
  return text ? modelFromOsRelease(*text) : "";
}

std::string Device::modelFromOsRelease(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    eraseAll(value, "\"");
    // A repeated key keeps its last value.
    values[line.substr(0, eq)] = value;
  }
  std::string name = values.count("NAME") ? values["NAME"] : "Linux";
  // NAME="Debian GNU/Linux" with VERSION_ID="12" becomes "Debian 12". "Arch Linux" without a
  // version becomes "Arch", the final trim removing the joining space. The default "Linux" has no
  // leading space and stays whole.
  eraseAll(name, " GNU/Linux");
  eraseAll(name, " Linux");
  std::string version = values.count("VERSION_ID") ? values["VERSION_ID"] : "";
  return trim(name + " " + version);
}

std::string Device::kernelModel() {
  struct utsname u {};
  if (uname(&u) != 0) return "Linux";
  return std::string("Linux ") + u.sysname + " " + u.release + " " + u.version;
}

nlohmann::ordered_json Device::appInfo() {
  const char* tmp = std::getenv("TMPDIR");
  nlohmann::ordered_json info;
  info["version"] = kVersion;
  info["build"] = kBuild;
  info["abi"] = kAbi;
  // An empty TMPDIR is treated like a missing one.
  info["cacheDir"] = (tmp && *tmp) ? tmp : "/tmp";
  return info;
}

}  // namespace kovra
