/*
 * Gives tests their surroundings at process level: main loop waits, temporary directories,
 * environment changes, a session bus, child processes and whole-file access. The environment is
 * shared by the whole process, so ScopedEnv records what it replaces and puts it back on
 * destruction. TempHome and PrivateBus each hold one in an optional, filled only once the
 * directories or the daemon's address exist. TempDir removes its tree through runCommand.
 */
#include "test_support.h"

#include <gio/gio.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kovra::test {

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const gint64 deadline = g_get_monotonic_time() + timeout.count() * 1000;
  GMainContext* ctx = g_main_context_default();
  while (!done()) {
    // One last check at the deadline, so a change made during the final iteration still counts as
    // success.
    if (g_get_monotonic_time() >= deadline) return done();
    // Wake at least every 20 ms so conditions that change without a main
    // loop event (another process writing a file) are still seen promptly.
    guint id = g_timeout_add(20, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(ctx, TRUE);
    // When another source ended the iteration, the timeout is still attached and would pile up,
    // one per turn. If it fired, G_SOURCE_REMOVE has already detached it and the lookup gives
    // null.
    GSource* s = g_main_context_find_source_by_id(ctx, id);
    if (s) g_source_destroy(s);
  }
  return true;
}

void drainLoop() {
  while (g_main_context_iteration(g_main_context_default(), FALSE)) {
  }
}

TempDir::TempDir() {
  const char* base = g_getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kovra-test-XXXXXX";
  char* made = g_mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("cannot create temporary directory " + tmpl);
  path_ = made;
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    std::string out;
    runCommand({"rm", "-rf", "--", path_}, &out);
  }
}

ScopedEnv::ScopedEnv(
    std::initializer_list<std::pair<std::string, std::optional<std::string>>> vars) {
  for (const auto& [name, value] : vars) {
    // Only the first entry for a name saves the old value; a repeated name would otherwise record
    // the value this object had just set.
    if (!saved_.count(name)) {
      const char* old = g_getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      g_setenv(name.c_str(), value->c_str(), TRUE);
    else
      g_unsetenv(name.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value)
      g_setenv(name.c_str(), value->c_str(), TRUE);
    else
      g_unsetenv(name.c_str());
  }
}

TempHome::TempHome() {
  for (const char* sub : {"config", "data", "cache", "tmp"}) g_mkdir_with_parents((dir_ / sub).c_str(), 0700);
  // env_ is declared after dir_, so it is destroyed first: the old variables are back before the
  // directory is removed.
  env_.emplace(std::initializer_list<std::pair<std::string, std::optional<std::string>>>{
      {"HOME", dir_.path()},
      {"XDG_CONFIG_HOME", dir_ / "config"},
      {"XDG_DATA_HOME", dir_ / "data"},
      {"XDG_CACHE_HOME", dir_ / "cache"},
      {"TMPDIR", dir_ / "tmp"},
  });
}

PrivateBus::PrivateBus() {
  int outPipe[2];
  if (pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(outPipe[1], 1);
    close(outPipe[0]);
    close(outPipe[1]);
    execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
    _exit(127);
  }
  // The parent must give up its write end, or the read below would not see end of file when the
  // daemon exits without printing an address.
  close(outPipe[1]);
  std::string line;
  char c;
  while (read(outPipe[0], &c, 1) == 1 && c != '\n') line += c;
  close(outPipe[0]);
  if (line.empty()) throw std::runtime_error("dbus-daemon did not start");
  address_ = line;
  env_.emplace(std::initializer_list<std::pair<std::string, std::optional<std::string>>>{
      {"DBUS_SESSION_BUS_ADDRESS", address_}});
}

PrivateBus::~PrivateBus() {
  // The variable is restored first, so it does not point at a bus that is being stopped.
  env_.reset();
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << text;
}

bool fileExists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

int fileMode(const std::string& path) {
  struct stat st;
  // lstat looks at a symbolic link itself, not at its target.
  if (lstat(path.c_str(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

int runCommand(const std::vector<std::string>& argv, std::string* out, std::string* err) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gchar* o = nullptr;
  gchar* e = nullptr;
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &o, &e,
                    &status, &error)) {
    if (err) *err = error->message;
    g_error_free(error);
    // The same status a shell gives for a command it cannot find; `out` is left untouched here.
    return 127;
  }
  if (out) *out = o ? o : "";
  if (err) *err = e ? e : "";
  g_free(o);
  g_free(e);
  // Death by a signal maps to 128 plus its number, as in a shell: SIGTERM, 15, gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string sourceDir() {
  const char* d = g_getenv("KOVRA_SOURCE_DIR");
  return d ? d : KOVRA_SOURCE_DIR_DEFAULT;
}

std::string buildDir() {
  const char* d = g_getenv("KOVRA_BUILD_DIR");
  return d ? d : KOVRA_BUILD_DIR_DEFAULT;
}

bool isRoot() { return geteuid() == 0; }

}  // namespace kovra::test
