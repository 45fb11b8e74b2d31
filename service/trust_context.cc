#include "service/trust_context.h"

#include <glib.h>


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
  std::vector<std::string> roots{kBuiltinRoots};
  roots.insert(roots.end(), addedRoots().begin(), addedRoots().end());
  if (const char* extra = g_getenv("KOVRA_EXTRA_CA_CERTS"); extra && *extra) {
    if (auto text = readTextFile(extra)) {
      roots.push_back(std::move(*text));
    } else {
      g_warning("KOVRA_EXTRA_CA_CERTS: cannot read %s", extra);
    }
  }
  // Cheap: nothing is parsed until a handshake needs it, and an unchanged
  // set changes nothing. A root that cannot be used is skipped on its own.
  installTrust(roots);
}

}  // namespace kovra
