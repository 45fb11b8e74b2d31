// The bypass list file and the list of running programs, the latter against
// real processes in the real /proc.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "async/async.h"
#include "engine/direct_apps.h"
#include "test_support.h"

// Covers the bypass list from both ends: the file that stores the chosen names, and the list of
// running programs to choose from. File tests write and read direct-apps.json in a temporary
// directory. For the process list, Programs runs copies of /bin/sleep under chosen names and
// runningApps() has to find them among whatever else the machine runs, while scanRunningApps() is
// also given a hand-built process table whose result is known in full. The environment declared
// here is passed on to the spawned copies.
extern char** environ;

namespace kovra {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// Anything but a JSON array reads as an empty list, without an exception. Inside an array, entries
// that are not strings are dropped and the rest keep their order, so ["a",1,null,"b"] gives a and
// b.
TEST(DirectAppsFile, ReadsOnlyAListOfNames) {
  TempDir dir;
  const std::string file = DirectApps::appsFile(dir.path());
  EXPECT_EQ(file, dir.path() + "/direct-apps.json");
  EXPECT_TRUE(DirectApps::directApps(file).empty()) << "missing file";
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  } cases[] = {
      {R"(["firefox","telegram-desktop"])", {"firefox", "telegram-desktop"}},
      {R"({"firefox":true})", {}},
      {"not json", {}},
      {"", {}},
      {R"(["a",1,null,"b"])", {"a", "b"}},
  };
  for (const auto& c : cases) {
    test::writeFile(file, c.text);
    EXPECT_EQ(DirectApps::directApps(file), c.expected) << c.text;
  }
  // A directory where the file should be reads as empty too.
  TempDir other;
  std::filesystem::create_directory(other / "direct-apps.json");
  EXPECT_TRUE(DirectApps::directApps(other / "direct-apps.json").empty());
}

TEST(DirectAppsFile, WritesTheNamesInTheirOrder) {
  TempDir dir;
  const std::string file = DirectApps::appsFile(dir.path());
  // Neither alphabetical nor uniform in case, so sorting or lowercasing on the way to disk would
  // show.
  DirectApps::setDirectApps(file, {"zoom", "Firefox", "curl"});
  EXPECT_EQ(test::readFile(file), R"(["zoom","Firefox","curl"])");
  EXPECT_EQ(DirectApps::directApps(file), (std::vector<std::string>{"zoom", "Firefox", "curl"}));
  // Saving an empty list has to replace the three names already in the file.
  DirectApps::setDirectApps(file, {});
  EXPECT_TRUE(DirectApps::directApps(file).empty());
  // A failed write reaches the caller.
  EXPECT_ANY_THROW(DirectApps::setDirectApps(dir / "missing/direct-apps.json", {"x"}));
}

TEST(DirectAppsFilter, WholeNamesOnly) {
  for (const char* name : {"sh", "bash", "dash", "zsh", "systemd", "systemd-journald", "dbus-daemon", "gvfsd",
                           "gsd-power", "gnome-shell", "gnome-session-binary", "gnome-keyring-daemon",
                           "at-spi-bus-launcher", "ibus-daemon", "pipewire", "pipewire-pulse", "wireplumber",
                           "pulseaudio", "xdg-desktop-portal", "ssh-agent", "sd_espeak", "fusermount3", "sleep",
                           "tracker-miner-fs-3", "evolution-alarm-notify", "Xorg", "Xwayland"})
    EXPECT_TRUE(DirectApps::isInfrastructure(name)) << name;
  // Near misses: "bashtop" and "wireplumber2" only begin with a filtered name, "mysh" only ends
  // with one, and "xorg" differs from "Xorg" in case.
  for (const char* name : {"bashtop", "firefox", "gnome-terminal-server", "xorg", "mysh", "Zoom", "sleepy",
                           "telegram-desktop", "wireplumber2"})
    EXPECT_FALSE(DirectApps::isInfrastructure(name)) << name;
}

// Copies of a harmless long-running program under chosen names.
class Programs {
 public:
  // Waiting after the kill reaps each child, so no zombie stays in /proc for a later test. dir_ is
  // destroyed after this body, when the copies no longer run.
  ~Programs() {
    for (pid_t p : pids_) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
  }
  std::string install(const std::string& name) {
    std::string path = dir_ / name;
    // copy_file fails if the target exists, so a name can be installed once per object. For a
    // second process of the same program, call run() with the path that start() returned.
    std::filesystem::copy_file("/bin/sleep", path);
    ::chmod(path.c_str(), 0755);
    return path;
  }
  void run(const std::string& path) {
    // Sleeps 600 seconds, long enough to outlast the test; the destructor ends it early.
    std::string arg = "600";
    char* argv[] = {const_cast<char*>(path.c_str()), arg.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0) << path;
    // Recorded before the wait below, so the child is killed even if that wait fails.
    pids_.push_back(pid);
    // Running once its executable link names the copy (not the test
    // binary it was forked from).
    ASSERT_TRUE(test::waitFor([&] {
      char buf[4096];
      ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
      // readlink adds no terminator, hence the explicit length. Matching only the beginning of the
      // link also accepts a path followed by " (deleted)".
      return n > 0 && std::string(buf, static_cast<std::size_t>(n)).rfind(path, 0) == 0;
    }));
  }
  std::string start(const std::string& name) {
    auto path = install(name);
    run(path);
    return path;
  }

 private:
  TempDir dir_;
  std::vector<pid_t> pids_;
};

// Also checks that name and title agree in every entry, so the tests can compare plain names.
std::vector<std::string> names(const std::vector<RunningApp>& apps) {
  std::vector<std::string> out;
  for (const auto& a : apps) {
    EXPECT_EQ(a.name, a.title);
    out.push_back(a.name);
  }
  return out;
}

TEST(RunningApps, ListsRealProgramsOncePerExecutable) {
  Programs programs;
  programs.start("bashtop");
  auto firefox = programs.start("firefox");
  programs.run(firefox);  // a second process of the same program
  programs.start("Zoom");
  programs.start("zeal");
  // Upgraded on disk while it runs: the link then ends in " (deleted)".
  auto upgraded = programs.start("kovra-upgraded");
  std::filesystem::remove(upgraded);
  // These really are running, so their absence from the list is the filter's work. The two
  // spellings of kovra-vpn show that this name is hidden whatever its case.
  for (const char* hidden : {"bash", "gnome-shell", "pipewire-pulse", "Xwayland", "xray", "kovra-vpn", "KOVRA-VPN"})
    programs.start(hidden);

  auto apps = runSync(DirectApps::runningApps());
  auto listed = names(apps);
  // Counts exact matches, so 1 for firefox means its two processes were merged into one entry.
  auto has = [&](const std::string& n) { return std::count(listed.begin(), listed.end(), n); };
  EXPECT_EQ(has("bashtop"), 1);
  EXPECT_EQ(has("firefox"), 1);
  EXPECT_EQ(has("Zoom"), 1);
  EXPECT_EQ(has("kovra-upgraded"), 1);
  for (const char* hidden : {"bash", "gnome-shell", "pipewire-pulse", "Xwayland", "xray", "kovra-vpn", "KOVRA-VPN",
                             "kovra-upgraded (deleted)"})
    EXPECT_EQ(has(hidden), 0) << hidden;

  // Sorted by title, ignoring case: Zoom after zeal and firefox.
  auto pos = [&](const std::string& n) { return std::find(listed.begin(), listed.end(), n) - listed.begin(); };
  // By bytes "Zoom" would come before both, as capitals sort first. A missing zeal would get the
  // end position and fail the next check.
  EXPECT_LT(pos("firefox"), pos("zeal"));
  EXPECT_LT(pos("zeal"), pos("Zoom"));
  EXPECT_TRUE(std::is_sorted(apps.begin(), apps.end(), [](const RunningApp& a, const RunningApp& b) {
    auto lower = [](std::string s) {
      // tolower is undefined for negative values, which a plain char can hold for non-ASCII names;
      // hence the cast to unsigned char.
      for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    return lower(a.title) < lower(b.title);
  }));
}

TEST(RunningApps, AnUnreadableProcessTableGivesNothing) {
  EXPECT_TRUE(runSync(DirectApps::runningApps("/nonexistent/proc")).empty());
}

TEST(RunningApps, SkipsEntriesThatAreNotProcessesOrCannotBeRead) {
  // A process table of our own making: only numeric entries with a readable
  // exe link count.
  TempDir proc;
  // An empty target makes the directory without an exe link. The targets need not exist on this
  // machine, since a symlink can point nowhere and the names are taken from its text.
  auto entry = [&](const std::string& pid, const std::string& target) {
    std::filesystem::create_directories(proc / pid);
    if (!target.empty()) std::filesystem::create_symlink(target, proc / (pid + "/exe"));
  };
  entry("101", "/usr/bin/Telegram");
  entry("102", "/opt/zoom/zoom");
  entry("103", "");                     // kernel thread: no link target
  entry("self", "/usr/bin/not-a-pid");  // not a process id
  entry("104", "/usr/lib/firefox/firefox (deleted)");
  entry("105", "/usr/bin/dash");
  // 102 gives zoom, the last part of its path, and 104 gives firefox once the suffix is cut. 105
  // is dropped as infrastructure, and the order ignores case, so Telegram falls between the other
  // two.
  EXPECT_EQ(names(DirectApps::scanRunningApps(proc.path())),
            (std::vector<std::string>{"firefox", "Telegram", "zoom"}));
}

}  // namespace
}  // namespace kovra
