/*
 * Keeps the set of programs that go direct and works out from it the rows, the search result and
 * the wording, with no widgets involved. entries() merges the set with the running programs, and
 * shown() then filters that list and brings the direct ones to the front. The set is a plain
 * vector, so its order of choice survives, and add() keeps repeats out.
 */
#include "ui/screens/desktop_apps_view.h"

#include <algorithm>
#include <set>

#include "ui/screens/text.h"

namespace kovra::appsview {

DirectSet::DirectSet(const std::vector<std::string>& names) {
  for (const auto& n : names) add(n);
}

bool DirectSet::contains(const std::string& name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

void DirectSet::add(const std::string& name) {
  if (!contains(name)) names_.push_back(name);
}

void DirectSet::remove(const std::string& name) { std::erase(names_, name); }

// Equal sizes and a one-way check are enough because neither side holds a name twice: {a, b}
// matches {b, a}, while {a, b} against {a, c} fails on c.
bool DirectSet::sameAs(const DirectSet& other) const {
  if (size() != other.size()) return false;
  return std::all_of(other.names_.begin(), other.names_.end(), [this](const std::string& n) { return contains(n); });
}

std::vector<RunningApp> entries(const DirectSet& direct, const std::vector<RunningApp>& running) {
  // Used just to find direct names that are not running; repeats within `running` itself stay in
  // the result.
  std::set<std::string> names;
  for (const auto& r : running) names.insert(r.name);
  std::vector<RunningApp> out;
  for (const auto& n : direct.names())
    if (!names.count(n)) out.push_back({n, n});
  out.insert(out.end(), running.begin(), running.end());
  return out;
}

std::vector<RunningApp> shown(const std::vector<RunningApp>& entries, const DirectSet& direct,
                              const std::string& searchText) {
  const std::string q = screens::lower(screens::trim(searchText));
  std::vector<RunningApp> first, rest;
  for (const auto& e : entries) {
    const bool passes = q.empty() || screens::lower(e.name).find(q) != std::string::npos ||
                        screens::lower(e.title).find(q) != std::string::npos;
    if (!passes) continue;
    (direct.contains(e.name) ? first : rest).push_back(e);
  }
  // Appending `rest` afterwards keeps the entries' order inside both groups.
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

std::string subtitle(bool loading, const DirectSet& direct) {
  if (loading) return "";
  if (direct.empty()) return "Все идут через VPN";
  return "Напрямую: " + std::to_string(direct.size());
}

std::string rowSubtitle(bool direct) { return direct ? "Напрямую" : "Через VPN"; }

std::string savedToast(bool connected) {
  return connected ? "Список сохранён — VPN переподключается" : "Список сохранён";
}

}  // namespace kovra::appsview
