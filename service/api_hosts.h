// The service's API hosts: the list the transport tries, and which of them
// answered last.
//
// The list starts from the deployment settings, is replaced by the stored
// bootstrap list at start and by a fresh one when the start-up refresh
// succeeds. The current host is sticky: the host that answered last is tried
// first next time.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kovra {

// At most this many hosts are kept from any list.
constexpr std::size_t kMaxApiHosts = 8;

// The current list, in order.
const std::vector<std::string>& apiHosts();
// The current host, one of apiHosts().
const std::string& apiHost();
// "https://" + apiHost(), with ":port" when the settings' API port is not 443.
std::string apiBase();
// The API port from the settings.
int apiPort();

// Trims and lower-cases every entry and keeps the first 8 that are host
// names of at least two labels of letters, digits and hyphens (no scheme,
// port, path, underscore or trailing dot).
std::vector<std::string> validHosts(const std::vector<std::string>& raw);

// Adopts `raw` after validHosts(); false (and nothing changed) when no entry
// is valid. When the current host is not in the new list, its first entry
// becomes current.
bool setApiHosts(const std::optional<std::vector<std::string>>& raw);

// A host answered: it becomes current when it is in the list.
void noteApiHostAnswered(const std::string& host);

// Back to the settings' hosts (tests).
void resetApiHostsForTest();

}  // namespace kovra
