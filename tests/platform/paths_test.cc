// File helpers: atomic replacement, the private temporary directory, links.
#include "platform/paths.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "test_support.h"

namespace kovra {
namespace {

using test::fileExists;
using test::fileMode;
using test::readFile;
using test::writeFile;

// Runs the file helpers against real directories and checks the result through separate calls: the
// file's mode, lstat, or a listing of the folder. Each test works in a temporary directory of its
// own; the PrivateTemp cases use a temporary home instead, because the expected path is derived
// from its TMPDIR. Counting directory entries is how the atomic-write tests notice a temporary
// file that was left behind. Several refusals are also checked for an error message that contains
// the path.
int countEntries(const std::string& dir) {
  GDir* d = g_dir_open(dir.c_str(), 0, nullptr);
  int n = 0;
  while (g_dir_read_name(d)) ++n;
  g_dir_close(d);
  return n;
}

TEST(Paths, WriteFileAtomicReplacesWithTheGivenModeAndLeavesNothingBehind) {
  test::TempDir dir;
  const auto path = dir / "run.json";
  writeFileAtomic(path, "first");
  EXPECT_EQ(readFile(path), "first");
  EXPECT_EQ(fileMode(path), 0600);

  writeFile(path, "old content that is longer");
  ::chmod(path.c_str(), 0644);
  // The length 5 keeps the zero byte: n, e, w, zero, x. Without it the string would end after
  // three bytes, and the test could not show that the write goes by size.
  writeFileAtomic(path, std::string("new\0x", 5), 0640);
  EXPECT_EQ(readFile(path), std::string("new\0x", 5));
  EXPECT_EQ(fileMode(path), 0640);
  // g_dir_read_name leaves out "." and "..", so 1 means run.json alone; a leftover temporary file
  // would make it 2.
  EXPECT_EQ(countEntries(dir.path()), 1);
}

TEST(Paths, WriteFileAtomicReplacesALinkInsteadOfWritingThroughIt) {
  test::TempDir dir;
  writeFile(dir / "target", "keep");
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "file").c_str()), 0);
  writeFileAtomic(dir / "file", "mine");
  EXPECT_EQ(readFile(dir / "target"), "keep");
  struct stat st {};
  // lstat examines the entry itself. stat would follow a surviving link to the target and report a
  // regular file either way.
  ASSERT_EQ(::lstat((dir / "file").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(Paths, WriteFileAtomicFailureNamesThePathAndChangesNothing) {
  test::TempDir dir;
  try {
    writeFileAtomic(dir / "missing/file", "x");
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(dir / "missing"), std::string::npos) << e.what();
  }
  // Renaming over a directory fails after the temporary file was written:
  // it must be cleaned up.
  ASSERT_EQ(::mkdir((dir / "occupied").c_str(), 0700), 0);
  writeFile(dir / "occupied/inside", "x");
  EXPECT_THROW(writeFileAtomic(dir / "occupied", "x"), std::system_error);
  // The one entry is the directory "occupied"; the file inside it is a level down and not counted.
  EXPECT_EQ(countEntries(dir.path()), 1);
}

TEST(Paths, ReadTextFile) {
  test::TempDir dir;
  EXPECT_FALSE(readTextFile(dir / "none"));
  // A directory exists and can be opened for reading, but it has no text to read, so it gives the
  // same empty result as a missing file.
  EXPECT_FALSE(readTextFile(dir.path()));
  writeFile(dir / "f", "a\nb");
  EXPECT_EQ(readTextFile(dir / "f"), "a\nb");
}

TEST(Paths, EnsureDirCreatesParentsWithTheModeAndAcceptsExisting) {
  test::TempDir dir;
  ensureDir(dir / "a/b/c", 0700);
  EXPECT_EQ(fileMode(dir / "a/b/c"), 0700);
  EXPECT_NO_THROW(ensureDir(dir / "a/b/c", 0700));
  writeFile(dir / "file", "");
  EXPECT_THROW(ensureDir(dir / "file/sub"), std::system_error);
}

TEST(Paths, ExeDirIsWhereThisTestLives) {
  EXPECT_TRUE(fileExists(exeDir() + "/platform_paths_test"));
}

class PrivateTemp : public ::testing::Test {
 protected:
  test::TempHome home;  // TMPDIR points into it
  // Must stay below home: members are initialised in declaration order, and this one calls
  // home.tmp().
  std::string expected = home.tmp() + "/kovra-vpn-" + std::to_string(::getuid());
};

TEST_F(PrivateTemp, IsCreatedPrivateAndReused) {
  EXPECT_EQ(privateTempDir(), expected);
  EXPECT_EQ(fileMode(expected), 0700);
  writeFile(expected + "/x", "");
  EXPECT_EQ(privateTempDir(), expected);
  // The file from between the two calls is still there, so the second call neither emptied nor
  // recreated the directory.
  EXPECT_TRUE(fileExists(expected + "/x"));
}

TEST_F(PrivateTemp, RefusesAPlantedSymlinkEvenToADirectoryOfOurs) {
  test::TempDir elsewhere;
  // The link's target belongs to the same user, so an owner check that followed the link would
  // pass. Only looking at the link itself can refuse it.
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), expected.c_str()), 0);
  try {
    privateTempDir();
    FAIL() << "accepted a symlink";
  } catch (const UnsafePathError& e) {
    EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
  }
  // A dangling one too.
  ASSERT_EQ(::unlink(expected.c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent/kovra", expected.c_str()), 0);
  EXPECT_THROW(privateTempDir(), UnsafePathError);
}

TEST_F(PrivateTemp, RefusesAFile) {
  writeFile(expected, "");
  EXPECT_THROW(privateTempDir(), UnsafePathError);
}

TEST_F(PrivateTemp, RepairsTheModeOfItsOwnDirectory) {
  ASSERT_EQ(::mkdir(expected.c_str(), 0700), 0);
  // mkdir's mode is reduced by the umask, chmod's is not, so the wide mode is set by a separate
  // call.
  ASSERT_EQ(::chmod(expected.c_str(), 0777), 0);
  EXPECT_EQ(privateTempDir(), expected);
  EXPECT_EQ(fileMode(expected), 0700);
}

TEST_F(PrivateTemp, RefusesADirectoryOfAnotherUser) {
  if (!test::isRoot()) GTEST_SKIP() << "needs root to create a directory owned by someone else";
  ASSERT_EQ(::mkdir(expected.c_str(), 0700), 0);
  // The mode is already 0700 here, which leaves the foreign owner as the reason to refuse.
  ASSERT_EQ(::chown(expected.c_str(), 65534, 65534), 0);
  try {
    privateTempDir();
    FAIL() << "accepted a foreign directory";
  } catch (const UnsafePathError& e) {
    EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
  }
  EXPECT_EQ(fileMode(expected), 0700);
}

TEST(Paths, OpenNoFollowRefusesLinks) {
  test::TempDir dir;
  writeFile(dir / "pkg.deb", "data");
  ASSERT_EQ(::symlink((dir / "pkg.deb").c_str(), (dir / "link.deb").c_str()), 0);
  Fd fd = openNoFollow(dir / "pkg.deb", O_RDONLY);
  char buf[8] = {};
  EXPECT_EQ(::read(fd.get(), buf, sizeof buf), 4);
  try {
    openNoFollow(dir / "link.deb", O_RDONLY);
    FAIL() << "followed a link";
  } catch (const std::system_error& e) {
    // ELOOP is what open reports for a final link under O_NOFOLLOW; the code has to survive into
    // the exception.
    EXPECT_EQ(e.code().value(), ELOOP);
    EXPECT_NE(std::string(e.what()).find(dir / "link.deb"), std::string::npos);
  }
}

}  // namespace
}  // namespace kovra
