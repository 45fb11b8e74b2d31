/*
 * Fetches the version manifest, decides whether its build should be offered, and leads the user
 * from question to download through the UpdateContext. Process-wide state remembers the last
 * successful check, the last question and whether one is open; check() uses it to limit automatic
 * runs. Each wait may outlast the screen or let another check run, so check() looks at alive() and
 * the shared state again after resuming. Fetch and parse failures end inside check(), with a
 * message only for manual checks.
 */
#include "update/updater.h"

#include <glib.h>

#include "platform/device.h"
#include "platform/process_wide.h"
#include "platform/settings.h"
#include "service/api_hosts.h"
#include "service/net.h"
#include "update/installer.h"

namespace kovra {

namespace {

// The update state lives in memory only: a new start checks again.
struct UpdaterState {
  std::optional<Ms> lastCheck;
  std::optional<Ms> lastPrompt;
  bool showing = false;
  int requested = 0;
};

UpdaterState& st() {
  static UpdaterState s;
  return s;
}

constexpr std::size_t kManifestLimit = 256 * 1024;

Task<Manifest> fetchOnce(std::string url, std::string abi, Cancel cancel) {
  // Built outside the co_await: g++ 12 mishandles defaulted arguments there.
  auto getting = Net::i().get(url, cancel);
  HttpResponse r = co_await getting;
  // Any other status becomes an exception, so check() handles it just like a network or parse
  // failure.
  if (r.status != 200) throw std::runtime_error("http " + std::to_string(r.status));
  std::string body = co_await r.readAll(kManifestLimit, cancel);
  co_return Manifest::parse(body, abi);
}

// The whole request, head and body, within kFetchLimit.
Task<Manifest> fetchManifest(std::string url, std::string abi, Cancel cancel) {
  // Capturing by reference works because url and abi live in this coroutine's frame, which lasts
  // until the awaited fetch finishes; fetchOnce() takes its own copies.
  auto make = [&url, &abi](Cancel c) { return fetchOnce(url, abi, c); };
  auto fetching = withTimeout(Updater::kFetchLimit, cancel, make, "no update manifest within 15 s");
  co_return co_await fetching;
}

// Clears `showing` however the question ends.
struct Showing {
  Showing() { st().showing = true; }
  ~Showing() { st().showing = false; }
  Showing(const Showing&) = delete;
  Showing& operator=(const Showing&) = delete;
};

// An event that never happened is not within any span, and the end is exclusive: exactly 6 hours
// after the last check, a new one may run.
bool within(const std::optional<Ms>& since, Ms now, Ms span) { return since && now - *since < span; }

}  // namespace

std::string Updater::manifestLocation() {
  const char* env = g_getenv("ORVIK_UPDATE_URL");
  // A variable set to empty text counts as unset.
  if (env && *env) return env;
  if (std::string deployed = Settings::get().updateManifestUrl; !deployed.empty()) return deployed;
  return apiBase() + "/app/version.json";
}

std::string Updater::manifestUrl(const std::string& location, std::int64_t epochMs) {
  // An override that already has a query keeps it; the time is one more
  // parameter then.
  const char sep = location.find('?') == std::string::npos ? '?' : '&';
  return location + sep + "t=" + std::to_string(epochMs);
}

Task<void> Updater::check(std::shared_ptr<UpdateContext> context, bool manual) {
  // Counted before the early returns, so skipped checks are included.
  ++st().requested;
  Clock& clock = Clock::get();
  const Ms now = clock.now();
  if (!manual && within(st().lastCheck, now, kCheckEvery)) co_return;
  // An open question stops manual checks too.
  if (st().showing) co_return;

  const auto info = Device::appInfo();
  const std::int64_t mine = info.value("build", 0);
  const std::string version = info.value("version", "");
  const std::string abi = info.value("abi", "linux");
  std::string url;
  Manifest manifest;
  try {
    url = manifestUrl(manifestLocation(), clock.epochMs());
    manifest = co_await fetchManifest(url, abi, context->token());
  } catch (const Cancelled&) {
    co_return;  // the screen went away
  } catch (const std::exception& e) {
    g_debug("update check failed (%s): %s", url.c_str(), e.what());
    if (manual && context->alive()) toast(*context, kCheckFailed);
    co_return;
  }
  // Set only after a manifest was fetched and parsed, so a failed check does not delay the next
  // automatic one. The value is the time the check began, and it is kept even if the screen has
  // gone.
  st().lastCheck = now;
  const bool forced = manifest.forces(mine);
  if (!context->alive()) co_return;

  if (!manifest.offers(mine)) {
    if (manual) toast(*context, kUpToDate + version);
    co_return;
  }
  // Manual and forced checks bypass the daily limit on questions.
  if (!manual && !forced && within(st().lastPrompt, now, kAskEvery)) co_return;
  // Tested again because another check may have opened its question while this one waited for the
  // manifest.
  if (st().showing) co_return;

  bool yes = false;
  {
    // Recorded before the answer, so a dismissed question also counts towards the daily limit. The
    // enclosing block ends `showing` before the download dialog opens.
    st().lastPrompt = now;
    Showing showing;
    UpdateQuestion question = UpdateQuestion::of(manifest, forced);
    auto asking = context->ask(std::move(question));
    yes = co_await asking;
  }
  if (!yes || !context->alive()) co_return;
  // Dereferencing package is valid here because offers() returned true only with a package
  // present.
  UpdateOffer offer{manifest.version, *manifest.package, manifest.sha256};
  auto downloading = context->download(std::move(offer));
  co_await downloading;
}

void Updater::toast(UpdateContext& context, const std::string& text) {
  if (context.alive()) context.toast(text);
}

std::optional<Ms> Updater::lastCheck() { return st().lastCheck; }
std::optional<Ms> Updater::lastPrompt() { return st().lastPrompt; }
bool Updater::showing() { return st().showing; }
int Updater::requested() { return st().requested; }

void Updater::resetForTest() {
  st() = UpdaterState{};
  // The installer's hooks are reset along with this state, so one registered reset covers both.
  Installer::resetForTest();
}

namespace {
// The variable exists for its initialiser, which registers the reset during static initialisation.
[[maybe_unused]] const bool registered =
    ProcessWide::add(ProcessWide::Layer::Update, "Updater", &Updater::resetForTest);
}  // namespace

}  // namespace kovra
