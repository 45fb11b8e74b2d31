/*
 * Turns the manifest's JSON text into a Manifest and words the question shown for it. Parsing is
 * strict about the outer shape, where it throws ManifestError, and lenient about members, where a
 * wrong kind reads as absent. The defaults left by parse() are what offers() and forces() in the
 * header, and the fallback texts in UpdateQuestion::of(), work with.
 */
#include "update/manifest.h"

#include <cmath>

#include "platform/json_text.h"

namespace kovra {

namespace {

std::int64_t intMember(const nlohmann::ordered_json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    // A build written as 36.0 is still build 36; anything not finite or out
    // of range is no build at all.
    const double d = it->get<double>();
    // The bound lies just below 2^53 (about 9.007e15), so whole numbers are still exact in a
    // double and the cast below cannot overflow.
    if (!std::isfinite(d) || std::fabs(d) > 9e15) return 0;
    // The cast drops any fraction: 36.9 becomes 36.
    return static_cast<std::int64_t>(d);
  }
  return 0;
}

std::optional<std::string> textMember(const nlohmann::ordered_json& doc, const std::string& key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  std::string s = it->get<std::string>();
  // Empty text counts as absent, so a package member of "" makes offers() false instead of
  // offering an empty URL.
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

Manifest Manifest::parse(std::string_view body, const std::string& abi) {
  auto doc = parseJsonText(body);
  if (!doc) throw ManifestError("the update manifest is not JSON");
  if (!doc->is_object()) throw ManifestError("the update manifest is not a JSON object");
  Manifest m;
  m.version = textMember(*doc, "version").value_or("");
  m.build = intMember(*doc, "build");
  m.minBuild = intMember(*doc, "min_build");
  m.notes = textMember(*doc, "notes");
  m.package = textMember(*doc, abi);
  m.sha256 = textMember(*doc, "sha256");
  return m;
}

UpdateQuestion UpdateQuestion::of(const Manifest& manifest, bool forced) {
  UpdateQuestion q;
  q.forced = forced;
  if (forced) {
    q.title = "Нужно обновить программу";
    // The notes continue the sentence here, hence the lower-case fallback.
    q.text = "Эта версия больше не поддерживается. Установите " + manifest.version + ": " +
             manifest.notes.value_or("исправления и улучшения");
  } else {
    q.title = "Доступна версия " + manifest.version;
    q.text = manifest.notes.value_or("Исправления и улучшения");
  }
  return q;
}

}  // namespace kovra
