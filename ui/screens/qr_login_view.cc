/*
 * Reads the service's sign-in replies leniently: a missing or odd field becomes an empty text or a
 * default number instead of an error.
 */
#include "ui/screens/qr_login_view.h"

#include <cmath>
#include <cstdio>

#include "ui/screens/text.h"

namespace kovra::qrview {

namespace {
std::string member(const Json& reply, const char* key) {
  if (!reply.is_object()) return "";
  auto it = reply.find(key);
  return it == reply.end() ? "" : screens::asText(*it);
}
}  // namespace

std::string code(const Json& reply) { return member(reply, "code"); }

std::string qrText(const Json& reply) { return member(reply, "qr"); }

// Accepts a number or numeric text and drops the fraction: 179.9 gives 179, "abc" gives 180, -5
// gives 0 and 100000 gives 86400.
int ttl(const Json& reply) {
  if (!reply.is_object()) return kDefaultTtl;
  auto it = reply.find("ttl");
  if (it == reply.end() || it->is_null()) return kDefaultTtl;
  double v = 0;
  if (it->is_number()) v = it->get<double>();
  else if (it->is_string()) {
    try {
      v = std::stod(it->get<std::string>());
    } catch (const std::exception&) {
      return kDefaultTtl;
    }
  } else {
    return kDefaultTtl;
  }
  // std::stod also reads "nan" and "inf", which cannot be converted to int.
  if (!std::isfinite(v)) return kDefaultTtl;
  // A day is far more than any code lives; a larger number is a mistake.
  if (v < 0) return 0;
  if (v > 86400) return 86400;
  return static_cast<int>(v);
}

std::string countdown(int secondsLeft) {
  if (secondsLeft < 0) secondsLeft = 0;
  char buf[64];
  // 125 seconds read as 2:05.
  std::snprintf(buf, sizeof buf, "Код действует ещё %d:%02d", secondsLeft / 60, secondsLeft % 60);
  return buf;
}

bool codeEnded(const std::string& errorCode) { return errorCode == "expired" || errorCode == "invalid_code"; }

}  // namespace kovra::qrview
