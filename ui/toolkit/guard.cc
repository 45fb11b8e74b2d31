/*
 * Turns an exception caught at the edge of a handler into a log line and a toast. glibmm calls
 * onEscaped() while the exception is still being handled, so a bare rethrow there lets
 * reportHandlerFailure() sort it by type.
 */
#include "ui/toolkit/guard.h"

#include <cxxabi.h>
#include <glib.h>
#include <glibmm/exceptionhandler.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <typeinfo>

#include "platform/settings.h"
#include "ui/toolkit/toast.h"

namespace kovra {

namespace {

std::string typeName(const std::type_info& t) {
  int status = 0;
  // The demangled name is a malloc'ed buffer, hence std::free, which accepts null. On failure the
  // mangled name is used.
  char* name = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : t.name();
  std::free(name);
  return out;
}

void onEscaped() {
  try {
    throw;
  } catch (...) {
    reportHandlerFailure("a signal handler");
  }
}

}  // namespace

void reportHandlerFailure(const char* what) noexcept {
  // A bare throw with no exception in flight would call std::terminate.
  if (!std::current_exception()) return;
  try {
    try {
      throw;
    } catch (const SettingsError& e) {
      g_warning("%s: %s", what, e.what());
      toast(kSettingsFailedText);
    } catch (const std::exception& e) {
      g_warning("%s failed: %s", what, typeName(typeid(e)).c_str());
      toast(kActionFailedText);
    } catch (...) {
      g_warning("%s failed: an exception of an unknown type", what);
      toast(kActionFailedText);
    }
  } catch (...) {
    // The toast itself failed (no memory, a broken window): the log line is
    // all there is.
  }
}

void installSignalGuard() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  Glib::add_exception_handler(sigc::ptr_fun(&onEscaped));
}

}  // namespace kovra
