// The preferences store: typed values, atomic writes, corrupt files.
#include "platform/prefs.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "test_support.h"

namespace kovra {
namespace {

using test::fileExists;
using test::fileMode;
using test::readFile;
using test::writeFile;

// Tests the JSON preferences store against real files. Many tests write through one Prefs object
// and read through a second one on the same path, so the value must come from disk and not from
// memory. Others plant a file before constructing the store, since loading and moving a corrupt
// file aside happen at that point. The shared store keeps its path until it is reset, so the
// fixture resets it after each test. Directory listings show which stray files exist; a folder
// that cannot be opened lists as empty.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  GDir* d = g_dir_open(dir.c_str(), 0, nullptr);
  if (!d) return out;
  while (const char* n = g_dir_read_name(d)) out.push_back(n);
  g_dir_close(d);
  return out;
}

class PrefsTest : public ::testing::Test {
 protected:
  // TearDown runs before the members are destroyed, so the shared store is reset while the
  // temporary home still exists.
  void TearDown() override { Prefs::resetForTest(); }
  test::TempHome home;
  // The order of these members matters: dir is built from home, and path from dir.
  std::string dir = home.config() + "/kovra-vpn";
  std::string path = dir + "/preferences.json";
};

TEST_F(PrefsTest, ValuesSurviveAReloadAndTheFileIsPrivate) {
  {
    Prefs p(path);
    p.setString("session_token", "tok");
    // Too large for 32 bits, so a narrowed integer anywhere on the way to disk and back would
    // show.
    p.setInt("news_last_shown", 1234567890123);
    p.setList("api_hosts", {"a.example", "b.example"});
    p.setList("empty", {});
  }
  EXPECT_EQ(fileMode(path), 0600);
  EXPECT_EQ(fileMode(dir), 0700);
  Prefs p(path);
  EXPECT_EQ(p.getString("session_token"), "tok");
  EXPECT_EQ(p.getInt("news_last_shown"), 1234567890123);
  EXPECT_EQ(p.getList("api_hosts"), (std::vector<std::string>{"a.example", "b.example"}));
  // An empty list is a stored value and differs from a missing key, for which a getter gives none.
  EXPECT_EQ(p.getList("empty"), std::vector<std::string>{});
  EXPECT_TRUE(p.contains("empty"));
  EXPECT_FALSE(p.contains("missing"));
  EXPECT_FALSE(p.getString("missing"));
}

TEST_F(PrefsTest, AGetterOfTheWrongTypeGivesNone) {
  g_mkdir_with_parents(dir.c_str(), 0700);
  writeFile(path, R"({"s": "text", "i": 5, "f": 1.5, "l": ["a", 2], "b": true, "o": {}, "n": null,
                     "big": 18446744073709551615})");
  Prefs p(path);
  EXPECT_FALSE(p.getInt("s"));
  EXPECT_FALSE(p.getList("s"));
  EXPECT_FALSE(p.getString("i"));
  EXPECT_FALSE(p.getInt("f"));
  // One number among the texts voids the whole list; the getter does not return a partial list
  // with just "a".
  EXPECT_FALSE(p.getList("l"));  // not all texts
  EXPECT_FALSE(p.getString("b"));
  EXPECT_FALSE(p.getString("o"));
  EXPECT_FALSE(p.getString("n"));
  // The value is 2^64 - 1, while a signed 64-bit integer ends at 2^63 - 1. It must give none and
  // not wrap to -1.
  EXPECT_FALSE(p.getInt("big"));  // does not fit
  // Shows that the file was loaded at all; a store that had started empty would pass every check
  // above.
  EXPECT_EQ(p.getInt("i"), 5);
}

TEST_F(PrefsTest, RemoveAndOverwrite) {
  Prefs p(path);
  p.remove("nothing");
  EXPECT_FALSE(fileExists(path));  // nothing to write
  p.setString("k", "v");
  // A key holds one value of one type, so the integer replaces the text and getString then gives
  // none.
  p.setInt("k", 3);
  EXPECT_EQ(p.getInt("k"), 3);
  EXPECT_FALSE(p.getString("k"));
  p.remove("k");
  EXPECT_FALSE(p.contains("k"));
  EXPECT_FALSE(Prefs(path).contains("k"));
}

TEST_F(PrefsTest, ACorruptFileIsMovedAsideAndTheStoreStartsEmpty) {
  // Valid JSON is not enough: "[1, 2]", "\"text\"" and "42" parse, but their top level is not an
  // object, so they count as corrupt too.
  for (std::string bad : {"{\"session_token\": \"tok", "not json", "[1, 2]", "\"text\"", "", "42"}) {
    SCOPED_TRACE(bad);
    // Starts each round without the file moved aside in the round before, which would break the
    // count of one below.
    test::runCommand({"rm", "-rf", dir});
    g_mkdir_with_parents(dir.c_str(), 0700);
    writeFile(path, bad);
    Prefs p(path);
    EXPECT_FALSE(p.contains("session_token"));
    EXPECT_FALSE(fileExists(path));
    auto files = entries(dir);
    ASSERT_EQ(files.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(files[0].rfind("preferences.json.corrupt-", 0), 0u) << files[0];
    EXPECT_EQ(readFile(dir + "/" + files[0]), bad);
    // The next change works and gives a sound file.
    p.setString("selected_server", "Германия");
    EXPECT_EQ(Prefs(path).getString("selected_server"), "Германия");
  }
}

TEST_F(PrefsTest, ALeftoverTemporaryFileFromACrashIsHarmless) {
  {
    Prefs p(path);
    p.setString("session_token", "old");
  }
  // What a crash between writing the temporary file and renaming it leaves.
  writeFile(dir + "/.preferences.json.Ab12Cd", "{\"session_token\": \"half-writ");
  Prefs p(path);
  // The half-written neighbour is ignored; the value comes from preferences.json alone.
  EXPECT_EQ(p.getString("session_token"), "old");
  p.setString("session_token", "new");
  EXPECT_EQ(Prefs(path).getString("session_token"), "new");
}

TEST_F(PrefsTest, AFileThatCannotBeReadIsLeftAloneAndTheStoreLivesInMemory) {
  struct Case {
    const char* name;
    std::function<void()> make;
    std::function<void()> check;  // the file is as it was
  };
  const std::string kept = "{\"session_token\": \"keep-me\", \"api_hosts\": [\"a.example\"]}\n";
  std::vector<Case> cases = {
      {"a directory in its place", [&] { g_mkdir_with_parents(path.c_str(), 0700); },
       [&] { EXPECT_TRUE(g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)); }},
  };
  // Root reads whatever the mode says; as anyone else a file left to root
  // (mode 000 here) is the everyday case.
  if (getuid() != 0) {
    cases.push_back({"a file that may not be read",
                     [&] {
                       writeFile(path, kept);
                       chmod(path.c_str(), 0);
                     },
                     [&] {
                       chmod(path.c_str(), 0600);
                       EXPECT_EQ(readFile(path), kept);
                     }});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_mkdir_with_parents(dir.c_str(), 0700);
    c.make();
    Prefs p(path);
    ASSERT_TRUE(p.problem());
    EXPECT_NE(p.problem()->find(path), std::string::npos) << *p.problem();
    // The unreadable file may well contain this key, but nothing from it may appear in the store.
    EXPECT_FALSE(p.contains("session_token"));
    // The program goes on: values hold for this run …
    p.setString("session_token", "new");
    EXPECT_EQ(p.getString("session_token"), "new");
    p.remove("session_token");
    // … and the file is never replaced.
    c.check();
    // Not even a temporary file may appear, so no write was left half done beside the original.
    for (const auto& f : entries(dir)) EXPECT_EQ(f.rfind(".preferences.json.", 0), std::string::npos) << f;
    // Clears the way for the next case, which needs a plain file at this path, and for the
    // missing-file check after the loop.
    ASSERT_EQ(system(("rm -rf '" + path + "'").c_str()), 0);
  }
  // A missing file is no problem: the first start.
  EXPECT_FALSE(Prefs(path).problem());
}

TEST_F(PrefsTest, LeftoversOfInterruptedWritesAreRemovedAtStart) {
  g_mkdir_with_parents(dir.c_str(), 0700);
  const std::string old1 = dir + "/.preferences.json.Ab12Cd";
  const std::string old2 = dir + "/.preferences.json.zz99YY";
  const std::string fresh = dir + "/.preferences.json.Fresh1";
  // Shares the prefix and is made just as old as the leftovers, but the rest of its name is not
  // six letters and digits, so it must stay.
  const std::string other = dir + "/.preferences.json.corrupt-1";
  const std::string link = dir + "/.preferences.json.Link01";
  for (const auto& f : {old1, old2, fresh, other}) writeFile(f, "{\"session_token\": \"t");
  ASSERT_EQ(symlink(old1.c_str(), link.c_str()), 0);
  // g_get_real_time counts microseconds, while utime takes seconds. The fresh file is not
  // backdated, so age is what separates it from the two removed ones.
  const gint64 minuteAgo = g_get_real_time() / G_USEC_PER_SEC - 60;
  for (const auto& f : {old1, old2, other}) {
    struct utimbuf t{minuteAgo, minuteAgo};
    ASSERT_EQ(utime(f.c_str(), &t), 0);
  }

  Prefs::i();
  EXPECT_FALSE(fileExists(old1));
  EXPECT_FALSE(fileExists(old2));
  EXPECT_TRUE(fileExists(fresh)) << "a write of this very moment";
  EXPECT_TRUE(fileExists(other));
  // Its target old1 is gone by now and the link dangles, so the test asks about the link itself.
  EXPECT_TRUE(g_file_test(link.c_str(), G_FILE_TEST_IS_SYMLINK));
}

// A writer killed at random moments while it rewrites the file over and over:
// whatever moment the kill hits, the file is one complete version.
TEST_F(PrefsTest, AKilledWriterNeverLeavesAHalfWrittenFile) {
  {
    Prefs p(path);
    // The large payload makes each write take longer, which gives the kill a better chance of
    // landing inside one.
    p.setString("payload", std::string(300000, '0'));
  }
  for (int round = 0; round < 5; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child never leaves this block: it loops until killed, or ends through _exit, which skips
    // the exit handlers inherited from the test program.
    if (pid == 0) {
      close(ready[0]);
      Prefs p(path);
      for (int i = 1;; ++i) {
        // Each version repeats a single digit, and neighbouring versions differ: 1 gives '1', 9
        // gives '9', 10 gives '0'. A mix of two versions would therefore contain two digits.
        p.setString("payload", std::string(300000, static_cast<char>('0' + i % 10)));
        char c = 1;
        if (write(ready[1], &c, 1) != 1) _exit(1);
      }
    }
    // With the parent's write end closed, a child that dies early makes the read return 0 and fail
    // the test, where it would otherwise block forever.
    close(ready[1]);
    // Let it finish a few writes, then kill it somewhere inside the next.
    char c;
    // Each byte stands for one finished write, so round 0 waits for three and round 4 for seven.
    for (int i = 0; i < 3 + round; ++i) ASSERT_EQ(read(ready[0], &c, 1), 1);
    kill(pid, SIGKILL);
    // Besides reaping the child, this makes sure it can no longer touch the file when the store is
    // opened below.
    waitpid(pid, nullptr, 0);
    close(ready[0]);

    Prefs p(path);
    auto v = p.getString("payload");
    ASSERT_TRUE(v) << "round " << round;
    ASSERT_EQ(v->size(), 300000u);
    EXPECT_EQ(v->find_first_not_of(v->front()), std::string::npos);
    // A damaged file would have been moved aside under a "corrupt" name when the store was opened.
    for (const auto& f : entries(dir)) EXPECT_EQ(f.find("corrupt"), std::string::npos) << f;
  }
  // Stray temporary files may remain; the store still writes fine.
  Prefs p(path);
  p.setInt("after", 1);
  EXPECT_EQ(Prefs(path).getInt("after"), 1);
}

TEST_F(PrefsTest, AFailedWriteThrowsAndLeavesTheStoreAsItWas) {
  test::TempDir blocked;
  writeFile(blocked / "file", "");
  // A regular file stands where a parent directory is needed, so the write fails even for root,
  // whom file modes would not stop.
  Prefs p(blocked / "file/kovra-vpn/preferences.json");
  EXPECT_THROW(p.setString("k", "v"), std::system_error);
  // The failed change is not kept in memory either, unlike in a store whose file could not be
  // read.
  EXPECT_FALSE(p.contains("k"));
}

TEST_F(PrefsTest, TheSharedStoreFollowsTheEnvironment) {
  EXPECT_EQ(Prefs::defaultPath(), path);
  Prefs::i().setString("close_action", "tray");
  EXPECT_EQ(Prefs::i().path(), path);
  EXPECT_EQ(Prefs(path).getString("close_action"), "tray");

  // nullopt unsets the variable, which makes the default path fall back to .config in the home
  // directory.
  test::ScopedEnv noXdg({{"XDG_CONFIG_HOME", std::nullopt}});
  EXPECT_EQ(Prefs::defaultPath(), home.path() + "/.config/kovra-vpn/preferences.json");
  // The shared store keeps its file until reset.
  EXPECT_EQ(Prefs::i().path(), path);
  Prefs::resetForTest();
  EXPECT_EQ(Prefs::i().path(), home.path() + "/.config/kovra-vpn/preferences.json");
  // The value stayed in the first file; a reset does not carry it over to the new path.
  EXPECT_FALSE(Prefs::i().contains("close_action"));
}

}  // namespace
}  // namespace kovra
