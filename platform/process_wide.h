// ProcessWide: the register of the program's process-wide objects.
//
// Where the program has exactly one of something (the engine, the desktop
// proxy, the relay, the Store, the preferences …) it is an object reached
// through X::i() and put back to its first state by X::resetForTest(). Each
// registers that reset here, next to its definition, so tests reset
// everything the program holds with one call (test::resetProcessState())
// and nobody keeps a list of them by hand.
#pragma once

#include <string>
#include <vector>

namespace kovra {

class ProcessWide {
 public:
  // Upper layers hold on to lower ones, so they are reset first, in this
  // order; within a layer in the order of registration.
  enum class Layer { App, Ui, State, Update, Service, Engine, Platform };
  using Reset = void (*)();

  // Registers the reset of the object `name`. Returns true, to initialise a
  // constant at namespace scope in the object's source file:
  //   [[maybe_unused]] const bool registered =
  //       ProcessWide::add(ProcessWide::Layer::Engine, "SysProxy", &SysProxy::resetForTest);
  static bool add(Layer layer, const char* name, Reset reset);

  // Calls every registered reset (tests only: nothing may be in flight).
  static void resetAll();

  // The registered names, in the order resetAll() uses.
  static std::vector<std::string> names();
};

}  // namespace kovra
