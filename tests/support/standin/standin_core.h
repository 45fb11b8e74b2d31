// Runs the stand-in core (tests/support/standin/xray) as a child process for
// tests: writes its configuration, captures its output lines and controls
// its life.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kovra::test {

// Absolute path of the stand-in core script in the source tree.
std::string standinCorePath();

// Creates `dir` when missing and puts a copy of the stand-in core at
// `dir`/xray (mode 0755), the layout the engine expects of its core
// directory. Returns the full path of the copy.
std::string installStandinCore(const std::string& dir);

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeTcpPort();

struct StandinOptions {
  // Executable to start; empty = the script itself (standinCorePath()).
  std::string exe;
  // File name of the configuration inside the directory.
  std::string configName = "config.json";
  // Added to (or replacing in) the inherited environment.
  std::vector<std::pair<std::string, std::string>> env;
};

class StandinCore {
 public:
  using Options = StandinOptions;
  struct State;  // shared with pending I/O callbacks

  // Writes the configuration (mode 0600) into `dir` and starts
  // `exe run -c <dir>/<configName>` with `dir` as working directory.
  // Throws std::runtime_error when the process cannot be started.
  StandinCore(const nlohmann::ordered_json& config, const std::string& dir);
  StandinCore(const nlohmann::ordered_json& config, const std::string& dir, Options options);
  StandinCore(const std::string& configText, const std::string& dir);
  StandinCore(const std::string& configText, const std::string& dir, Options options);
  // Kills the core (SIGKILL) when it still runs and reaps it.
  ~StandinCore();
  StandinCore(const StandinCore&) = delete;
  StandinCore& operator=(const StandinCore&) = delete;

  // Pumps the default main context until the start line ("Xray" ... " started")
  // arrives; false when the core ends first or the deadline passes.
  bool waitStarted(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Same for any output line containing `needle`.
  bool waitLine(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the core has ended and all its output has been read.
  bool waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // SIGTERM, then up to `grace` for the core to end; after that SIGKILL.
  // True when the core ended within the grace time.
  bool stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
  void signal(int signo);

  int pid() const { return pid_; }
  bool running() const;
  bool started() const;  // the start line has been seen
  // Exit status once ended; 128 + signal number when a signal ended it.
  std::optional<int> exitCode() const;
  // Lines of standard output and standard error, in arrival order.
  std::vector<std::string> lines() const;
  std::string output() const;  // all lines, each followed by "\n"
  bool hasLine(const std::string& needle) const;
  const std::string& configPath() const { return configPath_; }

 private:
  void launch(const std::string& configText, const std::string& dir, const Options& options);

  std::shared_ptr<State> state_;
  std::string configPath_;
  int pid_ = -1;
};

}  // namespace kovra::test
