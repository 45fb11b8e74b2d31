/*
 * Stores the list of executable names that bypass the VPN and builds the list of running programs
 * to choose from. The stored list goes through a JSON file and is parsed again on each read, with
 * no copy kept in memory. The scan walks the process table, reduces each process's exe link to a
 * bare file name, filters and deduplicates the names, then sorts them.
 */
#include "engine/direct_apps.h"

#include <dirent.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/paths.h"

namespace kovra {

namespace {

bool isPid(const char* name) {
  if (!*name) return false;
  for (const char* p = name; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

std::optional<std::string> readLink(const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    // readlink cuts a long target silently and adds no terminator, so a result that fills the
    // buffer may be incomplete and is read again with twice the room.
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

std::string lower(const std::string& s) {
  gchar* l = g_utf8_strdown(s.c_str(), static_cast<gssize>(s.size()));
  std::string out = l ? l : s;
  g_free(l);
  return out;
}

}  // namespace

std::string DirectApps::appsFile(const std::string& dataDir) { return dataDir + "/direct-apps.json"; }

std::vector<std::string> DirectApps::directApps(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  auto doc = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  std::vector<std::string> names;
  // Text that fails to parse yields a discarded value, which is not an array either, so broken
  // JSON also ends here.
  if (!doc.is_array()) return names;
  for (const auto& v : doc)
    if (v.is_string()) names.push_back(v.get<std::string>());
  return names;
}

void DirectApps::setDirectApps(const std::string& file, const std::vector<std::string>& names) {
  writeFileAtomic(file, nlohmann::json(names).dump(), 0644);
}

bool DirectApps::isInfrastructure(const std::string& name) {
  static const std::regex pattern(
      "^(sh|bash|dash|zsh|systemd.*|dbus.*|gvfs.*|gsd-.*|gnome-(session|shell|keyring).*|at-spi.*|"
      "ibus.*|pipewire.*|wireplumber|pulseaudio|xdg-.*|ssh-agent|sd_.*|fusermount.*|sleep|"
      "tracker.*|evolution.*|Xorg|Xwayland)$");
  // The whole name must match: "sh" drops the shell but keeps "shotwell", while "systemd.*" also
  // drops "systemd-logind".
  return std::regex_match(name, pattern);
}

std::vector<RunningApp> DirectApps::scanRunningApps(const std::string& procRoot) {
  std::map<std::string, std::string> found;  // executable name → title
  if (DIR* dir = ::opendir(procRoot.c_str())) {
    for (;;) {
      errno = 0;
      dirent* e = ::readdir(dir);
      if (!e) break;  // the end, or a failure: keep what we have either way
      if (!isPid(e->d_name)) continue;
      // Another user's processes and kernel threads have no readable link.
      auto target = readLink(procRoot + "/" + e->d_name + "/exe");
      if (!target) continue;
      auto slash = target->rfind('/');
      std::string name = slash == std::string::npos ? *target : target->substr(slash + 1);
      // A program whose file was replaced (an upgrade) while it runs.
      const std::string deleted = " (deleted)";
      // The kernel appends this mark to the link, so "/usr/bin/foo (deleted)" becomes "foo" and
      // shares one entry with a newly started foo.
      for (auto p = name.find(deleted); p != std::string::npos; p = name.find(deleted, p))
        name.erase(p, deleted.size());
      if (name.empty() || isInfrastructure(name)) continue;
      found[name] = name;
    }
    ::closedir(dir);
  }
  for (const char* self : {"xray", "KOVRA-VPN", "kovra-vpn"}) found.erase(self);

  std::vector<std::pair<std::string, RunningApp>> keyed;
  for (auto& [name, title] : found) keyed.push_back({lower(title), RunningApp{name, title}});
  // Names equal in lower case keep the map's byte order, so "App" comes before "app".
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<RunningApp> apps;
  for (auto& k : keyed) apps.push_back(std::move(k.second));
  return apps;
}

Task<std::vector<RunningApp>> DirectApps::runningApps(std::string procRoot) {
  // Nothing is awaited here, so the scan runs in one go on the thread that resumes the task.
  co_return scanRunningApps(procRoot);
}

}  // namespace kovra
