// Guards around the UI's handlers: no exception leaves a GTK signal handler.
//
// An exception that escapes a gtkmm handler lands in glibmm, whose default
// is to end the program (g_error). A handler that reads the deployment
// settings, or opens a link built from them, must not take the window down
// with it: such handlers are wrapped with guarded(), and installSignalGuard()
// sends whatever still escapes any gtkmm handler to the same place. Either
// way the failure is logged and the user is told in a toast; the program
// carries on.
#pragma once

#include <utility>

namespace kovra {

// What the user reads when a handler failed.
inline constexpr const char* kActionFailedText = "Не удалось выполнить действие";
inline constexpr const char* kSettingsFailedText = "Не удалось прочитать настройки программы";

// Call only inside a catch block: logs the exception being handled and
// shows the toast. `what` names the action ("link Поддержка"). Only the
// settings' own errors (file and member, nothing private) are logged with
// their message; of anything else only the type is, since messages of
// parsers and the service can quote what they were given.
void reportHandlerFailure(const char* what) noexcept;

// `action` wrapped so that nothing it throws leaves it. For handlers with
// no result (clicks, activations).
template <class F>
auto guarded(const char* what, F action) {
  return [what, action = std::move(action)](auto&&... args) mutable noexcept {
    try {
      action(std::forward<decltype(args)>(args)...);
    } catch (...) {
      reportHandlerFailure(what);
    }
  };
}

// Installs glibmm's exception handler for this thread (once): an exception
// escaping any gtkmm signal handler or virtual function is reported as
// above instead of ending the program. The view and the binding install it.
void installSignalGuard();

}  // namespace kovra
