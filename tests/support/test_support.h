// Helpers shared by every test executable.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kovra::test {

// Runs the default GLib main context until `done` returns true or `timeout`
// passes. Returns the last value of `done`. This is how tests wait: for a
// condition with a deadline, never for a fixed time.
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Dispatches whatever is ready on the default main context without blocking.
void drainLoop();

// Puts every process-wide object this test program links (the engine, the
// Store, the relay, the preferences, the settings …) back to its first
// state, upper layers first. Fixtures call it when they set up and when they
// tear down, after the work they started has ended. Whatever a fixture then
// sets (settings, the engine of the Store, a core directory) comes after.
void resetProcessState();

// A fresh directory under $TMPDIR (or /tmp), removed with its contents on
// destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or unsets, with nullopt) environment variables for the lifetime of the
// object and restores the previous values afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> vars);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// A home of its own: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and
// TMPDIR point into a temporary directory for the lifetime of the object.
class TempHome {
 public:
  TempHome();
  const std::string& path() const { return dir_.path(); }
  std::string config() const { return dir_ / "config"; }
  std::string data() const { return dir_ / "data"; }
  std::string tmp() const { return dir_ / "tmp"; }

 private:
  TempDir dir_;
  std::optional<ScopedEnv> env_;
};

// A private session bus (a real dbus-daemon) for the lifetime of the object;
// DBUS_SESSION_BUS_ADDRESS points at it meanwhile.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  const std::string& address() const { return address_; }

 private:
  int pid_ = -1;
  std::string address_;
  std::optional<ScopedEnv> env_;
};

// Whole-file helpers.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
bool fileExists(const std::string& path);
int fileMode(const std::string& path);  // permission bits, -1 when missing

// Runs argv synchronously (no shell); returns exit status and fills the
// captured standard output when given.
int runCommand(const std::vector<std::string>& argv, std::string* out = nullptr,
               std::string* err = nullptr);

// Source and build folders of the project, from the test's environment.
std::string sourceDir();
std::string buildDir();

bool isRoot();

}  // namespace kovra::test
