/*
 * Runs the core as a GSubprocess child and gathers its two output pipes into one list of lines
 * that tests can wait on. The constructors end in launch(), which writes the configuration, spawns
 * the child and leaves three operations pending: a line read for each pipe and a wait for the
 * exit. Their callbacks share one State and run only while the main context is pumped, as the wait
 * methods do. The getters merely read that State, so they show what the last pump delivered, not
 * what the child has done since.
 */
#include "standin/standin_core.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "test_support.h"

namespace kovra::test {

std::string standinCorePath() { return KOVRA_STANDIN_CORE; }

std::string installStandinCore(const std::string& dir) {
  // Also succeeds when the directory exists already, so installing twice into one place works;
  // 0700 applies only to directories created here.
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
    throw std::runtime_error("cannot create core directory " + dir);
  const std::string target = dir + "/xray";
  std::filesystem::copy_file(standinCorePath(), target,
                             std::filesystem::copy_options::overwrite_existing);
  if (chmod(target.c_str(), 0755) != 0) throw std::runtime_error("cannot chmod " + target);
  return target;
}

namespace {

// Binds 127.0.0.1:port (0 = any) and returns the port bound, or -1.
int bindLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  int bound = -1;
  // getsockname() overwrites addr with the real address, which is how a request for port 0 learns
  // the port the kernel chose.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    bound = ntohs(addr.sin_port);
  close(fd);
  return bound;
}

}  // namespace

int freeTcpPort() {
  // The port is handed to another process that binds it a moment later.
  // Taken from the ephemeral range, it may meanwhile become the source port
  // of some outgoing connection (many run while tests run in parallel), and
  // the bind then fails. Below that range only other listeners compete.
  int low = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low;
  constexpr int kFirst = 20000;
  // With a range that begins at 32768 the candidates are 20000 to 32767. When it begins at 21000
  // or lower, too few ports lie below it and the kernel picks one instead.
  if (low > kFirst + 1000) {
    // Mixing in the process ID helps test processes running in parallel to draw different
    // sequences; being static, the generator continues its sequence from call to call.
    static std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<int> ports(kFirst, low - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
      const int port = ports(pick);
      if (bindLoopback(port) == port) return port;
    }
  }
  const int port = bindLoopback(0);
  if (port <= 0) throw std::runtime_error("cannot bind a free port on 127.0.0.1");
  return port;
}

// Shared with the pending GIO callbacks, which may run after the
// StandinCore object is gone.
struct StandinCore::State {
  GSubprocess* proc = nullptr;
  GCancellable* cancel = g_cancellable_new();
  std::vector<std::string> lines;
  // Pipes still being read: two after launch(), one less at the end of each. Output is complete
  // only at zero, which can come before or after the exit is noticed.
  int openStreams = 0;
  bool exited = false;
  bool startLine = false;
  int code = -1;

  ~State() {
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    if (proc) g_object_unref(proc);
  }
};

namespace {

// One per pipe, passed from read to read as the callback data. It owns its stream reference and
// keeps State alive until the read that ends the chain deletes it.
struct LineReader {
  std::shared_ptr<StandinCore::State> state;
  GDataInputStream* stream;
};

void readNextLine(LineReader* reader);

void onLine(GObject* source, GAsyncResult* result, gpointer data) {
  auto* reader = static_cast<LineReader*>(data);
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length,
                                                    nullptr);
  // An empty output line comes back as an empty string, not null, so blank lines do not end the
  // reading.
  if (!line) {  // end of stream, error or cancelled
    reader->state->openStreams--;
    g_object_unref(reader->stream);
    delete reader;
    return;
  }
  std::string text(line, length);
  g_free(line);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.find("Xray") != std::string::npos && text.find(" started") != std::string::npos)
    reader->state->startLine = true;
  reader->state->lines.push_back(std::move(text));
  // The next read starts only after this line is stored: a GIO input stream allows one pending
  // operation, and this keeps each pipe's lines in order.
  readNextLine(reader);
}

void readNextLine(LineReader* reader) {
  g_data_input_stream_read_line_async(reader->stream, G_PRIORITY_DEFAULT, reader->state->cancel,
                                      onLine, reader);
}

void onExit(GObject* source, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<std::shared_ptr<StandinCore::State>*>(data);
  GSubprocess* proc = G_SUBPROCESS(source);
  // Fails when the wait was cancelled, and exited then stays false. A child killed by SIGKILL (9)
  // gets code 128 + 9 = 137.
  if (g_subprocess_wait_finish(proc, result, nullptr)) {
    (*state)->exited = true;
    (*state)->code = g_subprocess_get_if_exited(proc) ? g_subprocess_get_exit_status(proc)
                                                      : 128 + g_subprocess_get_term_sig(proc);
  }
  delete state;
}

}  // namespace

StandinCore::StandinCore(const nlohmann::ordered_json& config, const std::string& dir)
    : StandinCore(config, dir, Options{}) {}

StandinCore::StandinCore(const nlohmann::ordered_json& config, const std::string& dir,
                         Options options) {
  launch(config.dump(), dir, options);
}

StandinCore::StandinCore(const std::string& configText, const std::string& dir)
    : StandinCore(configText, dir, Options{}) {}

StandinCore::StandinCore(const std::string& configText, const std::string& dir, Options options) {
  launch(configText, dir, options);
}

void StandinCore::launch(const std::string& configText, const std::string& dir,
                         const Options& options) {
  state_ = std::make_shared<State>();
  configPath_ = dir + "/" + options.configName;
  writeFile(configPath_, configText);
  chmod(configPath_.c_str(), 0600);

  const std::string exe = options.exe.empty() ? standinCorePath() : options.exe;
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(
      GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
  g_subprocess_launcher_set_cwd(launcher, dir.c_str());
  for (const auto& [name, value] : options.env)
    g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
  const char* argv[] = {exe.c_str(), "run", "-c", configPath_.c_str(), nullptr};
  GError* error = nullptr;
  state_->proc = g_subprocess_launcher_spawnv(launcher, argv, &error);
  g_object_unref(launcher);
  if (!state_->proc) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot start " + exe + ": " + message);
  }
  pid_ = std::stoi(g_subprocess_get_identifier(state_->proc));

  for (GInputStream* pipe : {g_subprocess_get_stdout_pipe(state_->proc),
                             g_subprocess_get_stderr_pipe(state_->proc)}) {
    auto* reader = new LineReader{state_, g_data_input_stream_new(pipe)};
    g_data_input_stream_set_newline_type(reader->stream, G_DATA_STREAM_NEWLINE_TYPE_LF);
    state_->openStreams++;
    readNextLine(reader);
  }
  // The callback takes a plain pointer, so it gets its own heap-allocated shared_ptr, which onExit
  // deletes on success and failure alike.
  g_subprocess_wait_async(state_->proc, state_->cancel, onExit,
                          new std::shared_ptr<State>(state_));
}

StandinCore::~StandinCore() {
  if (!state_ || !state_->proc) return;
  // exited is set by a callback, so a child that has ended unnoticed also comes through here; it
  // then only needs the wait.
  if (!state_->exited) {
    g_subprocess_force_exit(state_->proc);
    // Reaps the child here so no core outlives its test, whether or not
    // anybody pumps the main loop afterwards.
    g_subprocess_wait(state_->proc, nullptr, nullptr);
  }
  // Pending reads now finish as cancelled at the next pump, where onLine frees the readers; State
  // lives on until the last of them is gone.
  g_cancellable_cancel(state_->cancel);
}

bool StandinCore::waitStarted(std::chrono::milliseconds timeout) {
  // An exit alone does not end the wait, because the start line may still sit unread in a pipe;
  // both streams must have ended too.
  waitFor([&] { return state_->startLine || (state_->exited && state_->openStreams == 0); },
          timeout);
  return state_->startLine;
}

bool StandinCore::waitLine(const std::string& needle, std::chrono::milliseconds timeout) {
  waitFor([&] { return hasLine(needle) || (state_->exited && state_->openStreams == 0); },
          timeout);
  return hasLine(needle);
}

bool StandinCore::waitExit(std::chrono::milliseconds timeout) {
  return waitFor([&] { return state_->exited && state_->openStreams == 0; }, timeout);
}

void StandinCore::signal(int signo) {
  if (!state_->exited) g_subprocess_send_signal(state_->proc, signo);
}

bool StandinCore::stop(std::chrono::milliseconds grace) {
  // Even after the exit was seen, this waits for the remaining output, so lines() is complete when
  // stop() returns true.
  if (state_->exited) return waitExit();
  signal(SIGTERM);
  if (waitExit(grace)) return true;
  g_subprocess_force_exit(state_->proc);
  waitExit();
  return false;
}

bool StandinCore::running() const { return !state_->exited; }

bool StandinCore::started() const { return state_->startLine; }

std::optional<int> StandinCore::exitCode() const {
  if (!state_->exited) return std::nullopt;
  return state_->code;
}

std::vector<std::string> StandinCore::lines() const { return state_->lines; }

std::string StandinCore::output() const {
  std::string all;
  for (const auto& line : state_->lines) all += line + "\n";
  return all;
}

bool StandinCore::hasLine(const std::string& needle) const {
  for (const auto& line : state_->lines)
    if (line.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace kovra::test
