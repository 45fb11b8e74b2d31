// Runs the kit's gallery in both brightnesses and keeps the pictures as
// artifacts of the test run for people to look at.
#include <gtest/gtest.h>

#include <cairomm/surface.h>
#include <glib.h>

#include <filesystem>
#include <string>

#include "pixels.h"
#include "test_support.h"

namespace kovra {
namespace {

TEST(Gallery, RendersBothBrightnesses) {
  const std::string gallery = KOVRA_GALLERY;
  const std::string dir = test::buildDir() + "/artifacts";
  std::filesystem::create_directories(dir);
  struct Shot {
    const char* name;
    bool dark;
    std::uint32_t page;
  };
  for (Shot shot : {Shot{"gallery-light.png", false, 0xFFF2F2F7}, Shot{"gallery-dark.png", true, 0xFF000000}}) {
    const std::string file = dir + "/" + shot.name;
    std::filesystem::remove(file);
    std::vector<std::string> argv = {gallery, "--screenshot", file};
    if (shot.dark) argv.push_back("--dark");
    std::string out, err;
    ASSERT_EQ(test::runCommand(argv, &out, &err), 0) << err;
    auto png = Cairo::ImageSurface::create_from_png(file);
    // Two columns of controls, taller than any screen.
    EXPECT_GT(png->get_width(), 900);
    EXPECT_GT(png->get_height(), 1500);
    EXPECT_TRUE(test::near(test::pixelAt(png, 3, 3), shot.page)) << shot.name << " " << test::hex(test::pixelAt(png, 3, 3));
    EXPECT_TRUE(test::near(test::pixelAt(png, png->get_width() - 3, png->get_height() - 3), shot.page)) << shot.name;
    std::cout << "saved " << file << std::endl;
  }
}

}  // namespace
}  // namespace kovra
