// Process: a child process on the main loop.
//
// Programs are started from an argument list, never through a shell. The
// child gets the program's own environment plus `env`, the working directory
// `cwd` (ours when empty) and /dev/null as standard input (unless Process::run
// is given a text for it).
//
// Output arrives line by line on the main loop: decoded as UTF-8 (invalid
// bytes replaced by U+FFFD), split at "\n", a trailing "\r" dropped, and a last
// line without a line break still delivered. The exit is reported after both
// streams have been read to their end, so the last lines are always seen
// before the exit (if a grandchild keeps the pipes open after the child
// exited, the exit is reported 2 s later regardless). Exit code: the child's exit status, or 128 + signal number
// when a signal ended it.
//
// g++ 12 cannot compile a braced list of strings inside a co_await
// expression ("array used as initializer"): in coroutines, build the argv
// vector in a variable first.
//
// Lifetime: destroying a Process stops its callbacks (pending reads are
// cancelled; nothing is called afterwards) but does NOT end the child — the
// owner decides (terminate(), kill(), or let it run). GLib still reaps the
// child when it exits, so it never lingers as a zombie. When this program
// ends, though — even killed or crashed — a child of start() is ended too
// (SIGTERM) unless `endWithUs` is off: the kernel's parent-death signal, and
// for a program with file capabilities or set-id bits (whose exec drops that
// signal) a small guard process that signals it once our end of a pipe closes.
//
// start() makes the child with vfork, so starting a core costs the same
// however large this program has grown; the short tools of run() and the
// detached children go through GSubprocess.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/cancel.h"
#include "async/task.h"

namespace kovra {

class Process {
 public:
  using LineFn = std::function<void(const std::string& line)>;
  using ExitFn = std::function<void(int code)>;

  struct Options {
    std::string cwd;                         // "" = our working directory
    std::map<std::string, std::string> env;  // added to (or replacing in) ours
    LineFn onStdout;                         // none: the output is discarded
    LineFn onStderr;                         // none: the output is discarded
    ExitFn onExit;                           // after the last line
    bool endWithUs = true;                   // SIGTERM when this program ends
  };

  struct RunOptions {
    std::string cwd;
    std::map<std::string, std::string> env;
    std::optional<std::string> stdinText;  // written to the child, then closed
  };

  struct RunResult {
    int status = -1;  // exit code as above
    std::string out;  // standard output, as bytes
    std::string err;  // standard error, as bytes
  };

  Process() = default;
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  // Starts argv[0] (looked up in PATH unless it contains a slash). The
  // callbacks in `options` are in place before any output can arrive. Throws
  // GioError with the system's message when the program cannot be started
  // (for example a missing executable).
  static Process start(std::vector<std::string> argv, Options options);
  static Process start(std::vector<std::string> argv);

  // Runs a short tool to its end and collects its output. Cancelling `cancel`
  // kills the child (SIGKILL) and throws Cancelled. Throws GioError when it
  // cannot be started. Giving `stdinText` makes the process ignore SIGPIPE
  // from then on (a child that does not read its input must not kill us);
  // children still start with the default disposition.
  static Task<RunResult> run(std::vector<std::string> argv, Cancel cancel,
                             RunOptions options);
  // The same without options. (An overload rather than a default argument:
  // g++ 12 destroys a defaulted class-type argument twice when the call sits
  // in a co_await inside another coroutine.)
  static Task<RunResult> run(std::vector<std::string> argv, Cancel cancel);

  // Starts a child that outlives us: its own session and process group,
  // standard streams on /dev/null, nobody waits for it (GLib reaps it if it
  // ends while we still run). Returns its process id. Throws GioError.
  static int spawnDetached(std::vector<std::string> argv,
                           std::map<std::string, std::string> env = {});

  // Sends `signal` to every process whose command line contains `text`, the
  // way `pkill -f` does for a pattern without special characters: the
  // arguments joined by single spaces, compared byte for byte, any user's
  // process (the system refuses the ones we may not signal), never this
  // process itself. Processes without a command line (kernel threads,
  // zombies) are passed over. Returns how many were signalled. Reads /proc
  // directly: no tool is started.
  static int signalMatching(const std::string& text, int signal);

  // The exit code once the child has ended and its output has been read.
  // Returns at once when that has already happened. Cancelling `cancel`
  // throws Cancelled and leaves the child alone.
  Task<int> wait(Cancel cancel);

  // SIGTERM / SIGKILL; nothing when the child has already exited.
  void terminate();
  void kill();

  // The child's process id (kept after it exited); 0 for an empty Process.
  int pid() const;
  // True until the exit has been reported (then exitCode() is set).
  bool running() const;
  // The exit code, once reported.
  std::optional<int> exitCode() const;

  explicit operator bool() const { return s_ != nullptr; }

 private:
  struct State;
  explicit Process(std::shared_ptr<State> s) : s_(std::move(s)) {}
  static Task<int> waitState(std::shared_ptr<State> s, Cancel cancel);
  void detach();
  std::shared_ptr<State> s_;
};

}  // namespace kovra
