// The service's version manifest: which build is newest, which is the oldest
// still supported, the release notes and where the package is.
//
//   {"version": "0.9.13", "build": 36, "min_build": 30, "notes": "…",
//    "linux": "https://…/kovra-vpn_0.9.13_amd64.deb", "sha256": "…"}
//
// Members other than these are ignored (packages for other platforms).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kovra {

// A manifest that cannot be used: not JSON, or not an object.
struct ManifestError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Manifest {
  std::string version;                  // shown to the user; "" when absent
  std::int64_t build = 0;               // absent counts as 0
  std::int64_t minBuild = 0;            // absent counts as 0
  std::optional<std::string> notes;     // none when absent or empty
  std::optional<std::string> package;   // the package URL for our platform
  std::optional<std::string> sha256;    // the package's digest, when published

  // Reads `body`; the package URL is the member named `abi` ("linux").
  // Members of the wrong kind count as absent. Throws ManifestError for a
  // body that is not a JSON object.
  static Manifest parse(std::string_view body, const std::string& abi);

  // Whether a build newer than `mine` is offered with a package.
  bool offers(std::int64_t mine) const { return build > mine && package.has_value(); }
  // Whether `mine` is below the lowest supported build.
  bool forces(std::int64_t mine) const { return mine < minBuild; }
};

// What the update question says.
struct UpdateQuestion {
  bool forced = false;
  std::string title;
  std::string text;

  // "Доступна версия …" with the notes, or the forced "Нужно обновить
  // программу" that names the version to install.
  static UpdateQuestion of(const Manifest& manifest, bool forced);
};

// What the download dialog needs to fetch and check the package.
struct UpdateOffer {
  std::string version;
  std::string url;
  std::optional<std::string> sha256;
};

}  // namespace kovra
