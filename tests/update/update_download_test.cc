// The update package's way from the service to the package tool: the
// download over HTTPS (with and without a length, cut off, cancelled, over
// plain HTTP), the checks it passes before pkexec, and the installation with
// a stand-in pkexec first on PATH (tests/update/bin/pkexec).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "store_fixture.h"
#include "update/download.h"
#include "update/installer.h"
#include "update/package_check.h"
#include "update/updater.h"

namespace kovra {
namespace {

using test::FakeReply;
using test::waitFor;
using namespace std::chrono_literals;

constexpr const char* kPackagePath = "/files/kovra-vpn_0.9.13.deb";

// dpkg ends its answer with a newline, which would otherwise end up in file names and control
// files: "amd64\n" becomes "amd64".
std::string machineArch() {
  std::string out;
  test::runCommand({"dpkg", "--print-architecture"}, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// A real Debian package with some incompressible payload, so that it comes
// in several pieces.
std::string buildDeb(const std::string& dir, const std::string& name, const std::string& arch) {
  // The directory carries name and architecture, so several packages built in one test don't mix
  // their files.
  const std::string root = dir + "/root-" + name + "-" + arch;
  g_mkdir_with_parents((root + "/DEBIAN").c_str(), 0755);
  g_mkdir_with_parents((root + "/opt/" + name).c_str(), 0755);
  test::writeFile(root + "/DEBIAN/control", "Package: " + name +
                                                "\nVersion: 0.9.13\nArchitecture: " + arch +
                                                "\nMaintainer: Tests <tests@kovra-vpn.example>\n"
                                                "Description: update test package\n");
  // 409600 random bytes hardly shrink under gzip, so the package stays large enough to arrive in
  // pieces; the fixed seed gives the same payload each time.
  std::mt19937 gen(42);
  std::string payload(400 * 1024, '\0');
  for (auto& c : payload) c = static_cast<char>(gen());
  test::writeFile(root + "/opt/" + name + "/payload", payload);
  const std::string deb = dir + "/" + name + "-" + arch + ".deb";
  std::string err;
  // --root-owner-group gives the files to root without the test running as root. EXPECT and not
  // ASSERT, as ASSERT can't be used in a function that returns a value; the path is returned even
  // when the build failed.
  EXPECT_EQ(test::runCommand({"dpkg-deb", "--root-owner-group", "-Zgzip", "-z1", "-b", root, deb}, nullptr, &err), 0)
      << err;
  return deb;
}

std::string sha256Of(const std::string& path) {
  // Fd owns the descriptor and closes it once the digest has been computed.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return sha256OfFd(fd.get());
}

class UpdateDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Updater::resetForTest();
    pkexecLog = files.path() + "/pkexec.log";
    vpnMark = files.path() + "/vpn-stopped";
    restartMark = files.path() + "/restarted";
    // The program started again after a successful installation: it only
    // says it ran.
    restartScript = files.path() + "/kovra-vpn-after-update";
    // The script writes its own path into restartMark, so the test can tell both that something
    // was started and that it was this script.
    test::writeFile(restartScript, "#!/bin/sh\necho \"$0\" > '" + restartMark + "'\n");
    ::chmod(restartScript.c_str(), 0755);
    Installer::setHooksForTest({[this](int code) { exitCodes.push_back(code); }, restartScript});
    const char* path = g_getenv("PATH");
    env = std::make_unique<test::ScopedEnv>(std::initializer_list<std::pair<std::string, std::optional<std::string>>>{
        {"PATH", test::sourceDir() + "/tests/update/bin:" + (path ? path : "/usr/bin:/bin")},
        {"KOVRA_TEST_PKEXEC", "ok"},
        {"KOVRA_TEST_PKEXEC_LOG", pkexecLog},
        {"KOVRA_TEST_VPN_MARK", vpnMark}});
  }
  void TearDown() override {
    // The exit hook captures this fixture, so it has to be removed before the fixture goes away.
    Installer::resetForTest();
    Updater::resetForTest();
  }

  // Built once per test, inside the test's own temporary directory.
  const std::string& goodDeb() {
    // Building takes a dpkg-deb run, so the path is kept and later calls in the same test get the
    // same file, with the same digest.
    if (good_.empty()) good_ = buildDeb(files.path(), kPackageName, machineArch());
    return good_;
  }
  const test::TempDir& debs() const { return files; }

  void servePackage(const std::string& deb, FakeReply shape = FakeReply()) {
    shape.status = 200;
    shape.body = test::readFile(deb);
    shape.contentType = "application/vnd.debian.binary-package";
    world.fake->setReply("GET", kPackagePath, shape);
  }
  UpdateOffer offer(std::optional<std::string> sha = std::nullopt) {
    // Without a digest the offer leaves that comparison out; the package's name and architecture
    // are still checked.
    return UpdateOffer{"0.9.13", world.fake->url(kPackagePath), std::move(sha)};
  }
  std::unique_ptr<UpdateDownload> make(UpdateOffer o) {
    auto d = std::make_unique<UpdateDownload>(std::move(o), [this]() -> Task<void> {
      ++stops;
      test::writeFile(vpnMark, "");
      co_return;
    });
    // The listener outlives this function, so it can't refer to the local d. The object itself
    // stays where it is when the unique_ptr is handed to the caller, so the raw pointer remains
    // good for the object's lifetime.
    UpdateDownload* raw = d.get();
    d->onChange([this, raw] {
      // Each change adds one entry to both lists, so as long as neither is cleared, progress[i]
      // and phases[i] describe the same moment.
      progress.push_back(raw->progress());
      phases.push_back(raw->phase());
    });
    return d;
  }
  // Runs the download to its end (or to where it waits for the test).
  void run(UpdateDownload& d) {
    // The coroutine is started and the main loop then turns until it stops running. A failed wait
    // ends only this helper, not the test that called it.
    detach(d.run());
    ASSERT_TRUE(waitFor([&] { return !d.running(); }, 20s));
  }
  // A missing log means that pkexec was not called, and reads as an empty string.
  std::string pkexecCalls() { return test::fileExists(pkexecLog) ? test::readFile(pkexecLog) : ""; }
  static std::string packageFile() { return UpdateDownload::packagePath(); }

  test::StoreWorld world;
  test::TempDir files;
  std::string pkexecLog, vpnMark, restartMark, restartScript;
  std::unique_ptr<test::ScopedEnv> env;
  std::vector<int> exitCodes;
  std::string good_;
  std::vector<std::optional<double>> progress;
  std::vector<UpdateDownload::Phase> phases;
  int stops = 0;
};

TEST_F(UpdateDownloadTest, AKnownSizeShowsThePercentageThenInstallsAndRestarts) {
  servePackage(goodDeb());
  auto d = make(offer(sha256Of(goodDeb())));
  run(*d);

  // Progress rose to the end; the last change is the installation's full bar.
  std::vector<double> seen;
  for (const auto& p : progress) {
    // No value is allowed only before the first one: none, 0.3, 1.0 passes, while 0.3 followed by
    // none fails.
    ASSERT_TRUE(p.has_value() || seen.empty());
    if (p) seen.push_back(*p);
  }
  ASSERT_GE(seen.size(), 3u) << "the package arrives in pieces";
  // Equal neighbours are allowed, since a change of phase can report the same progress again.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]);
  EXPECT_DOUBLE_EQ(seen.back(), 1.0);
  EXPECT_EQ(phases.back(), UpdateDownload::Phase::Installing);
  EXPECT_EQ(d->error(), std::nullopt);

  // The VPN went down before pkexec ran, which got exactly the checked file.
  EXPECT_EQ(stops, 1);
  // The exact text shows the order, the single call and the path handed over.
  EXPECT_EQ(pkexecCalls(), "vpn stopped\ndpkg -i " + packageFile() + "\n");
  EXPECT_EQ(test::readFile(packageFile()), test::readFile(goodDeb()));
  // Only the owner can read or write the package, and only the owner can enter its directory, so
  // another user can't swap the file between the check and the installation.
  EXPECT_EQ(test::fileMode(packageFile()), 0600);
  EXPECT_EQ(test::fileMode(privateTempDir()), 0700);

  EXPECT_EQ(exitCodes, std::vector<int>{0});
  // The program is started as a process of its own, so its mark may appear after the download has
  // finished.
  ASSERT_TRUE(waitFor([&] { return test::fileExists(restartMark); }, 10s)) << "the program was not started again";
  EXPECT_EQ(test::readFile(restartMark), restartScript + "\n");
}

TEST_F(UpdateDownloadTest, AnUnknownSizeKeepsTheBarWithoutEndAndChecksNothingMore) {
  FakeReply shape;
  shape.noLength = true;
  servePackage(goodDeb(), shape);
  auto d = make(offer());
  run(*d);
  ASSERT_FALSE(phases.empty());
  // The last entry is left out because it is the change to Installing. Writing i + 1 < size avoids
  // size() - 1, which would wrap around on an empty list.
  for (std::size_t i = 0; i + 1 < phases.size(); ++i) {
    EXPECT_EQ(phases[i], UpdateDownload::Phase::Downloading);
    EXPECT_EQ(progress[i], std::nullopt);
  }
  EXPECT_EQ(phases.back(), UpdateDownload::Phase::Installing);
  EXPECT_EQ(exitCodes, std::vector<int>{0});
  EXPECT_EQ(test::readFile(packageFile()), test::readFile(goodDeb()));
}

TEST_F(UpdateDownloadTest, DownloadFailuresSayCheckTheInternetAndInstallNothing) {
  // A second service that speaks plain HTTP and has a good package ready, so a fetch from it would
  // succeed and a failure must come from the refusal of the scheme.
  test::FakeService plain(test::FakeService::Options{});
  plain.setReply("GET", kPackagePath, FakeReply(200, test::readFile(goodDeb()), "application/octet-stream"));
  struct Case {
    std::string name;
    // The cases share one path on the service, so each sets its reply right before its own
    // download; set up all at once, the last reply would replace the others.
    std::function<UpdateOffer()> prepare;
  } cases[] = {
      {"status 404", [&] {
         world.fake->setReply("GET", kPackagePath, FakeReply::text(404, "no"));
         return offer();
       }},
      {"cut off halfway", [&] {
         FakeReply r;
         r.cutAfter = test::readFile(goodDeb()).size() / 2;
         servePackage(goodDeb(), r);
         return offer();
       }},
      {"plain HTTP", [&] { return UpdateOffer{"0.9.13", plain.url(kPackagePath), {}}; }},
      {"redirected to plain HTTP", [&] {
         // The offer itself is an HTTPS URL and passes; only the address it leads to is plain
         // HTTP, so redirects have to be held to the same rule.
         FakeReply r(302, "");
         r.headers = {{"Location", plain.url(kPackagePath)}};
         world.fake->setReply("GET", kPackagePath, r);
         return offer();
       }},
      {"not a URL", [] { return UpdateOffer{"0.9.13", "kovra-vpn.deb", {}}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = make(c.prepare());
    run(*d);
    if (c.name == "plain HTTP") {
      EXPECT_EQ(plain.count(kPackagePath), 0u) << "a plain HTTP URL is never fetched";
    }
    EXPECT_EQ(d->phase(), UpdateDownload::Phase::Failed);
    EXPECT_EQ(d->error(), std::string(UpdateDownload::kDownloadFailed));
    EXPECT_EQ(pkexecCalls(), "");
    // stops is not reset between the cases, so 0 here also holds for the ones before.
    EXPECT_EQ(stops, 0) << "the VPN stays up";
  }
}

TEST_F(UpdateDownloadTest, RetryAfterACutStartsFromTheBeginning) {
  const std::string deb = test::readFile(goodDeb());
  FakeReply cut;
  cut.cutAfter = deb.size() / 2;
  servePackage(goodDeb(), cut);
  auto d = make(offer(sha256Of(goodDeb())));
  run(*d);
  ASSERT_EQ(d->phase(), UpdateDownload::Phase::Failed);

  servePackage(goodDeb());
  // Emptied so that front() is the first change of the second attempt and not of the first.
  progress.clear();
  run(*d);
  EXPECT_EQ(world.fake->count(kPackagePath), 2u);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), std::nullopt) << "the bar starts again without a value";
  // The half from the first attempt must be gone: for a package of 400000 bytes, appending would
  // leave 600000.
  EXPECT_EQ(test::readFile(packageFile()), deb);
  EXPECT_EQ(exitCodes, std::vector<int>{0});
}

TEST_F(UpdateDownloadTest, CancelAtFortyPercentLeavesNoFile) {
  const std::string deb = test::readFile(goodDeb());
  FakeReply held;
  held.stallAfter = deb.size() * 2 / 5;
  servePackage(goodDeb(), held);
  auto d = make(offer());
  // Started without run(), which waits for the end: a stalled reply does not end until the test
  // cancels.
  detach(d->run());
  // The stall point is rounded down to whole bytes, so the test waits for slightly less than 0.4
  // and then checks how close it is.
  ASSERT_TRUE(waitFor([&] { return d->progress() && *d->progress() >= 0.39; }, 20s));
  EXPECT_NEAR(*d->progress(), 0.4, 0.01);
  EXPECT_TRUE(test::fileExists(packageFile()));
  d->cancel();
  // The phase is read only after the coroutine has stopped, since the cancel has to reach it
  // through the main loop.
  ASSERT_TRUE(waitFor([&] { return !d->running(); }, 10s));
  EXPECT_EQ(d->phase(), UpdateDownload::Phase::Cancelled);
  EXPECT_FALSE(test::fileExists(packageFile()));
  EXPECT_EQ(pkexecCalls(), "");

  // The dialog going away mid-download is a cancel too.
  auto e = make(offer());
  detach(e->run());
  ASSERT_TRUE(waitFor([&] { return e->progress() && *e->progress() >= 0.39; }, 20s));
  ASSERT_TRUE(test::fileExists(packageFile()));
  // The stalled reply is still set, so the object is destroyed in the middle of the transfer.
  // Afterwards only the file can be looked at, and its removal has to happen without the object.
  e.reset();
  ASSERT_TRUE(waitFor([&] { return !test::fileExists(packageFile()); }, 10s));
  EXPECT_EQ(pkexecCalls(), "");
}

TEST_F(UpdateDownloadTest, NoAnswerWithinThirtySecondsFails) {
  world.fake->setReply("GET", kPackagePath, FakeReply::hanging());
  auto d = make(offer());
  detach(d->run());
  // The request has to be on its way before the clock moves, or the thirty seconds could pass
  // before the time limit starts to run.
  ASSERT_TRUE(waitFor([&] { return world.fake->count(kPackagePath) == 1; }));
  world.pass(30s);
  ASSERT_TRUE(waitFor([&] { return !d->running(); }));
  EXPECT_EQ(d->error(), std::string(UpdateDownload::kDownloadFailed));
}

TEST_F(UpdateDownloadTest, ARefusedAuthenticationShowsTheAgentsLastLine) {
  servePackage(goodDeb());
  // Replaces the fixture's "ok" until the end of this test.
  test::ScopedEnv refuse{{"KOVRA_TEST_PKEXEC", "refuse"}};
  auto d = make(offer());
  run(*d);
  EXPECT_EQ(d->phase(), UpdateDownload::Phase::Failed);
  EXPECT_EQ(d->error(),
            std::string("Не удалось установить обновление (error: Error executing command as another user: "
                        "Request dismissed)"));
  // The stop comes before pkexec, so by the time the refusal arrives the VPN is already down.
  EXPECT_EQ(stops, 1) << "the VPN stays down after a failed installation";
  EXPECT_TRUE(exitCodes.empty());
  EXPECT_EQ(pkexecCalls(), "vpn stopped\ndpkg -i " + packageFile() + "\n");
}

TEST_F(UpdateDownloadTest, APackageThatFailsItsChecksNeverReachesPkexec) {
  const std::string arch = machineArch();
  // Picks one that differs from this machine's on any machine: amd64 on arm64, and arm64
  // everywhere else.
  const std::string otherArch = arch == "arm64" ? "amd64" : "arm64";
  struct Case {
    std::string name;
    std::string deb;
    std::optional<std::string> sha;
    std::string reason;
  } cases[] = {
      {"another program", buildDeb(debs().path(), "other-vpn", arch), {},
       "загруженный пакет — не kovra-vpn (other-vpn)"},
      {"another architecture", buildDeb(debs().path(), kPackageName, otherArch), {},
       "пакет для архитектуры " + otherArch + ", а этому компьютеру нужен " + arch},
      {"digest mismatch", goodDeb(), std::string(64, '0'), "контрольная сумма файла обновления не совпадает"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    servePackage(c.deb);
    auto d = make(offer(c.sha));
    run(*d);
    EXPECT_EQ(d->phase(), UpdateDownload::Phase::Failed);
    EXPECT_EQ(d->error(), "Не удалось установить обновление (error: " + c.reason + ")");
  }
  // The log gathers calls from all the cases above, so one look after the loop covers them
  // together.
  EXPECT_EQ(pkexecCalls(), "");
  EXPECT_EQ(stops, 0) << "a refused package leaves the VPN alone";
}

// checkPackage on its own, over files prepared the way an attacker or a bad
// server would.
TEST_F(UpdateDownloadTest, PackageChecks) {
  const std::string arch = machineArch();
  const std::string good = goodDeb();
  const std::string digest = sha256Of(good);
  // The same digest with A to F in place of a to f; it has to be accepted, so the comparison may
  // not depend on case.
  std::string upper = digest;
  for (auto& ch : upper) ch = static_cast<char>(g_ascii_toupper(ch));
  const std::string dir = files.path();
  const std::string link = dir + "/link.deb";
  // The link leads to the good package and its case gives the right digest, so being a link is the
  // only reason left to refuse it.
  ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
  const std::string notDeb = dir + "/not.deb";
  // It starts with the signature of an ar archive, as a Debian package does, so looking at the
  // first bytes alone would not be enough to refuse it.
  test::writeFile(notDeb, "!<arch>\nnot really\n");
  const std::string folder = dir + "/folder.deb";
  g_mkdir(folder.c_str(), 0700);
  struct Case {
    std::string name, path;
    // Three outcomes besides a match: no value skips the comparison, 64 hex digits that differ are
    // a mismatch, and "abc" is refused for not being a digest at all.
    std::optional<std::string> sha;
    std::string refused;  // "" = accepted
  } cases[] = {
      {"our package", good, {}, ""},
      {"our package, digest matches", good, digest, ""},
      {"our package, digest in capitals", good, upper, ""},
      {"another program", buildDeb(debs().path(), "other-vpn", arch), {},
       "загруженный пакет — не kovra-vpn (other-vpn)"},
      {"another architecture", buildDeb(debs().path(), kPackageName, "riscv64"), {},
       "пакет для архитектуры riscv64, а этому компьютеру нужен " + arch},
      {"digest mismatch", good, std::string(64, 'f'), "контрольная сумма файла обновления не совпадает"},
      {"digest not a digest", good, std::string("abc"), "в описании обновления неверная контрольная сумма"},
      {"a symlink in place of the file", link, digest, "файл обновления подменён ссылкой"},
      {"not a Debian package", notDeb, {}, "загруженный файл — не пакет Debian"},
      {"a directory", folder, {}, "файл обновления подменён: это не обычный файл"},
      {"gone", dir + "/missing.deb", {}, "файл обновления пропал"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    try {
      runSync(checkPackage(c.path, c.sha, Cancel{}));
    } catch (const PackageRefused& e) {
      got = e.what();
    }
    // got stays empty when checkPackage returns normally, which is how an accepted package matches
    // the empty entry in the table.
    EXPECT_EQ(got, c.refused);
  }
}

}  // namespace
}  // namespace kovra
