/*
 * Trims, lower-cases and measures text by Unicode characters, and turns JSON values into text. The
 * GLib calls used here expect valid UTF-8, so invalid input is returned unchanged, or counted in
 * bytes by length.
 */
#include "ui/screens/text.h"

#include <glib.h>

#include <cmath>

namespace kovra::screens {

namespace {
bool valid(const std::string& s) { return g_utf8_validate(s.data(), gssize(s.size()), nullptr); }
}  // namespace

std::string trim(const std::string& s) {
  if (!valid(s)) return s;
  const char* b = s.data();
  const char* e = s.data() + s.size();
  while (b < e && g_unichar_isspace(g_utf8_get_char(b))) b = g_utf8_next_char(b);
  while (e > b) {
    // Steps back by whole characters, so a space of several bytes is dropped in full.
    const char* p = g_utf8_find_prev_char(b, e);
    if (!p || !g_unichar_isspace(g_utf8_get_char(p))) break;
    e = p;
  }
  return std::string(b, e);
}

std::string lower(const std::string& s) {
  if (!valid(s)) return s;
  gchar* l = g_utf8_strdown(s.data(), gssize(s.size()));
  std::string out = l;
  g_free(l);
  return out;
}

long length(const std::string& s) {
  if (!valid(s)) return long(s.size());
  return g_utf8_strlen(s.data(), gssize(s.size()));
}

std::string asText(const nlohmann::ordered_json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer() || v.is_number_unsigned()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Below 1e15 a whole double converts to an integer exactly: 5.0 gives "5", while 2.5 goes to
    // dump.
    if (std::floor(d) == d && std::fabs(d) < 1e15) return std::to_string(std::int64_t(d));
    return v.dump();
  }
  if (v.is_null()) return "";
  return v.dump();
}

}  // namespace kovra::screens
