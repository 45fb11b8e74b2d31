// Updater::check against the fake service: the manifest cases, the 6-hour
// and 24-hour limits on the manual clock, the forced question, overlapping
// checks, the 15-second limit and the manifest location.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/completion.h"
#include "platform/device.h"
#include "store_fixture.h"
#include "update/updater.h"

namespace kovra {
namespace {

using test::FakeReply;
using test::waitFor;
using J = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr const char* kManifestPath = "/app/version.json";
// The build number of the running program. The cases are written relative to it, so kMine + 1 is
// newer whatever the number is.
constexpr std::int64_t kMine = Device::kBuild;

// The screen that started a check: records what the check shows and answers
// the question as scripted.
struct Screen : UpdateContext {
  // What alive() reports. It is separate from the token in gone: clearing shown leaves a running
  // fetch alone, while cancelling gone ends it. A test can set either one or both.
  bool shown = true;
  CancelSource gone;
  std::vector<std::string> toasts;
  std::vector<UpdateQuestion> questions;
  std::vector<UpdateOffer> offers;
  bool answer = false;
  // While set, a question stays open until it is completed.
  std::optional<Completion<bool>> open;

  bool alive() const override { return shown; }
  Cancel token() const override { return gone.token(); }
  void toast(const std::string& text) override { toasts.push_back(text); }
  Task<bool> ask(UpdateQuestion question) override {
    questions.push_back(question);
    if (open) {
      // The completion is copied into the coroutine before the wait, so the wait does not depend
      // on the optional, which a test may reset.
      Completion<bool> c = *open;
      auto r = co_await c;
      // A question completed without a value counts as a no.
      co_return r.value_or(false);
    }
    co_return answer;
  }
  Task<void> download(UpdateOffer offer) override {
    // Only records the offer. No download is started, so the check goes on at once.
    offers.push_back(offer);
    co_return;
  }
};

class UpdateCheck : public ::testing::Test {
 protected:
  // The updater keeps its last check and its showing state across calls, outside any object. It is
  // cleared on both sides of each test so that no time limit carries over.
  void SetUp() override { Updater::resetForTest(); }
  void TearDown() override { Updater::resetForTest(); }

  void serve(const J& manifest) {
    world.fake->setReply("GET", kManifestPath, FakeReply::json(200, manifest.dump()));
  }
  // The default minimum of 0 gives an ordinary question. Leaving out the package drops the "linux"
  // member altogether, it does not leave it empty.
  static J manifest(std::int64_t build, std::int64_t minBuild = 0, bool withPackage = true) {
    J m = {{"version", "0.9.13"}, {"build", build}, {"min_build", minBuild}, {"notes", "Быстрее подключение"}};
    if (withPackage) m["linux"] = "https://127.0.0.1/kovra-vpn_0.9.13_amd64.deb";
    return m;
  }
  void check(Screen& s, bool manual) {
    // A shared_ptr that does not own: the screen lives in the test.
    std::shared_ptr<UpdateContext> ctx(std::shared_ptr<void>(), &s);
    // Runs the loop until the whole check is over, the question included. With a question held
    // open, a check that asked would not return from here, so such tests detach it instead.
    runSync(Updater::check(ctx, manual));
  }
  // Counts requests for the standard path only. Fetches from another manifest address do not show
  // up here.
  std::size_t fetches() { return world.fake->count(kManifestPath); }
  void pass(Ms t) { world.clock.clock.advance(t); }

  test::StoreWorld world;
};

std::string upToDate() { return std::string(Updater::kUpToDate) + Device::kVersion; }

TEST_F(UpdateCheck, EachManifestCaseShowsWhatItShould) {
  // With build kMine + 1, a min_build of kMine - 5 gives an ordinary question, and a min_build of
  // kMine + 1 a forced one, because the running build is below it. A newer build without a package
  // counts as up to date. Failures are told only when the check was manual.
  struct Case {
    std::string name;
    std::optional<FakeReply> reply;  // none: the manifest is served from `doc`
    J doc;
    bool manual;
    std::vector<std::string> toasts;
    std::optional<bool> forced;  // none: no question
  } cases[] = {
      {"same build, manual", {}, manifest(kMine), true, {upToDate()}, {}},
      {"same build, automatic", {}, manifest(kMine), false, {}, {}},
      {"older build in the manifest", {}, manifest(kMine - 1), true, {upToDate()}, {}},
      {"newer build without a package, manual", {}, manifest(kMine + 1, 0, false), true, {upToDate()}, {}},
      {"newer build without a package, automatic", {}, manifest(kMine + 1, 0, false), false, {}, {}},
      {"newer build, automatic", {}, manifest(kMine + 1, kMine - 5), false, {}, false},
      {"newer build, manual", {}, manifest(kMine + 1), true, {}, false},
      {"below the minimum", {}, manifest(kMine + 1, kMine + 1), false, {}, true},
      {"members absent", {}, J{{"linux", "https://127.0.0.1/p.deb"}}, true, {upToDate()}, {}},
      {"status 500, manual", FakeReply::json(500, "{}"), {}, true, {Updater::kCheckFailed}, {}},
      {"status 500, automatic", FakeReply::json(500, "{}"), {}, false, {}, {}},
      {"not JSON, manual", FakeReply::text(200, "<html>"), {}, true, {Updater::kCheckFailed}, {}},
      {"an array, manual", FakeReply::json(200, "[1,2]"), {}, true, {Updater::kCheckFailed}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the six-hour limit left by an earlier row would keep an automatic check from
    // fetching at all.
    Updater::resetForTest();
    if (c.reply) world.fake->setReply("GET", kManifestPath, *c.reply);
    else serve(c.doc);
    Screen s;
    check(s, c.manual);
    EXPECT_EQ(s.toasts, c.toasts);
    // Stops the test if the number is wrong, because the first question is read right after.
    ASSERT_EQ(s.questions.size(), c.forced ? 1u : 0u);
    if (c.forced) {
      EXPECT_EQ(s.questions[0].forced, *c.forced);
    }
    // Only a manifest that was fetched and read moves the last check.
    EXPECT_EQ(Updater::lastCheck().has_value(), !c.reply.has_value());
  }
}

TEST_F(UpdateCheck, TheQuestionSaysWhatTheManifestSays) {
  struct Case {
    J doc;
    std::string title, text;
  } cases[] = {
      {manifest(kMine + 1), "Доступна версия 0.9.13", "Быстрее подключение"},
      {[] {
         // Builds a manifest without notes, for which the question falls back to a general text.
         J m = manifest(kMine + 1);
         m.erase("notes");
         return m;
       }(),
       "Доступна версия 0.9.13", "Исправления и улучшения"},
      {manifest(kMine + 1, kMine + 1), "Нужно обновить программу",
       "Эта версия больше не поддерживается. Установите 0.9.13: Быстрее подключение"},
      {[] {
         // The same fallback in a forced question begins with a small letter, because there it
         // continues a sentence after the colon.
         J m = manifest(kMine + 1, kMine + 1);
         m.erase("notes");
         return m;
       }(),
       "Нужно обновить программу",
       "Эта версия больше не поддерживается. Установите 0.9.13: исправления и улучшения"},
  };
  for (const auto& c : cases) {
    Updater::resetForTest();
    serve(c.doc);
    Screen s;
    check(s, true);
    ASSERT_EQ(s.questions.size(), 1u);
    EXPECT_EQ(s.questions[0].title, c.title);
    EXPECT_EQ(s.questions[0].text, c.text);
  }
}

// The times add up like this: the first fetch is at 0 h, the manual one at 5 h. At 10 h only 5
// hours have passed since the manual one, so nothing is fetched. At 11 h it is exactly 6 hours,
// and that is enough.
TEST_F(UpdateCheck, AutomaticChecksFetchAtMostEverySixHours) {
  serve(manifest(kMine));
  Screen s;
  check(s, false);
  EXPECT_EQ(fetches(), 1u);
  pass(5h);
  check(s, false);
  EXPECT_EQ(fetches(), 1u) << "5 hours after a successful check nothing is fetched";
  check(s, true);
  EXPECT_EQ(fetches(), 2u) << "a manual check always fetches";
  // One text in all: the automatic checks before it left nothing on the screen.
  EXPECT_EQ(s.toasts, std::vector<std::string>{upToDate()});
  pass(5h);
  check(s, false);
  EXPECT_EQ(fetches(), 2u) << "the manual check counted as the last one";
  pass(1h);
  check(s, false);
  EXPECT_EQ(fetches(), 3u);
}

TEST_F(UpdateCheck, AFailedCheckIsTriedAgainAtTheNextTrigger) {
  world.fake->setReply("GET", kManifestPath, FakeReply::json(503, "{}"));
  Screen s;
  check(s, false);
  // A failure leaves no last check behind. That is why the automatic check one minute later may
  // fetch, well inside the six hours.
  EXPECT_EQ(Updater::lastCheck(), std::nullopt);
  serve(manifest(kMine + 1));
  pass(1min);
  check(s, false);
  EXPECT_EQ(fetches(), 2u);
  EXPECT_EQ(s.questions.size(), 1u);
  EXPECT_TRUE(s.toasts.empty()) << "automatic checks fail silently";
}

// Questions come at 0 h and, by hand, at 7 h. At 30 h the manifest is fetched but only 23 hours
// have passed since the manual question, so none is asked. At 36 h it is 29 hours and the question
// returns.
TEST_F(UpdateCheck, TheQuestionIsAskedOnceADayUnlessForcedOrManual) {
  serve(manifest(kMine + 1, kMine - 5));
  Screen s;
  check(s, false);
  ASSERT_EQ(s.questions.size(), 1u);
  pass(7h);
  check(s, false);
  EXPECT_EQ(fetches(), 2u);
  EXPECT_EQ(s.questions.size(), 1u) << "asked already today";
  check(s, true);
  EXPECT_EQ(s.questions.size(), 2u) << "a manual check asks again";
  pass(23h);
  check(s, false);
  EXPECT_EQ(fetches(), 4u);
  EXPECT_EQ(s.questions.size(), 2u) << "the manual question counts for the day";
  pass(6h);
  check(s, false);
  EXPECT_EQ(s.questions.size(), 3u);

  // A forced question comes back at every check, within the day too.
  Updater::resetForTest();
  serve(manifest(kMine + 1, kMine + 1));
  Screen f;
  check(f, false);
  // Six hours is just enough for the next automatic fetch, so the forced question appears at 0, 6
  // and 12 hours, all within one day.
  pass(6h);
  check(f, false);
  pass(6h);
  check(f, false);
  ASSERT_EQ(f.questions.size(), 3u);
  for (const auto& q : f.questions) EXPECT_TRUE(q.forced);
}

TEST_F(UpdateCheck, YesOpensTheDownloadWithThePackageAndItsDigest) {
  J m = manifest(kMine + 1);
  // As long as a SHA-256 digest in hex, 64 characters. It has to reach the offer unchanged.
  m["sha256"] = std::string(64, 'a');
  serve(m);
  // The scripted answer is no by default, so the question is asked but no download follows.
  Screen no;
  check(no, true);
  EXPECT_TRUE(no.offers.empty());

  Screen yes;
  yes.answer = true;
  check(yes, true);
  ASSERT_EQ(yes.offers.size(), 1u);
  EXPECT_EQ(yes.offers[0].url, "https://127.0.0.1/kovra-vpn_0.9.13_amd64.deb");
  EXPECT_EQ(yes.offers[0].sha256, std::string(64, 'a'));
  EXPECT_EQ(yes.offers[0].version, "0.9.13");
  EXPECT_FALSE(Updater::showing());
}

TEST_F(UpdateCheck, OneQuestionAtATimeWhileChecksOverlap) {
  serve(manifest(kMine + 1, kMine + 1));
  Screen s;
  // Keeps the question open until the test completes it, so that other checks can run meanwhile.
  s.open.emplace();
  std::shared_ptr<UpdateContext> ctx(std::shared_ptr<void>(), &s);
  bool firstDone = false;
  // The lambda is a temporary and captures nothing. Its arguments are copied into the coroutine
  // frame, so the coroutine can go on after the lambda is gone.
  detach([](std::shared_ptr<UpdateContext> c, bool* done) -> Task<void> {
    co_await Updater::check(c, false);
    *done = true;
  }(ctx, &firstDone));
  ASSERT_TRUE(waitFor([&] { return s.questions.size() == 1; }));
  EXPECT_TRUE(Updater::showing());

  // The home screen's resume and a manual check while the question is open.
  check(s, false);
  check(s, true);
  EXPECT_EQ(s.questions.size(), 1u);
  EXPECT_EQ(fetches(), 1u) << "nothing is fetched while the question is shown";

  s.open->complete(false);
  ASSERT_TRUE(waitFor([&] { return firstDone; }));
  EXPECT_FALSE(Updater::showing());
  // The next question then takes the scripted answer and not the completion that is already used
  // up.
  s.open.reset();
  pass(6h);
  check(s, false);
  EXPECT_EQ(s.questions.size(), 2u) << "forced: it comes back at the next check";
}

TEST_F(UpdateCheck, ATwoChecksRaceAsksOnlyOnce) {
  // Both fetch before either asks: `showing` is looked at again just before
  // asking.
  serve(manifest(kMine + 1, kMine + 1));
  Screen s;
  s.open.emplace();
  std::shared_ptr<UpdateContext> ctx(std::shared_ptr<void>(), &s);
  int done = 0;
  auto run = [](std::shared_ptr<UpdateContext> c, bool manual, int* d) -> Task<void> {
    co_await Updater::check(c, manual);
    ++*d;
  };
  // Both checks start with no turn of the loop between them, so neither can see a question from
  // the other when it begins.
  detach(run(ctx, false, &done));
  detach(run(ctx, true, &done));
  // One check has ended although the question is still open: it fetched, found the other one
  // asking and gave up without a question of its own.
  ASSERT_TRUE(waitFor([&] { return fetches() == 2 && s.questions.size() == 1 && done == 1; }));
  s.open->complete(false);
  ASSERT_TRUE(waitFor([&] { return done == 2; }));
  EXPECT_EQ(s.questions.size(), 1u);
}

TEST_F(UpdateCheck, NothingIsShownOnAScreenThatWentAway) {
  serve(manifest(kMine + 1, kMine + 1));
  Screen s;
  // The screen is gone but its token is not cancelled, so the fetch runs to the end and only the
  // display is left out.
  s.shown = false;
  check(s, true);
  EXPECT_TRUE(s.toasts.empty());
  EXPECT_TRUE(s.questions.empty());
  EXPECT_TRUE(Updater::lastCheck().has_value()) << "the manifest was read all the same";

  // Going away while the manifest is on its way cancels the fetch.
  world.fake->setReply("GET", kManifestPath, FakeReply::hanging());
  Updater::resetForTest();
  Screen t;
  std::shared_ptr<UpdateContext> ctx(std::shared_ptr<void>(), &t);
  bool done = false;
  detach([](std::shared_ptr<UpdateContext> c, bool* d) -> Task<void> {
    co_await Updater::check(c, true);
    *d = true;
  }(ctx, &done));
  // The second request for this path in the test, as resetting the updater does not clear the
  // service's count.
  ASSERT_TRUE(waitFor([&] { return fetches() == 2; }));
  t.shown = false;
  t.gone.cancel();
  ASSERT_TRUE(waitFor([&] { return done; }));
  // A cancelled check stays silent even though it was manual, unlike one that runs into the time
  // limit.
  EXPECT_TRUE(t.toasts.empty());
}

TEST_F(UpdateCheck, AManualCheckGivesUpAfterFifteenSeconds) {
  // The service takes the request but does not answer, so the check can end only by its own limit.
  world.fake->setReply("GET", kManifestPath, FakeReply::hanging());
  Screen s;
  std::shared_ptr<UpdateContext> ctx(std::shared_ptr<void>(), &s);
  bool done = false;
  detach([](std::shared_ptr<UpdateContext> c, bool* d) -> Task<void> {
    co_await Updater::check(c, true);
    *d = true;
  }(ctx, &done));
  // The request has to arrive before the clock is moved. Otherwise the 15 seconds could pass
  // before the check had begun to count them.
  ASSERT_TRUE(waitFor([&] { return fetches() == 1; }));
  pass(15s);
  ASSERT_TRUE(waitFor([&] { return done; }));
  EXPECT_EQ(s.toasts, std::vector<std::string>{Updater::kCheckFailed});
}

TEST_F(UpdateCheck, TheManifestComesFromTheApiHostOrTheOverride) {
  serve(manifest(kMine));
  Screen s;
  check(s, true);
  ASSERT_EQ(fetches(), 1u);
  auto r = world.fake->requests().back();
  EXPECT_EQ(r.path, kManifestPath);
  // The manual clock stands still between the request and this line, so the time in the query can
  // be compared to the millisecond.
  EXPECT_EQ(r.query, "t=" + std::to_string(world.clock.clock.epochMs()));

  // The deployment settings may name it…
  world.fake->setReply("GET", "/deployed/version.json", FakeReply::json(200, manifest(kMine).dump()));
  Settings deployed = Settings::get();
  deployed.updateManifestUrl = world.fake->url("/deployed/version.json");
  Settings::setForTest(deployed);
  // Moves the clock so that the next request carries a new time and cannot match the previous one.
  pass(1s);
  check(s, true);
  r = world.fake->requests().back();
  EXPECT_EQ(r.path, "/deployed/version.json");
  EXPECT_EQ(r.query, "t=" + std::to_string(world.clock.clock.epochMs()));

  // …and ORVIK_UPDATE_URL overrides both.
  world.fake->setReply("GET", "/custom/manifest.json", FakeReply::json(200, manifest(kMine).dump()));
  // The deployment setting from above is still in force, so this also shows which of the two wins.
  test::ScopedEnv env{{"ORVIK_UPDATE_URL", world.fake->url("/custom/manifest.json")}};
  pass(1s);
  check(s, true);
  r = world.fake->requests().back();
  EXPECT_EQ(r.path, "/custom/manifest.json");
  EXPECT_EQ(r.query, "t=" + std::to_string(world.clock.clock.epochMs()));
  EXPECT_EQ(s.toasts.size(), 3u);
  // Still 1 after three checks: the other two went to their own paths and never touched the
  // standard one.
  EXPECT_EQ(fetches(), 1u);
}

TEST(UpdateManifestUrl, TheTimeIsAddedToTheQuery) {
  // An address without a query gets "?t=", and one that already has a query gets "&t=", so the
  // existing parameter is kept.
  EXPECT_EQ(Updater::manifestUrl("https://a.example/app/version.json", 1700000000123),
            "https://a.example/app/version.json?t=1700000000123");
  EXPECT_EQ(Updater::manifestUrl("https://a.example/v.json?channel=beta", 5), "https://a.example/v.json?channel=beta&t=5");
}

}  // namespace
}  // namespace kovra
