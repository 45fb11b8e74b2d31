/*
 * Holds the process-wide entry point that a default Project copies, and fills a Project's argument
 * list.
 */
#include "ui/toolkit/project.h"

#include <glib.h>

namespace kovra {

namespace {
EntryPoint& slot() {
  // Built on first use, so static initialisers in other source files can register in any order.
  static EntryPoint e;
  return e;
}
}  // namespace

void registerEntryPoint(EntryPoint entry) {
  if (slot()) g_warning("the application entry point was registered twice");
  slot() = std::move(entry);
}

const EntryPoint& registeredEntryPoint() { return slot(); }

void Project::setEntrypointArguments(const char* const* argv) {
  args_.clear();
  for (auto p = argv; p && *p; ++p) args_.emplace_back(*p);
}

}  // namespace kovra
