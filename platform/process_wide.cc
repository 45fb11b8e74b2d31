/*
 * Collects reset functions in one list during static initialisation, and sorts a copy by layer
 * whenever they are run or named.
 */
#include "platform/process_wide.h"

#include <algorithm>

namespace kovra {

namespace {

struct Entry {
  ProcessWide::Layer layer;
  // Only the pointer is kept, so the text must outlive the register, as a literal does.
  const char* name;
  ProcessWide::Reset reset;
};

// Filled by static initialisers of other files: constructed on first use.
std::vector<Entry>& entries() {
  static std::vector<Entry> list;
  return list;
}

std::vector<Entry> ordered() {
  std::vector<Entry> list = entries();
  // Stable, so equal layers keep registration order: Engine A, App B, Engine C gives B, A, C.
  std::stable_sort(list.begin(), list.end(),
                   [](const Entry& a, const Entry& b) { return a.layer < b.layer; });
  return list;
}

}  // namespace

bool ProcessWide::add(Layer layer, const char* name, Reset reset) {
  entries().push_back({layer, name, reset});
  return true;
}

void ProcessWide::resetAll() {
  for (const auto& e : ordered()) e.reset();
}

std::vector<std::string> ProcessWide::names() {
  std::vector<std::string> out;
  for (const auto& e : ordered()) out.emplace_back(e.name);
  return out;
}

}  // namespace kovra
