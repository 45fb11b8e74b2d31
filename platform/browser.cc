/*
 * Hands a link to the desktop after checking its scheme and host with GLib's URI parser.
 */
#include "platform/browser.h"

#include <gio/gio.h>

namespace kovra {

bool isWebUrl(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  // Schemes compare without regard to case, so "HTTPS" passes. Both strings belong to the parsed
  // URI, so the verdict is reached before it is released.
  bool ok = scheme && (g_ascii_strcasecmp(scheme, "https") == 0 ||
                       g_ascii_strcasecmp(scheme, "http") == 0) &&
            host && *host;
  g_uri_unref(uri);
  return ok;
}

bool openUrl(const std::string& url) {
  if (!isWebUrl(url)) {
    g_debug("not opening \"%s\": only http(s) links are opened", url.c_str());
    return false;
  }
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    g_debug("cannot open \"%s\": %s", url.c_str(), err ? err->message : "no handler");
    if (err) g_error_free(err);
    return false;
  }
  return true;
}

}  // namespace kovra
