// What the bypass screen ("Программы") shows and saves, decided without
// widgets: the list of programs, the search and order, the subtitle, and
// whether leaving the screen saves.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/direct_apps.h"

namespace kovra::appsview {

// The programs that go direct, in the order they were chosen, each once.
class DirectSet {
 public:
  DirectSet() = default;
  explicit DirectSet(const std::vector<std::string>& names);

  bool contains(const std::string& name) const;
  // Adds at the end (nothing when it is there already).
  void add(const std::string& name);
  void remove(const std::string& name);
  void clear() { names_.clear(); }
  std::size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }
  const std::vector<std::string>& names() const { return names_; }

  // The same names, whatever their order.
  bool sameAs(const DirectSet& other) const;

 private:
  std::vector<std::string> names_;
};

// The rows: first each program set to go direct that is not running (its
// name as title, so it can be switched back), then the running programs in
// the order given.
std::vector<RunningApp> entries(const DirectSet& direct, const std::vector<RunningApp>& running);

// The entries whose name or title contains the search text (trimmed, any
// case), the direct ones first, each group in the entries' order.
std::vector<RunningApp> shown(const std::vector<RunningApp>& entries, const DirectSet& direct,
                              const std::string& searchText);

// Nothing while loading; "Все идут через VPN" or "Напрямую: N".
std::string subtitle(bool loading, const DirectSet& direct);
// A row's line under the title.
std::string rowSubtitle(bool direct);

// The message after saving: the VPN reconnects when it is connected.
std::string savedToast(bool connected);

}  // namespace kovra::appsview
