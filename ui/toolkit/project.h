// Project: what a view runs — the application's entry point and the
// arguments the launcher hands it.
//
// The application library registers its entry point once when it is loaded
// (registerEntryPoint in a static initialiser); a Project made without one
// runs that. Tests give a Project their own entry point.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "async/task.h"

namespace kovra {

using EntryPoint = std::function<Task<void>()>;

// Called once by the application library. A second registration replaces
// the first (and says so in the log).
void registerEntryPoint(EntryPoint entry);
const EntryPoint& registeredEntryPoint();

class Project {
 public:
  Project() : entry_(registeredEntryPoint()) {}
  explicit Project(EntryPoint entry) : entry_(std::move(entry)) {}

  // A copy of a null-terminated vector (null means none).
  void setEntrypointArguments(const char* const* argv);
  const std::vector<std::string>& entrypointArguments() const { return args_; }

  const EntryPoint& entryPoint() const { return entry_; }

 private:
  EntryPoint entry_;
  std::vector<std::string> args_;
};

}  // namespace kovra
