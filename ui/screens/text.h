// Text helpers shared by the screens.
#pragma once

#include <string>

namespace kovra::screens {

// Without surrounding white space (any Unicode space, as typed or pasted).
std::string trim(const std::string& s);
// Lower case in every script.
std::string lower(const std::string& s);
// Number of characters (not bytes).
long length(const std::string& s);

}  // namespace kovra::screens
