// Reading colours back from cairo image surfaces in tests.
#pragma once

#include <cairomm/surface.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace kovra::test {

// The straight-alpha ARGB value of one pixel.
inline std::uint32_t pixelAt(const Cairo::RefPtr<Cairo::ImageSurface>& s, int x, int y) {
  s->flush();
  const unsigned char* row = s->get_data() + y * s->get_stride();
  std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
  const std::uint32_t a = p >> 24;
  if (a == 0) return 0;
  auto un = [a](std::uint32_t c) { return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a); };
  return (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
}

// Whether two ARGB values are within `tolerance` on every channel.
inline bool near(std::uint32_t a, std::uint32_t b, int tolerance = 3) {
  for (int shift = 0; shift < 32; shift += 8) {
    int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
    if (std::abs(d) > tolerance) return false;
  }
  return true;
}

// `top` (straight alpha) over an opaque `bottom`.
inline std::uint32_t over(std::uint32_t top, std::uint32_t bottom) {
  const double a = (top >> 24) / 255.0;
  std::uint32_t out = 0xFF000000;
  for (int shift = 0; shift < 24; shift += 8) {
    double c = ((top >> shift) & 0xFF) * a + ((bottom >> shift) & 0xFF) * (1 - a);
    out |= std::uint32_t(c + 0.5) << shift;
  }
  return out;
}

inline std::string hex(std::uint32_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << std::uppercase << v;
  return s.str();
}

}  // namespace kovra::test
