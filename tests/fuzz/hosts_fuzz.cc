// The bootstrap hosts document ({"hosts": [...]}) as the start-up refresh
// reads it, and the host list it may install: whatever the document holds,
// the list in use stays a short list of plain host names with the current
// host among them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/api.h"
#include "service/api_hosts.h"
#include "platform/json_text.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// What the refresh makes of a fetched body: the entries of "hosts", texts as
// they are and anything else as its JSON.
std::optional<std::vector<std::string>> hostList(std::string_view body) {
  auto doc = kovra::parseJsonText(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto it = doc->find("hosts");
  if (it == doc->end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> hosts;
  for (const auto& h : *it) hosts.push_back(h.is_string() ? h.get<std::string>() : h.dump());
  return hosts;
}

bool plainHost(const std::string& h) {
  if (h.empty() || h.front() == '.' || h.back() == '.' || h.find("..") != std::string::npos ||
      h.find('.') == std::string::npos)
    return false;
  for (char c : h)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
  return true;
}

void checkInUse() {
  const auto& hosts = kovra::apiHosts();
  kovra::fuzz::require(!hosts.empty() && hosts.size() <= kovra::kMaxApiHosts, "host list size");
  bool current = false;
  for (const auto& h : hosts) current = current || h == kovra::apiHost();
  kovra::fuzz::require(current, "current host not in the list", kovra::apiHost());
  kovra::fuzz::require(kovra::apiBase().rfind("https://" + kovra::apiHost(), 0) == 0, "API base");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kovra::fuzz::quietGlib();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  kovra::resetApiHostsForTest();

  auto list = hostList(body);
  const auto valid = kovra::validHosts(list.value_or(std::vector<std::string>{}));
  kovra::fuzz::require(valid.size() <= kovra::kMaxApiHosts, "more than the allowed hosts");
  for (const auto& h : valid) kovra::fuzz::require(plainHost(h), "not a plain host name", h);

  const auto before = kovra::apiHosts();
  const bool adopted = kovra::Api::setHosts(list);
  kovra::fuzz::require(adopted == !valid.empty(), "adopted a list without valid hosts");
  if (adopted) {
    kovra::fuzz::require(kovra::apiHosts() == valid, "the list in use is not the valid hosts");
    checkInUse();
    // The host that answered last stays current across another refresh.
    kovra::noteApiHostAnswered(valid.back());
    kovra::Api::setHosts(list);
    kovra::fuzz::require(kovra::apiHost() == valid.back(), "current host not kept");
  } else {
    kovra::fuzz::require(kovra::apiHosts() == before, "a refused list changed the hosts");
  }

  // The same text as a list of lines (how the stored list comes back).
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= body.size(); ++i)
    if (i == body.size() || body[i] == '\n') {
      lines.emplace_back(body.substr(start, i - start));
      start = i + 1;
    }
  for (const auto& h : kovra::validHosts(lines))
    kovra::fuzz::require(plainHost(h), "not a plain host name", h);
  return 0;
}
