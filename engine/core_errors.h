// CoreErrors: the core's and the kernel's own words for the failures a user
// meets most, explained in Russian with what to do first. The raw line stays
// part of the text (support needs it) and in the core's output buffer.
#pragma once

#include <string>

namespace kovra {

struct CoreErrors {
  // `raw` (a core output line or a start failure) with the explanation in
  // front when it is one of the common causes; otherwise `raw` unchanged.
  // `exe` is the core's path, named in the advice.
  static std::string explain(const std::string& raw, const std::string& exe);
};

}  // namespace kovra
