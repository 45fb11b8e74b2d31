#include "platform/process.h"

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <pthread.h>

#include <algorithm>
#include <coroutine>
#include <csignal>
#include <stdexcept>
#include <utility>

#include "async/errors.h"
#include "async/gio.h"
#include "async/gobj.h"
#include "async/join.h"
#include "async/loop.h"

namespace kovra {

namespace {

// After the child has exited, its output still in the pipes is read to the
// end before the exit is reported. A grandchild that inherited the pipes can
// keep them open for ever; past this (real-time) limit we stop waiting for it.
constexpr guint kDrainLimitMs = 2000;

GSubprocessLauncher* makeLauncher(GSubprocessFlags flags, const std::string& cwd,
                                  const std::map<std::string, std::string>& env) {
  GSubprocessLauncher* l = g_subprocess_launcher_new(flags);
  if (!cwd.empty()) g_subprocess_launcher_set_cwd(l, cwd.c_str());
  for (const auto& [k, v] : env) g_subprocess_launcher_setenv(l, k.c_str(), v.c_str(), TRUE);
  return l;
}

// What runs in a tool's child between fork and exec. Only async-signal-safe
// calls here.
struct ChildSetup {
  int pidPipe = -1;
  bool newSession = false;
};

void childSetup(gpointer data) {
  auto* c = static_cast<ChildSetup*>(data);
  // Its own session: a terminal closing or our process group being
  // signalled must not take it along.
  if (c->newSession) ::setsid();
  pid_t self = ::getpid();
  ssize_t n = ::write(c->pidPipe, &self, sizeof self);
  (void)n;
}

struct Spawned {
  GObj<GSubprocess> proc;
  int pid = 0;
};

// GSubprocess only tells the process id while the child runs; a quick child
// can be gone (and reaped) before we ask. The child therefore reports its id
// itself, through a pipe that closes on exec.
Spawned spawn(GSubprocessLauncher* l, const std::vector<std::string>& argv, bool newSession = false) {
  if (argv.empty()) {
    g_object_unref(l);
    throw std::invalid_argument("no program to start");
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    g_object_unref(l);
    throw GioError(G_IO_ERROR, g_io_error_from_errno(errno), "cannot create a pipe");
  }
  ChildSetup setup{fds[1], newSession};
  g_subprocess_launcher_set_child_setup(l, &childSetup, &setup, nullptr);
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* e = nullptr;
  GSubprocess* p = g_subprocess_launcher_spawnv(l, args.data(), &e);
  g_object_unref(l);
  ::close(fds[1]);
  pid_t pid = 0;
  if (p && ::read(fds[0], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) pid = 0;
  ::close(fds[0]);
  if (!p) throwGError(e);
  return {GObj<GSubprocess>::adopt(p), static_cast<int>(pid)};
}

// ---- starting a long-running child
//
// A core is started with vfork rather than fork: the child borrows our
// memory until it runs the program, so nothing of our address space is
// copied (fork made starting a core cost several times more, growing with
// our own size). Everything the child needs is prepared here beforehand; the
// child itself only makes system calls.

struct ChildPlan {
  const char* path = nullptr;  // the program, PATH already searched
  char* const* argv = nullptr;
  char* const* shArgv = nullptr;  // the same through /bin/sh, for a script without "#!"
  char* const* envp = nullptr;
  const char* cwd = nullptr;  // nullptr: ours
  int stdinFd = -1, stdoutFd = -1, stderrFd = -1;
  bool endWithUs = false;
  pid_t parent = 0;
  sigset_t mask;  // the signal mask to run the program with
  // Written by the child (it shares our memory) when it could not go on.
  volatile int failedStep = 0;  // 1: the folder, 2: the program
  volatile int error = 0;
};

// Puts `fd` on `target` for the program (without close-on-exec).
bool placeFd(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

[[noreturn]] void runChild(ChildPlan& p) {
  // Our handlers must not run in the child while it shares our memory:
  // back to the default for every handled signal (and SIGPIPE, which we may
  // ignore), still blocked.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction sa {};
    if (::sigaction(sig, nullptr, &sa) != 0) continue;
    const bool handled = (sa.sa_flags & SA_SIGINFO) || (sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN);
    if (!handled && !(sig == SIGPIPE && sa.sa_handler == SIG_IGN)) continue;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
  }
  if (p.endWithUs) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // We may have ended before the line above.
    if (::getppid() != p.parent) ::_exit(127);
  }
  if (!placeFd(p.stdinFd, 0) || !placeFd(p.stdoutFd, 1) || !placeFd(p.stderrFd, 2)) {
    p.error = errno;
    p.failedStep = 2;
    ::_exit(127);
  }
  if (p.cwd && ::chdir(p.cwd) != 0) {
    p.error = errno;
    p.failedStep = 1;
    ::_exit(127);
  }
  // Nothing else of ours reaches the program, close-on-exec or not.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    struct rlimit rl {};
    int top = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 65536 ? static_cast<int>(rl.rlim_cur) : 65536;
    for (int fd = 3; fd < top; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::sigprocmask(SIG_SETMASK, &p.mask, nullptr);
  ::execve(p.path, p.argv, p.envp);
  if (errno == ENOEXEC) ::execve("/bin/sh", p.shArgv, p.envp);
  p.error = errno;
  p.failedStep = 2;
  ::_exit(127);
}

// Starts the child on `plan`; returns once it runs the program or has ended.
[[gnu::noinline]] pid_t forkChild(ChildPlan& plan, int& forkErr) {
  // No signal may reach the child before it has dropped our handlers.
  sigset_t all;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &plan.mask);
  const pid_t pid = ::vfork();
  if (pid == 0) runChild(plan);
  forkErr = errno;
  ::pthread_sigmask(SIG_SETMASK, &plan.mask, nullptr);
  return pid;
}

struct Launched {
  int pid = 0;
  int out = -1;  // our end of the child's standard output, or -1
  int err = -1;
};

[[noreturn]] void throwSpawn(int err, const std::string& message) {
  const int code = err == ENOENT ? G_SPAWN_ERROR_NOENT : err == EACCES ? G_SPAWN_ERROR_ACCES
                                                                        : G_SPAWN_ERROR_FAILED;
  throw GioError(G_SPAWN_ERROR, code, message + " (" + g_strerror(err) + ")");
}

Launched launch(const std::vector<std::string>& argv, const std::string& cwd,
                const std::map<std::string, std::string>& env, bool pipeOut, bool pipeErr,
                bool endWithUs) {
  if (argv.empty()) throw std::invalid_argument("no program to start");
  std::string path = argv[0];
  if (path.find('/') == std::string::npos) {
    gchar* full = g_find_program_in_path(path.c_str());
    if (!full) throwSpawn(ENOENT, "Failed to execute child process “" + argv[0] + "”");
    path = full;
    g_free(full);
  }
  std::vector<char*> args, shArgs{const_cast<char*>("/bin/sh"), path.data()};
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (std::size_t i = 1; i < argv.size(); ++i) shArgs.push_back(const_cast<char*>(argv[i].c_str()));
  shArgs.push_back(nullptr);
  gchar** envp = g_get_environ();
  for (const auto& [k, v] : env) envp = g_environ_setenv(envp, k.c_str(), v.c_str(), TRUE);

  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  auto closeAll = [&] {
    for (int fd : {devNull, outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
      if (fd >= 0) ::close(fd);
    g_strfreev(envp);
  };
  if (devNull < 0 || (pipeOut && ::pipe2(outPipe, O_CLOEXEC) != 0) ||
      (pipeErr && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
    const int err = errno;
    closeAll();
    throw GioError(G_IO_ERROR, g_io_error_from_errno(err), std::string("cannot start a program: ") + g_strerror(err));
  }

  ChildPlan plan;
  plan.path = path.c_str();
  plan.argv = args.data();
  plan.shArgv = shArgs.data();
  plan.envp = envp;
  plan.cwd = cwd.empty() ? nullptr : cwd.c_str();
  plan.stdinFd = devNull;
  plan.stdoutFd = pipeOut ? outPipe[1] : devNull;
  plan.stderrFd = pipeErr ? errPipe[1] : devNull;
  plan.endWithUs = endWithUs;
  plan.parent = ::getpid();

  int forkErr = 0;
  const pid_t pid = forkChild(plan, forkErr);

  Launched l;
  l.out = outPipe[0];
  l.err = errPipe[0];
  outPipe[0] = errPipe[0] = -1;
  closeAll();
  auto fail = [&](int err, const std::string& message) {
    if (l.out >= 0) ::close(l.out);
    if (l.err >= 0) ::close(l.err);
    throwSpawn(err, message);
  };
  if (pid < 0) fail(forkErr, "Failed to fork");
  // The child is either running the program now or has ended.
  if (plan.failedStep != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (plan.failedStep == 1) fail(plan.error, "Failed to change to directory “" + cwd + "”");
    fail(plan.error, "Failed to execute child process “" + argv[0] + "”");
  }
  l.pid = pid;
  return l;
}

// The kernel forgets the parent-death signal when it starts a program with
// file capabilities or a set-id bit (the installed core has capabilities).
bool dropsParentDeathSignal(const std::string& program) {
  std::string path = program;
  if (program.find('/') == std::string::npos) {
    gchar* full = g_find_program_in_path(program.c_str());
    if (!full) return false;
    path = full;
    g_free(full);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (st.st_mode & (S_ISUID | S_ISGID)) return true;
  return ::getxattr(path.c_str(), "security.capability", nullptr, 0) >= 0;
}

// A shell that ends `pid` (SIGTERM) when the returned pipe end closes
// without a line: that is, when this program ends without saying the child
// has gone. The pipe end is close-on-exec, so no other child holds it.
int startGuard(int pid) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  GSubprocessLauncher* l = g_subprocess_launcher_new(
      GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  g_subprocess_launcher_take_stdin_fd(l, fds[0]);
  const std::string p = std::to_string(pid);
  const char* argv[] = {"sh", "-c", "read -r _ || kill -TERM \"$0\" 2>/dev/null", p.c_str(), nullptr};
  GError* e = nullptr;
  GSubprocess* g = g_subprocess_launcher_spawnv(l, argv, &e);
  g_object_unref(l);
  if (!g) {
    g_debug("no guard for process %d: %s", pid, e->message);
    g_error_free(e);
    ::close(fds[1]);
    return -1;
  }
  // GLib reaps it; nobody needs to wait for it.
  g_subprocess_wait_async(g, nullptr, [](GObject* o, GAsyncResult* r, gpointer) {
    g_subprocess_wait_finish(G_SUBPROCESS(o), r, nullptr);
    g_object_unref(o);
  }, nullptr);
  return fds[1];
}

// Tells the guard that the child has gone, so it ends without signalling.
void releaseGuard(int& fd) {
  if (fd < 0) return;
  ssize_t n = ::write(fd, "\n", 1);
  (void)n;
  ::close(std::exchange(fd, -1));
}

int exitCodeOf(GSubprocess* p) {
  if (g_subprocess_get_if_signaled(p)) return 128 + g_subprocess_get_term_sig(p);
  if (g_subprocess_get_if_exited(p)) return g_subprocess_get_exit_status(p);
  return -1;
}

void ignoreSigpipe();

std::string validText(const char* data, size_t len) {
  gchar* v = g_utf8_make_valid(data, static_cast<gssize>(len));
  std::string out(v);
  g_free(v);
  return out;
}

}  // namespace

struct Process::State {
  struct Stream {
    GObj<GInputStream> in;
    std::string pending;  // bytes after the last line break
    bool eof = true;      // no pipe: nothing to read
    char buf[8192];
  };
  struct Waiter;

  int pid = 0;
  LineFn onStdout, onStderr;
  ExitFn onExit;
  GCancellable* reads = g_cancellable_new();
  Stream out, err;
  bool abandoned = false;  // the Process object is gone: call nothing
  bool exited = false;
  int status = -1;
  std::optional<int> code;  // set when the exit has been reported
  guint drainTimer = 0;
  int guard = -1;  // our end of the guard's pipe
  std::vector<Waiter*> waiters;

  ~State() {
    releaseGuard(guard);
    g_object_unref(reads);
  }

  // A reference to the state for a C callback's user_data.
  struct Hold {
    std::shared_ptr<State> s;
    Stream* stream = nullptr;
  };

  void read(const std::shared_ptr<State>& self, Stream& st) {
    g_input_stream_read_async(st.in.get(), st.buf, sizeof st.buf, G_PRIORITY_DEFAULT, reads,
                              &State::onRead, new Hold{self, &st});
  }

  void deliver(Stream& st, std::string line) {
    if (abandoned) return;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    LineFn& fn = &st == &out ? onStdout : onStderr;
    if (fn) fn(validText(line.data(), line.size()));
  }

  // Hands over every complete line in `pending`; stops as soon as a callback
  // gives up the Process.
  void splitLines(Stream& st) {
    size_t start = 0;
    for (;;) {
      size_t nl = st.pending.find('\n', start);
      if (nl == std::string::npos) break;
      std::string line = st.pending.substr(start, nl - start);
      start = nl + 1;
      deliver(st, std::move(line));
      if (abandoned || code) {
        st.pending.clear();
        return;
      }
    }
    st.pending.erase(0, start);
  }

  void endStream(Stream& st) {
    if (st.eof) return;
    st.eof = true;
    if (!st.pending.empty()) deliver(st, std::exchange(st.pending, {}));
  }

  static void onRead(GObject* src, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Hold> hold(static_cast<Hold*>(data));
    auto& s = *hold->s;
    auto& st = *hold->stream;
    GError* e = nullptr;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(src), res, &e);
    if (e) {
      bool cancelled = g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      if (!cancelled) g_debug("process %d: reading its output failed: %s", s.pid, e->message);
      g_error_free(e);
      if (cancelled || s.code) return;
      n = 0;
    }
    if (s.code) return;  // already reported (drain limit passed)
    if (n == 0) {
      s.endStream(st);
      s.maybeFinish();
      return;
    }
    st.pending.append(st.buf, static_cast<size_t>(n));
    s.splitLines(st);
    if (s.code || s.abandoned) return;
    s.read(hold->s, st);
  }

  static void onExited(GPid, gint waitStatus, gpointer data) {
    auto& hold = *static_cast<Hold*>(data);
    auto& s = *hold.s;
    s.exited = true;
    releaseGuard(s.guard);
    s.status = WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus)
               : WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus)
                                       : -1;
    if (!s.abandoned && !(s.out.eof && s.err.eof)) {
      s.drainTimer = g_timeout_add_full(
          G_PRIORITY_DEFAULT, kDrainLimitMs, &State::onDrainLimit, new Hold{hold.s},
          [](gpointer p) { delete static_cast<Hold*>(p); });
    }
    s.maybeFinish();
  }

  static gboolean onDrainLimit(gpointer data) {
    auto& s = *static_cast<Hold*>(data)->s;
    s.drainTimer = 0;
    g_debug("process %d: its output is still open after it exited; reporting the exit", s.pid);
    g_cancellable_cancel(s.reads);
    s.endStream(s.out);
    s.endStream(s.err);
    s.finish();
    return G_SOURCE_REMOVE;
  }

  void maybeFinish() {
    if (exited && !code && (abandoned || (out.eof && err.eof))) finish();
  }

  void finish();
};

struct Process::State::Waiter {
  std::shared_ptr<State> s;
  Cancel cancel;
  OnCancel onCancelled;
  bool cancelled = false;
  std::coroutine_handle<> handle;

  bool await_ready() {
    if (s->code) return true;
    if (cancel.cancelled()) {
      cancelled = true;
      return true;
    }
    return false;
  }
  void await_suspend(std::coroutine_handle<> h) {
    handle = h;
    s->waiters.push_back(this);
    onCancelled = OnCancel(cancel, &Waiter::onCancel, this);
  }
  int await_resume() {
    if (cancelled) throw Cancelled();
    return *s->code;
  }
  static void onCancel(void* data) {
    auto* w = static_cast<Waiter*>(data);
    auto& ws = w->s->waiters;
    auto it = std::find(ws.begin(), ws.end(), w);
    if (it == ws.end()) return;  // the exit got there first
    ws.erase(it);
    w->cancelled = true;
    resumeLater(w->handle);
  }
};

void Process::State::finish() {
  if (code) return;
  code = status;
  if (drainTimer) {
    g_source_remove(drainTimer);
    drainTimer = 0;
  }
  if (onExit && !abandoned) {
    ExitFn fn = onExit;  // the callback may drop the Process
    fn(*code);
  }
  auto ws = std::exchange(waiters, {});
  for (auto* w : ws) w->onCancelled.reset();
  // Never resumed from here directly: finish() can run inside the Process's
  // destructor or an output callback, where the waiter's code must not run.
  for (auto* w : ws) resumeLater(w->handle);
}

Process::Process(Process&&) noexcept = default;

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    detach();
    s_ = std::move(o.s_);
  }
  return *this;
}

Process::~Process() { detach(); }

void Process::detach() {
  if (!s_) return;
  s_->abandoned = true;
  g_cancellable_cancel(s_->reads);
  // Waiters still get the exit: it arrives through the state, which the
  // pending wait keeps alive.
  s_->maybeFinish();
  s_.reset();
}

Process Process::start(std::vector<std::string> argv) { return start(std::move(argv), Options{}); }

Process Process::start(std::vector<std::string> argv, Options options) {
  const Launched l = launch(argv, options.cwd, options.env, bool(options.onStdout),
                            bool(options.onStderr), options.endWithUs);
  auto s = std::make_shared<State>();
  s->pid = l.pid;
  if (options.endWithUs && dropsParentDeathSignal(argv[0])) s->guard = startGuard(l.pid);
  s->onStdout = std::move(options.onStdout);
  s->onStderr = std::move(options.onStderr);
  s->onExit = std::move(options.onExit);
  if (l.out >= 0) {
    s->out.in = GObj<GInputStream>::adopt(g_unix_input_stream_new(l.out, TRUE));
    s->out.eof = false;
    s->read(s, s->out);
  }
  if (l.err >= 0) {
    s->err.in = GObj<GInputStream>::adopt(g_unix_input_stream_new(l.err, TRUE));
    s->err.eof = false;
    s->read(s, s->err);
  }
  // The exit is always collected (and the child reaped), even after the
  // Process object is gone, so waiters are resumed and nothing is left
  // pending.
  g_child_watch_add_full(G_PRIORITY_DEFAULT, l.pid, &State::onExited, new State::Hold{s},
                         [](gpointer p) { delete static_cast<State::Hold*>(p); });
  return Process(std::move(s));
}

Task<int> Process::wait(Cancel cancel) {
  if (!s_) throw std::logic_error("wait() on an empty Process");
  return waitState(s_, cancel);
}

Task<int> Process::waitState(std::shared_ptr<State> s, Cancel cancel) {
  State::Waiter w{std::move(s), std::move(cancel), {}, false, {}};
  co_return co_await w;
}

void Process::terminate() {
  if (s_ && !s_->exited) ::kill(s_->pid, SIGTERM);
}

void Process::kill() {
  if (s_ && !s_->exited) ::kill(s_->pid, SIGKILL);
}

int Process::pid() const { return s_ ? s_->pid : 0; }

bool Process::running() const { return s_ && !s_->code; }

std::optional<int> Process::exitCode() const { return s_ ? s_->code : std::nullopt; }

namespace {

Task<std::string> readToEnd(GInputStream* in, Cancel cancel) {
  std::string data;
  char buf[8192];
  for (;;) {
    gssize n = co_await gioCall<gssize>(
        cancel,
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
          g_input_stream_read_async(in, buf, sizeof buf, G_PRIORITY_DEFAULT, c, cb, ud);
        },
        [](GObject* src, GAsyncResult* res, GError** e) {
          return g_input_stream_read_finish(G_INPUT_STREAM(src), res, e);
        });
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  co_return data;
}

Task<std::string> writeAndClose(GOutputStream* out, std::string text, Cancel cancel) {
  try {
    if (!text.empty()) {
      co_await gioCall<bool>(
          cancel,
          [&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
            g_output_stream_write_all_async(out, text.data(), text.size(), G_PRIORITY_DEFAULT, c, cb, ud);
          },
          [](GObject* src, GAsyncResult* res, GError** e) {
            return static_cast<bool>(g_output_stream_write_all_finish(G_OUTPUT_STREAM(src), res, nullptr, e));
          });
    }
  } catch (const GioError& e) {
    // The tool ended (or closed its input) without reading all of it; its
    // output and exit status are still what the caller wants.
    if (!e.is(G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE)) throw;
  }
  g_output_stream_close(out, nullptr, nullptr);
  co_return std::string();
}

}  // namespace

Task<Process::RunResult> Process::run(std::vector<std::string> argv, Cancel cancel) {
  return run(std::move(argv), cancel, RunOptions{});
}

Task<Process::RunResult> Process::run(std::vector<std::string> argv, Cancel cancel,
                                      RunOptions options) {
  int flags = G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE;
  if (options.stdinText) {
    flags |= G_SUBPROCESS_FLAGS_STDIN_PIPE;
    ignoreSigpipe();
  }
  auto proc = spawn(makeLauncher(GSubprocessFlags(flags), options.cwd, options.env), argv).proc;

  // Input and both outputs at once: a tool that writes a lot before reading
  // its input would otherwise block on a full pipe while we block on it.
  CancelSource group(cancel);
  std::vector<Task<std::string>> io;
  io.push_back(readToEnd(g_subprocess_get_stdout_pipe(proc.get()), group.token()));
  io.push_back(readToEnd(g_subprocess_get_stderr_pipe(proc.get()), group.token()));
  if (options.stdinText)
    io.push_back(
        writeAndClose(g_subprocess_get_stdin_pipe(proc.get()), std::move(*options.stdinText), group.token()));

  RunResult r;
  try {
    auto got = co_await whenAll(std::move(io), group);
    r.out = std::move(got[0]);
    r.err = std::move(got[1]);
    co_await gioCall<bool>(
        cancel,
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
          g_subprocess_wait_async(proc.get(), c, cb, ud);
        },
        [](GObject* src, GAsyncResult* res, GError** e) {
          return static_cast<bool>(g_subprocess_wait_finish(G_SUBPROCESS(src), res, e));
        });
  } catch (...) {
    // Nobody wants the answer any more (or it cannot be had); a tool left
    // running would only do work nobody expects. GLib reaps it.
    g_subprocess_force_exit(proc.get());
    throw;
  }
  r.status = exitCodeOf(proc.get());
  co_return r;
}

namespace {

// A child that exits without reading all of its input would otherwise kill
// us with SIGPIPE while we write it. Children still start with the default
// disposition (GLib resets it when spawning).
void ignoreSigpipe() {
  static const bool done = [] {
    struct sigaction old {};
    if (::sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
      ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

}  // namespace

int Process::spawnDetached(std::vector<std::string> argv, std::map<std::string, std::string> env) {
  auto* l = makeLauncher(
      GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), "",
      env);
  // Dropping our reference is enough: GSubprocess keeps itself alive until
  // the child exits and reaps it then, so it never stays a zombie of ours.
  return spawn(l, argv, /*newSession=*/true).pid;
}

int Process::signalMatching(const std::string& text, int signal) {
  if (text.empty()) return 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  const pid_t self = ::getpid();
  int signalled = 0;
  std::string cmdline;
  char buf[4096];
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    const std::string path = std::string("/proc/") + e->d_name + "/cmdline";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // ended meanwhile
    cmdline.clear();
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      cmdline.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The arguments end in NUL each; joined by spaces, as ps shows them.
    while (!cmdline.empty() && cmdline.back() == '\0') cmdline.pop_back();
    if (cmdline.empty()) continue;
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(text) == std::string::npos) continue;
    if (::kill(static_cast<pid_t>(pid), signal) == 0) ++signalled;
  }
  ::closedir(proc);
  return signalled;
}

}  // namespace kovra
