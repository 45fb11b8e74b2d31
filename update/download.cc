/*
 * Fetches the offered package into a fresh file, then has it checked and installed. run() enters
 * runState(), which awaits download() and, if that yields a path and the owner still exists,
 * install(). All of them share one State, which outlives the UpdateDownload object while a
 * coroutine still holds it. cancel() and the destructor only set flags and break the transfer;
 * download() itself notices and cleans up.
 */
#include "update/download.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/paths.h"
#include "service/api.h"
#include "service/net.h"
#include "update/installer.h"
#include "update/package_check.h"

namespace kovra {

namespace {

// The most one read may return, 65536 bytes; progress and the cancel flag are looked at once per
// chunk.
constexpr std::size_t kChunk = 64 * 1024;

// Writing the package to disk failed: not the network's fault, and the user
// is told so.
struct WriteFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The scheme is compared without regard to case, and a URL without a host is refused. Both strings
// belong to uri, so the result is worked out before the unref.
bool isHttpsUrl(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const bool ok = scheme && g_ascii_strcasecmp(scheme, "https") == 0 && host && *host;
  g_uri_unref(uri);
  return ok;
}

// A new, empty file at `path` that nobody else can have prepared: whatever
// was there is removed (a link is removed, never followed) and the file is
// created exclusively.
Fd createFresh(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    throw WriteFailure("cannot remove the old " + path + ": " + std::system_category().message(errno));
  // O_EXCL makes the open fail if something reappears at the path after the unlink. Mode 0600
  // keeps other users out, and O_CLOEXEC keeps the descriptor out of programs started later.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw WriteFailure("cannot create " + path + ": " + std::system_category().message(errno));
  return Fd(fd);
}

// write() may take less than it is given: if it accepts 40000 of 65536 bytes, the next round
// offers the remaining 25536. An interrupted call is repeated from the same offset.
void writeAll(int fd, const std::string& data, const std::string& path) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw WriteFailure("cannot write " + path + ": " + std::system_category().message(errno));
    }
    done += static_cast<std::size_t>(n);
  }
}

void removeFile(const std::string& path) {
  // The path is empty when the run failed before packagePath() returned. Other failures are just
  // logged, since the outcome is already settled.
  if (!path.empty() && ::unlink(path.c_str()) != 0 && errno != ENOENT)
    g_debug("update: cannot remove %s: %s", path.c_str(), g_strerror(errno));
}

}  // namespace

// Each coroutine takes its own shared_ptr to this, so a transfer still unwinding after the
// destructor has run keeps its state.
struct UpdateDownload::State {
  UpdateOffer offer;
  std::function<Task<void>()> stopVpn;
  Phase phase = Phase::Downloading;
  std::optional<double> progress;
  std::optional<std::string> error;
  bool running = false;
  bool attached = true;  // the dialog still exists
  bool cancelled = false;
  // Once true, neither cancel() nor the destructor touches the work.
  bool installing = false;
  CancelSource source;
  std::unique_ptr<Net> net;
  std::function<void()> changed;

  void notify() {
    if (attached && changed) changed();
  }
  void stopTransfer() {
    // Set before the cancel, so a coroutine resumed by it already finds the flag true.
    cancelled = true;
    source.cancel();
    if (net) net->close();
  }
};

namespace {

using State = UpdateDownload::State;
using Phase = UpdateDownload::Phase;

// The package file's path once it has arrived whole; none otherwise (the
// state then says why).
Task<std::optional<std::string>> download(std::shared_ptr<State> s) {
  s->phase = Phase::Downloading;
  s->error.reset();
  s->progress.reset();
  s->cancelled = false;
  // A retry needs a new source, since the old one may already be cancelled.
  s->source = CancelSource();
  s->net = Api::client();
  s->notify();

  const Cancel token = s->source.token();
  // The bare pointer stays valid for the transfer: stopTransfer() closes the client but does not
  // release it, and the reset comes after the last read.
  Net* net = s->net.get();
  const std::string url = s->offer.url;
  std::string path;
  // The text for the user, replaced below when the disk or directory is at fault; why holds the
  // detail for the log.
  std::string shown = UpdateDownload::kDownloadFailed;
  std::string why;
  bool ok = false;
  try {
    if (!isHttpsUrl(url)) throw std::runtime_error("refusing a package URL that is not HTTPS: " + url);
    path = UpdateDownload::packagePath();
    // The 30-second limit covers get(); the body reads below are given just the token.
    auto sending = withTimeout(
        UpdateDownload::kHeadTimeout, token, [net, url](Cancel c) { return net->get(url, c); },
        "no response from " + Net::hostOf(url));
    HttpResponse r = co_await sending;
    // Redirects are followed; the package must still come over HTTPS.
    if (!isHttpsUrl(r.url)) throw std::runtime_error("refusing a redirect to " + r.url);
    if (r.status != 200) throw std::runtime_error("http " + std::to_string(r.status));
    // A missing or negative length becomes 0, meaning unknown: no progress is reported and the
    // size check is skipped.
    const std::int64_t total = std::max<std::int64_t>(0, r.contentLength().value_or(0));
    std::int64_t received = 0;
    {
      // The inner block ends the Fd's life before the path is handed on to install().
      Fd file = createFresh(path);
      for (;;) {
        std::string chunk = co_await r.read(kChunk, token);
        // An empty chunk ends the body. The flag is tested as well, in case a read returns
        // normally after a cancel.
        if (chunk.empty() || s->cancelled) break;
        writeAll(file.get(), chunk, path);
        received += static_cast<std::int64_t>(chunk.size());
        if (total > 0) {
          // With 250000 of 1000000 bytes this is 0.25. The cap matters when more arrives than was
          // announced, which the size check then rejects.
          s->progress = std::min(1.0, static_cast<double>(received) / static_cast<double>(total));
          s->notify();
        }
      }
      // Flushing here brings out delayed disk errors while they can still be reported as a write
      // failure.
      if (!s->cancelled && ::fsync(file.get()) != 0)
        throw WriteFailure("cannot write " + path + ": " + std::system_category().message(errno));
    }
    // Comes before the size check, which would otherwise log a cancelled transfer as a truncated
    // one.
    if (s->cancelled) throw Cancelled();
    if (total > 0 && received != total)
      throw std::runtime_error("обрыв загрузки: " + std::to_string(received) + " of " + std::to_string(total) +
                               " bytes");
    ok = true;
  } catch (const Cancelled&) {
    why = "отменено";
  } catch (const WriteFailure& e) {
    // WriteFailure derives from std::runtime_error, so this handler must stay ahead of the
    // std::exception one, which leaves the network text in place.
    why = e.what();
    shown = "Не удалось сохранить обновление: " + why;
  } catch (const UnsafePathError& e) {
    why = e.what();
    shown = "Не удалось сохранить обновление: " + why;
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (s->net) s->net->close();
  s->net.reset();

  // Closing the dialog while the package comes in is a cancel too.
  if (s->cancelled || !s->attached) {
    // A cancel wins even if the package arrived whole: the file is deleted and no path is
    // returned.
    removeFile(path);
    s->phase = Phase::Cancelled;
    g_debug("update download stopped: %s", why.empty() ? "отменено" : why.c_str());
    co_return std::nullopt;
  }
  if (!ok) {
    g_warning("update download failed: %s", why.c_str());
    s->phase = Phase::Failed;
    s->error = shown;
    s->notify();
    co_return std::nullopt;
  }
  co_return path;
}

Task<void> install(std::shared_ptr<State> s, std::string path) {
  // Set before the first co_await, so a dialog closed during the package check no longer stops
  // anything.
  s->installing = true;
  s->phase = Phase::Installing;
  s->error.reset();
  s->progress = 1.0;
  s->notify();
  std::string result;
  try {
    // Nothing here is cancelled with the dialog: once the installation
    // begins it is seen through.
    co_await checkPackage(path, s->offer.sha256, Cancel{});
    auto installed = co_await Installer::install(path, s->stopVpn);
    if (!installed) {
      s->installing = false;
      co_return;  // only a test's exit hook comes back here
    }
    // A returned text describes why the installation did not succeed, so it joins the exception
    // path in the failure report below.
    result = *installed;
  } catch (const std::exception& e) {
    result = std::string("error: ") + e.what();
  }
  s->installing = false;
  g_warning("update installation failed: %s", result.c_str());
  s->phase = Phase::Failed;
  s->error = "Не удалось установить обновление (" + result + ")";
  s->notify();
}

Task<void> runState(std::shared_ptr<State> s) {
  // No await lies between this test and setting the flag, so a second call on the same thread
  // cannot slip in.
  if (s->running || !s->attached) co_return;
  s->running = true;
  std::optional<std::string> path = co_await download(s);
  if (path && s->attached) co_await install(s, *path);
  // Cleared after the last notify(): a run() called from inside the change callback that reports a
  // failure therefore does nothing, and a retry must come later.
  s->running = false;
}

}  // namespace

UpdateDownload::UpdateDownload(UpdateOffer offer, std::function<Task<void>()> stopVpn)
    : s_(std::make_shared<State>()) {
  s_->offer = std::move(offer);
  s_->stopVpn = std::move(stopVpn);
}

UpdateDownload::~UpdateDownload() {
  // Detaching comes first, so nothing set off by stopTransfer() can call back into the dialog.
  s_->attached = false;
  s_->changed = nullptr;
  if (!s_->installing) s_->stopTransfer();
}

Task<void> UpdateDownload::run() { return runState(s_); }

void UpdateDownload::cancel() {
  if (s_->installing || !s_->running) return;
  // The phase is not set here; download() does that when it reaches its cancel branch.
  s_->stopTransfer();
}

UpdateDownload::Phase UpdateDownload::phase() const { return s_->phase; }
std::optional<double> UpdateDownload::progress() const { return s_->progress; }
std::optional<std::string> UpdateDownload::error() const { return s_->error; }
bool UpdateDownload::running() const { return s_->running; }
const UpdateOffer& UpdateDownload::offer() const { return s_->offer; }
// There is one callback: a new one replaces the old.
void UpdateDownload::onChange(std::function<void()> fn) { s_->changed = std::move(fn); }

std::string UpdateDownload::packagePath() { return privateTempDir() + "/" + kFileName; }

}  // namespace kovra
