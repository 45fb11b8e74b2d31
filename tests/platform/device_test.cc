// Device identity and the application map.
#include <gtest/gtest.h>

#include "platform/device.h"
#include "test_support.h"

namespace kovra {
namespace {

using json = nlohmann::ordered_json;
using test::TempDir;

// Expects NAME plus VERSION_ID, with Linux standing in when NAME is absent. PRETTY_NAME and ID
// have no effect, a trailing GNU/Linux or Linux is dropped (Debian GNU/Linux with 12 gives Debian
// 12), the later of two NAME lines wins, and a value starts after the first equals sign, so
// VERSION_ID=a=b keeps a=b.
TEST(DeviceModel, FromOsRelease) {
  struct Case {
    const char* text;
    const char* model;
  } cases[] = {
      {"NAME=\"Ubuntu\"\nVERSION_ID=\"24.04\"\nID=ubuntu\n", "Ubuntu 24.04"},
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "Debian 12"},
      {"NAME=\"Fedora Linux\"\nVERSION_ID=40\n", "Fedora 40"},
      {"NAME=\"Arch Linux\"\nID=arch\nBUILD_ID=rolling\n", "Arch"},
      {"NAME=Old\nNAME=New\nVERSION_ID=1\n", "New 1"},
      {"ID=whatever\n", "Linux"},
      {"NAME=\"openSUSE Tumbleweed\"\r\nVERSION_ID=\"20240101\"\r\n", "openSUSE Tumbleweed 20240101"},
      {"VERSION_ID=a=b\n", "Linux a=b"},
      {"", "Linux"},
  };
  for (const auto& c : cases) EXPECT_EQ(Device::modelFromOsRelease(c.text), c.model) << c.text;
}

TEST(DeviceModel, FilesOrTheirAbsence) {
  TempDir dir;
  test::writeFile(dir / "os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
  EXPECT_EQ(Device::deviceModel(dir / "os-release"), "Debian 12");
  // A missing file gives an empty model here, but the id below becomes the word unknown.
  EXPECT_EQ(Device::deviceModel(dir / "missing"), "");

  test::writeFile(dir / "machine-id", "  0123456789abcdef0123456789abcdef\n");
  EXPECT_EQ(Device::deviceId(dir / "machine-id"), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(Device::deviceId(dir / "missing"), "unknown");
}

TEST(AppInfo, VersionAndCacheDir) {
  {
    test::ScopedEnv env({{"TMPDIR", "/var/tmp/kovra-test"}});
    // Compared as dumped text, so member order counts as well as values.
    EXPECT_EQ(Device::appInfo().dump(),
              (json{{"version", "0.9.12"}, {"build", 35}, {"abi", "linux"}, {"cacheDir", "/var/tmp/kovra-test"}})
                  .dump());
  }
  // Made after the block above has ended the first override, so the two do not overlap.
  test::ScopedEnv env({{"TMPDIR", std::nullopt}});
  EXPECT_EQ(Device::appInfo()["cacheDir"], "/tmp");
}

}  // namespace
}  // namespace kovra
