// Small helpers shared by the fuzz harnesses.
#pragma once

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace kovra::fuzz {

// A broken invariant: report it the way a sanitizer would and abort, so
// libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "==FUZZ== invariant broken: %s %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

inline void require(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

// Text that ends up in widgets, headers or JSON we write must be UTF-8.
inline bool isUtf8(const std::string& s) {
  return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

// GLib's debug output (g_debug on every rejected input) only slows a run.
inline void quietGlib() {
  g_log_set_handler(nullptr, static_cast<GLogLevelFlags>(G_LOG_LEVEL_DEBUG | G_LOG_LEVEL_INFO),
                    [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
}

// A private (0700) directory under $TMPDIR for this process, removed when the
// run ends normally; a crashed run leaves it for a look.
inline const std::string& scratchDir() {
  // Never destroyed: the exit handler below still needs it.
  static const std::string* dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kovra-fuzz-XXXXXX").string();
    if (!::g_mkdtemp(pattern.data())) fail("cannot make a scratch directory");
    auto* d = new std::string(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratchDir(), ignored);
    });
    return d;
  }();
  return *dir;
}

}  // namespace kovra::fuzz
