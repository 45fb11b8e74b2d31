// The manifest as read, the installer's reading of pkexec's output and the
// restart command, and what the download dialog shows in each phase.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/screens/update_view.h"
#include "update/installer.h"
#include "update/manifest.h"

namespace kovra {
namespace {

// Each case gives a body and the fields that parse must return for the "linux" platform. Missing
// members and members of the wrong type, such as the string "36", null or the number 5, do not
// fail the parse: they leave "", 0 or an empty optional. Empty notes count as absent too. The
// number 36.0 is accepted as 36 and -1 is kept, while 1e300, which no 64-bit integer can hold,
// gives 0. A body with only an "android" link has no package for "linux".
TEST(UpdateManifest, MembersAreReadOrCountAsAbsent) {
  struct Case {
    std::string body;
    std::string version;
    std::int64_t build, minBuild;
    std::optional<std::string> notes, package, sha256;
  } cases[] = {
      {R"({"version":"0.9.13","build":36,"min_build":30,"notes":"N","linux":"https://h/p.deb","sha256":"ab",
          "windows":"https://h/p.exe"})",
       "0.9.13", 36, 30, "N", "https://h/p.deb", "ab"},
      {R"({})", "", 0, 0, {}, {}, {}},
      {R"({"build":"36","min_build":null,"linux":5,"notes":""})", "", 0, 0, {}, {}, {}},
      {R"({"build":36.0,"min_build":-1})", "", 36, -1, {}, {}, {}},
      {R"({"build":1e300})", "", 0, 0, {}, {}, {}},
      {R"({"android":"https://h/a.apk"})", "", 0, 0, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const Manifest m = Manifest::parse(c.body, "linux");
    EXPECT_EQ(m.version, c.version);
    EXPECT_EQ(m.build, c.build);
    EXPECT_EQ(m.minBuild, c.minBuild);
    EXPECT_EQ(m.notes, c.notes);
    EXPECT_EQ(m.package, c.package);
    EXPECT_EQ(m.sha256, c.sha256);
  }
  // A body that is not a complete JSON object throws instead of reading as empty: no text, an
  // array, a string, a bare number, a cut-off object and an invalid first byte. Compare "{}"
  // above, which parses to all defaults.
  for (const char* bad : {"", "[]", "\"text\"", "36", "{\"build\":", "\xff{}"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Manifest::parse(bad, "linux"), ManifestError);
  }
}

TEST(UpdateManifest, OfferAndForce) {
  Manifest m;
  m.build = 36;
  m.minBuild = 36;
  // Build 36 is newer than 35, so the missing package alone holds the offer back here.
  EXPECT_FALSE(m.offers(35)) << "no package: nothing is offered";
  m.package = "https://h/p.deb";
  EXPECT_TRUE(m.offers(35));
  // The comparison is strict: build 36 is not offered to a program that is already at 36.
  EXPECT_FALSE(m.offers(36));
  // An update is forced on builds below minBuild: 35 < 36 is forced, 36 itself is not.
  EXPECT_TRUE(m.forces(35));
  EXPECT_FALSE(m.forces(36));
}

// The expected line is the last one that is not blank, trimmed at both ends, so trailing blank
// lines, "\r" and the indent of "  cannot access archive" all disappear. Input of nothing but
// white space gives "".
TEST(UpdateInstaller, TheLastLineOfTheAgentsComplaint) {
  struct Case {
    std::string err, line;
  } cases[] = {
      {"Error executing command as another user: Request dismissed\n",
       "Error executing command as another user: Request dismissed"},
      {"Error executing command as another user: Not authorized\n\nThis incident has been reported.\n\n  ",
       "This incident has been reported."},
      {"dpkg: error processing archive x.deb (--install):\r\n  cannot access archive\r\n", "cannot access archive"},
      {"", ""},
      {"   \n\t", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Installer::lastLine(c.err), c.line) << c.err;
}

TEST(UpdateInstaller, TheRestartTakesThePathAsAnArgumentNotAsScript) {
  const auto cmd = Installer::restartCommand("/opt/kovra vpn/$(reboot)/kovra-vpn");
  // ASSERT rather than EXPECT, because the indexing below needs the four elements to exist.
  ASSERT_EQ(cmd.size(), 4u);
  EXPECT_EQ(cmd[0], "sh");
  EXPECT_EQ(cmd[1], "-c");
  // With sh -c, the argument after the script becomes $0. The double quotes keep it one word and
  // the shell does not expand its value again, so the space and the "$(reboot)" in the path stay
  // plain characters.
  EXPECT_EQ(cmd[2], "sleep 2; exec \"$0\"");
  EXPECT_EQ(cmd[3], "/opt/kovra vpn/$(reboot)/kovra-vpn");
}

TEST(UpdateDownloadView, EachPhaseShowsItsBarTextAndButtons) {
  using P = UpdateDownload::Phase;
  namespace uv = updateview;
  struct Case {
    P phase;
    std::optional<double> progress;
    std::optional<std::string> error;
    bool bar;
    // Empty while bar is true means a bar with no known share, as when downloading without
    // progress; the failed cases have neither.
    std::optional<double> fraction;
    std::string text;
    std::vector<std::string> buttons;
  } cases[] = {
      {P::Downloading, {}, {}, true, {}, "Загрузка…", {"Отмена"}},
      {P::Downloading, 0.0, {}, true, 0.0, "Загрузка… 0%", {"Отмена"}},
      {P::Downloading, 0.404, {}, true, 0.404, "Загрузка… 40%", {"Отмена"}},
      {P::Downloading, 0.995, {}, true, 0.995, "Загрузка… 100%", {"Отмена"}},
      {P::Installing, 1.0, {}, true, 1.0, "Загрузка… 100%", {}},
      {P::Failed, 0.5, UpdateDownload::kDownloadFailed, false, {}, UpdateDownload::kDownloadFailed,
       {"Закрыть", "Повторить"}},
      {P::Failed, 1.0, "Не удалось установить обновление (error: Request dismissed)", false, {},
       "Не удалось установить обновление (error: Request dismissed)", {"Закрыть", "Повторить"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = uv::downloadView(c.phase, c.progress, c.error);
    EXPECT_EQ(v.bar, c.bar);
    EXPECT_EQ(v.fraction.has_value(), c.fraction.has_value());
    // EXPECT_EQ does not end the test on a mismatch, so both optionals are checked again before
    // they are dereferenced.
    if (v.fraction && c.fraction) {
      EXPECT_DOUBLE_EQ(*v.fraction, *c.fraction);
    }
    // The percentage is rounded, not cut off: 0.404 shows 40% and 0.995 already shows 100%.
    EXPECT_EQ(v.text, c.text);
    EXPECT_EQ(v.buttons, c.buttons);
  }
}

}  // namespace
}  // namespace kovra
