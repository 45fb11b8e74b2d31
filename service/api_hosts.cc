/*
 * Holds one process-wide list of API hosts plus the current one, and builds the base address of
 * requests from the current host and the settings' port. The state fills itself from the settings
 * on first use. After that, a new list passes through trimming, lower-casing and a host-name check
 * before it replaces the old one, and an answering host can only move the current choice within
 * that list.
 */
#include "service/api_hosts.h"

#include <algorithm>
#include <cctype>

#include "platform/process_wide.h"
#include "platform/settings.h"

namespace kovra {

namespace {

struct HostState {
  bool ready = false;
  std::vector<std::string> hosts;
  std::string current;
};

HostState& state() {
  static HostState s;
  if (!s.ready) {
    // The built-in default is the deployment's pair of hosts; an entry that
    // would not pass as a bootstrap host is still used as given.
    const auto& configured = Settings::get().apiHosts;
    s.hosts.assign(configured.begin(),
                   configured.begin() + std::min(configured.size(), kMaxApiHosts));
    s.current = s.hosts.empty() ? std::string() : s.hosts.front();
    s.ready = true;
  }
  return s;
}

bool isLabelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// The whole of ^[a-z0-9-]+(\.[a-z0-9-]+)+$.
bool isHostName(const std::string& s) {
  std::size_t labels = 0, len = 0;
  for (char c : s) {
    if (c == '.') {
      if (len == 0) return false;
      ++labels;
      len = 0;
    } else if (isLabelChar(c)) {
      ++len;
    } else {
      return false;
    }
  }
  if (len == 0) return false;
  // Labels are counted at dots, so the last one is added here: "a.b.c" gives 2 + 1 = 3, while
  // "localhost" gives 0 + 1 and is refused.
  return labels + 1 >= 2;
}

std::string trimLower(const std::string& s) {
  auto isBlank = [](unsigned char c) { return std::isspace(c) != 0; };
  std::size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  std::string out = s.substr(b, e - b);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// The reference is to the live list, so iterators into it do not survive a successful
// setApiHosts().
const std::vector<std::string>& apiHosts() { return state().hosts; }

const std::string& apiHost() { return state().current; }

int apiPort() { return Settings::get().apiPort; }

std::string apiBase() {
  std::string base = "https://" + apiHost();
  if (apiPort() != 443) base += ":" + std::to_string(apiPort());
  return base;
}

std::vector<std::string> validHosts(const std::vector<std::string>& raw) {
  std::vector<std::string> out;
  for (const auto& entry : raw) {
    std::string h = trimLower(entry);
    if (!isHostName(h)) continue;
    out.push_back(std::move(h));
    // Only accepted entries count towards the limit; duplicates are kept and count too.
    if (out.size() == kMaxApiHosts) break;
  }
  return out;
}

bool setApiHosts(const std::optional<std::vector<std::string>>& raw) {
  // No list at all is treated as an empty one and refused below.
  auto hosts = validHosts(raw.value_or(std::vector<std::string>{}));
  if (hosts.empty()) return false;
  auto& s = state();
  s.hosts = std::move(hosts);
  if (std::find(s.hosts.begin(), s.hosts.end(), s.current) == s.hosts.end())
    s.current = s.hosts.front();
  return true;
}

void noteApiHostAnswered(const std::string& host) {
  auto& s = state();
  if (std::find(s.hosts.begin(), s.hosts.end(), host) != s.hosts.end()) s.current = host;
}

// Clearing ready makes the next state() call read the settings again.
void resetApiHostsForTest() { state() = HostState{}; }

namespace {
[[maybe_unused]] const bool registered =
    ProcessWide::add(ProcessWide::Layer::Service, "ApiHosts", &resetApiHostsForTest);
}  // namespace

}  // namespace kovra
