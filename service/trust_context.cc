#include "service/trust_context.h"

#include <glib.h>

#include <exception>

#include "platform/paths.h"
#include "platform/trust.h"

namespace kovra {

namespace {

std::vector<std::string>& addedRoots() {
  static std::vector<std::string> roots;
  return roots;
}

}  // namespace

void addTrustedRoots(const std::string& pemText) {
  for (auto& block : pemBlocks(pemText)) addedRoots().push_back(std::move(block));
}

void resetTrustedRootsForTest() { addedRoots().clear(); }

void trustContext() {
  std::vector<std::string> blocks = pemBlocks(kBuiltinRoots);
  blocks.insert(blocks.end(), addedRoots().begin(), addedRoots().end());
  if (const char* extra = g_getenv("KOVRA_EXTRA_CA_CERTS"); extra && *extra) {
    if (auto text = readTextFile(extra)) {
      for (auto& b : pemBlocks(*text)) blocks.push_back(std::move(b));
    } else {
      g_warning("KOVRA_EXTRA_CA_CERTS: cannot read %s", extra);
    }
  }
  try {
    // Installing the same set again changes nothing, so this stays cheap.
    installTrust(blocks);
    return;
  } catch (const std::exception& e) {
    g_warning("TLS trust not amended with the added roots: %s", e.what());
  }
  // One of the added roots is unusable: the built-in ones still count.
  try {
    installTrust(pemBlocks(kBuiltinRoots));
  } catch (const std::exception& e) {
    // An unreadable system bundle: keep whatever trust is in place rather
    // than lose the system's roots.
    g_warning("TLS trust not amended: %s", e.what());
  }
}

}  // namespace kovra
