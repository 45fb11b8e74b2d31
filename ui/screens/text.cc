#include "ui/screens/text.h"

#include <glib.h>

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

}  // namespace kovra::screens
