/*
 * Turns GLib errors into C++ exceptions and tells network failures from the rest. throwGError
 * copies the GError into a GioError, or picks Cancelled for a cancelled operation, and
 * isNetworkFailure lets whoever catches the exception decide whether another host or route is
 * worth a try.
 */
#include "async/errors.h"

#include <gio/gio.h>

namespace kovra {

GioError::GioError(GQuark d, int c, const std::string& message)
    : std::runtime_error(message), domain(d), code(c) {}

GioError::GioError(const GError* e)
    : std::runtime_error(e && e->message ? e->message : "unknown error"),
      domain(e ? e->domain : 0),
      code(e ? e->code : 0) {}

bool GioError::isNetworkFailure() const {
  if (domain == G_RESOLVER_ERROR) return true;
  if (domain == G_TLS_ERROR) {
    // Certificate, handshake and "not TLS" failures all mean this host
    // cannot be talked to as it should; another one may work.
    return code == G_TLS_ERROR_HANDSHAKE || code == G_TLS_ERROR_BAD_CERTIFICATE ||
           code == G_TLS_ERROR_NOT_TLS || code == G_TLS_ERROR_EOF || code == G_TLS_ERROR_MISC ||
           code == G_TLS_ERROR_CERTIFICATE_REQUIRED;
  }
  if (domain == G_IO_ERROR) {
    switch (code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_NOT_FOUND:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_CONNECTION_CLOSED:
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_PROXY_FAILED:
      case G_IO_ERROR_PROXY_AUTH_FAILED:
      case G_IO_ERROR_PROXY_NEED_AUTH:
      case G_IO_ERROR_PROXY_NOT_ALLOWED:
      case G_IO_ERROR_PARTIAL_INPUT:
        return true;
      default:
        return false;
    }
  }
  return false;
}

void throwGError(GError* e) {
  if (!e) throw GioError(G_IO_ERROR, G_IO_ERROR_FAILED, "unknown error");
  if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(e);
    throw Cancelled();
  }
  // The copy is made before the GError is freed, because the message it reads lives in that
  // memory.
  GioError err(e);
  g_error_free(e);
  throw err;
}

bool isNetworkFailure(const std::exception& e) {
  // Cancelled matches neither cast and gives false. A socket time-out arrives as a GioError with
  // G_IO_ERROR_TIMED_OUT, a time limit that ran out as TimedOut, and both give true.
  if (auto* g = dynamic_cast<const GioError*>(&e)) return g->isNetworkFailure();
  return dynamic_cast<const TimedOut*>(&e) != nullptr;
}

}  // namespace kovra
