// The update's dialogs on a display, driven with real key and pointer
// events (xdotool): the question, forced and not, and the download dialog
// against the fake service with the stand-in pkexec — progress, cancel,
// failure and retry, the installation's refusal and success. Screenshots go
// to <build>/artifacts/update/.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gtk_widgets.h"
#include "host_page.h"
#include "platform/device.h"
#include "scripted_engine.h"
#include "store_fixture.h"
#include "ui/kit/page_scaffold.h"
#include "ui/kit/theme.h"
#include "ui/screens/update_context.h"
#include "ui/screens/update_dialogs.h"
#include "ui/toolkit/modal.h"
#include "ui/toolkit/navigator.h"
#include "update/installer.h"
#include "update/updater.h"

namespace kovra {
namespace {

using test::FakeReply;
using test::HostPage;
using test::waitFor;
using J = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The manifest's link, the reply set on the fake service and the request counts all use this one
// path, so a count of 0 really means the package was not asked for.
constexpr const char* kPackagePath = "/files/kovra-vpn_0.9.13.deb";

// A package-shaped body; the dialogs never get as far as checking it
// unless a test says so.
std::string packageBytes() {
  // The seed is fixed, so every call gives the same 307200 bytes. Tests call this again just for
  // its size, to place a stall or a cut in the body that servePackage sends.
  std::mt19937 gen(7);
  std::string s(300 * 1024, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Puts a navigator with one host page into a real window and replaces the service, the VPN engine,
// the program's exit and pkexec. A test sets the replies first, starts a check, picks up each
// dialog with waitTop and drives it with xdotool; checks_ back at 0 means the check has run to its
// end.
class UpdateDialogs : public ::testing::Test {
 public:
  void SetUp() override {
    Theme::i().install();
    Theme::i().setDark(false);
    Updater::resetForTest();
    Store::i().setEngine(&engine_);
    // The exit code is recorded instead of ending the test process, and /bin/true takes the place
    // of the program that is started again after an installation.
    Installer::setHooksForTest({[this](int code) { exits_.push_back(code); }, "/bin/true"});
    const char* path = g_getenv("PATH");
    // The test directory comes first on PATH, so its pkexec is found before the system's. Refusal
    // is the default here; a test that wants a successful installation has to set "ok" itself.
    env_ = std::make_unique<test::ScopedEnv>(std::initializer_list<std::pair<std::string, std::optional<std::string>>>{
        {"PATH", test::sourceDir() + "/tests/update/bin:" + (path ? path : "/usr/bin:/bin")},
        {"KOVRA_TEST_PKEXEC", "refuse"},
        {"KOVRA_TEST_PKEXEC_LOG", std::nullopt}});
    win_.set_default_size(390, 720);
    win_.add(nav_);
    auto host = std::make_unique<HostPage>();
    // The pointer is taken before the move, because the navigator owns the page afterwards.
    host_ = host.get();
    nav_.push(std::move(host));
    win_.show_all();
    win_.present();
    // Key events from xdotool go to whichever window has the focus, so a window that is mapped but
    // not focused would miss Escape and Return.
    ASSERT_TRUE(waitFor([&] { return win_.get_mapped() && win_.has_toplevel_focus(); }, 5s));
    settle();
  }

  void TearDown() override {
    win_.hide();
    while (nav_.modalCount() > 0) nav_.topModal()->dismiss(), settle();
    // Each check holds a pointer to checks_, so it has to finish before the fixture is destroyed.
    // Dismissing the modals above lets a check that is waiting for an answer go on.
    waitFor([&] { return checks_ == 0; }, 10s);
    // engine_ is declared after world_ and so is destroyed before it; the store has to let go of
    // the pointer while the engine still exists.
    Store::i().setEngine(nullptr);
    Installer::resetForTest();
    Updater::resetForTest();
  }

  // The offered build is one above the running one, so there is something to offer. minBuild
  // decides the kind of question: 0 lets the user put it off, Device::kBuild + 1 makes this build
  // too old and the update forced.
  void serveManifest(std::int64_t minBuild) {
    J m = {{"version", "0.9.13"},
           {"build", Device::kBuild + 1},
           {"min_build", minBuild},
           {"notes", "Быстрее подключение и меньше расход батареи"},
           {"linux", world_.fake->url(kPackagePath)}};
    world_.fake->setReply("GET", "/app/version.json", FakeReply::json(200, m.dump()));
  }
  // The caller's shape says how the body is delivered (cut, stalled, without a length); status,
  // body and content type are overwritten here.
  void servePackage(FakeReply shape = FakeReply()) {
    shape.status = 200;
    shape.body = packageBytes();
    shape.contentType = "application/octet-stream";
    world_.fake->setReply("GET", kPackagePath, shape);
  }

  // An update check started by the host page, as its screens start them.
  void startCheck(bool manual) {
    // Raised before the coroutine starts, so its decrement can't come first and a wait for 0 can't
    // pass while the check is still open.
    ++checks_;
    // The lambda captures nothing and takes everything as parameters: those are kept in the
    // coroutine's frame, while captures would be gone with the temporary lambda at the end of this
    // statement.
    detach([](std::shared_ptr<UpdateContext> ctx, bool m, int* running) -> Task<void> {
      co_await Updater::check(ctx, m);
      --*running;
    }(PageUpdateContext::of(*host_), manual, &checks_));
  }

  // Handling one batch of events can queue another, such as a new layout after a label changes, so
  // the loop is drained several times.
  void settle() {
    for (int i = 0; i < 4; ++i) test::drainLoop();
  }
  template <class M>
  M* top() {
    // A modal of another type gives null, so waitTop<DownloadDialog> goes on waiting while the
    // question is still on top.
    return dynamic_cast<M*>(nav_.topModal());
  }
  template <class M>
  M* waitTop() {
    // A mapped widget may not have its final size yet, and clickOn works from allocations; a body
    // wider than 100 pixels shows that the layout has happened.
    waitFor([&] { return top<M>() != nullptr && top<M>()->get_mapped() && top<M>()->body().get_allocated_width() > 100; },
            10s);
    settle();
    // Null after a timeout, which is why callers assert on the result before using it.
    return top<M>();
  }

  static void xdo(std::vector<std::string> args) { test::xdo(std::move(args)); }
  void key(const char* name) { xdo({"key", "--clearmodifiers", name}); }
  void clickOn(Gtk::Widget& w) {
    int ox = 0, oy = 0, x = 0, y = 0;
    win_.get_window()->get_origin(ox, oy);
    // The widget's centre in window coordinates, to which the window's place on the screen is
    // added. A 100 by 40 button at (200, 600) in a window at (50, 30) has its centre at (250, 620)
    // and is clicked at (300, 650).
    w.translate_coordinates(win_, w.get_allocated_width() / 2, w.get_allocated_height() / 2, x, y);
    xdo({"mousemove", std::to_string(ox + x), std::to_string(oy + y), "click", "1"});
  }
  void clickBeside() {
    int ox = 0, oy = 0;
    win_.get_window()->get_origin(ox, oy);
    xdo({"mousemove", std::to_string(ox + 8), std::to_string(oy + 8), "click", "1"});
  }

  static std::vector<std::string> labels(Dialog& d) {
    std::vector<std::string> out;
    for (auto* b : d.buttons()) out.push_back(b->get_label());
    return out;
  }
  static std::vector<std::string> shownButtons(DownloadDialog& d) {
    std::vector<std::string> out;
    // The order is fixed as cancel, close, retry, and hidden buttons are skipped, so expected
    // lists have to follow it: a failed download gives "Закрыть", "Повторить".
    for (Gtk::Button* b : {&d.cancelButton(), &d.closeButton(), &d.retryButton()})
      if (b->get_visible()) out.push_back(b->get_label());
    return out;
  }

  void shot(const std::string& name) {
    // The theme is part of the file name: "question" is saved as question-light.png, as SetUp
    // turns dark off. A failed assertion leaves only this method, and the test goes on.
    ASSERT_TRUE(test::saveWindow(win_, test::buildDir() + "/artifacts/update/" + name + "-" +
                                           (Theme::i().dark() ? "dark" : "light") + ".png"));
  }

  test::StoreWorld world_;
  test::ScriptedEngine engine_;
  std::unique_ptr<test::ScopedEnv> env_;
  // Declared before nav_, so the navigator is destroyed while the window that holds it still
  // exists.
  Gtk::Window win_;
  Navigator nav_;
  HostPage* host_ = nullptr;
  int checks_ = 0;
  std::vector<int> exits_;
};

TEST_F(UpdateDialogs, TheQuestionCanBePutOffUnlessForced) {
  serveManifest(0);
  startCheck(false);
  auto* q = waitTop<Dialog>();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->titleLabel().get_text(), "Доступна версия 0.9.13");
  EXPECT_EQ(q->textLabel().get_text(), "Быстрее подключение и меньше расход батареи");
  EXPECT_EQ(labels(*q), (std::vector<std::string>{"Позже", "Обновить"}));
  shot("question");
  key("Escape");
  ASSERT_TRUE(waitFor([&] { return checks_ == 0; }));
  EXPECT_EQ(nav_.modalCount(), 0u);

  // A manual check asks again the same day; "Позже" closes it.
  startCheck(true);
  q = waitTop<Dialog>();
  ASSERT_NE(q, nullptr);
  clickOn(*q->buttons()[0]);
  ASSERT_TRUE(waitFor([&] { return checks_ == 0; }));
  EXPECT_EQ(nav_.modalCount(), 0u);
  // Putting the question off twice has not fetched a single package.
  EXPECT_EQ(world_.fake->count(kPackagePath), 0u);

  // Forced: neither Escape nor a click beside it closes it.
  Updater::resetForTest();
  // With the minimum one above the running build, this version no longer counts as supported.
  serveManifest(Device::kBuild + 1);
  startCheck(false);
  q = waitTop<Dialog>();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->titleLabel().get_text(), "Нужно обновить программу");
  EXPECT_EQ(q->textLabel().get_text(),
            "Эта версия больше не поддерживается. Установите 0.9.13: Быстрее подключение и меньше расход батареи");
  EXPECT_EQ(labels(*q), std::vector<std::string>{"Обновить"});
  shot("forced");
  key("Escape");
  clickBeside();
  settle();
  // The same pointer as before, so the first question is still there and was not closed and asked
  // anew. TearDown dismisses it and waits for the check to end.
  EXPECT_EQ(top<Dialog>(), q);
  EXPECT_EQ(checks_, 1);
  EXPECT_TRUE(Updater::showing());
}

TEST_F(UpdateDialogs, AManualCheckSaysWhenUpToDateOrWhenItFailed) {
  // The manifest names the running build itself, so an equal build number must count as up to
  // date.
  J same = {{"version", Device::kVersion}, {"build", Device::kBuild}, {"linux", world_.fake->url(kPackagePath)}};
  world_.fake->setReply("GET", "/app/version.json", FakeReply::json(200, same.dump()));
  startCheck(true);
  ASSERT_TRUE(waitFor([&] { return checks_ == 0; }));
  settle();
  EXPECT_EQ(host_->messenger().currentText(), std::string("У вас последняя версия ") + Device::kVersion);
  EXPECT_EQ(nav_.modalCount(), 0u);
  // Cleared so that the next expectation can't be met by this message.
  host_->messenger().clear();

  world_.fake->setReply("GET", "/app/version.json", FakeReply::json(502, "{}"));
  startCheck(true);
  ASSERT_TRUE(waitFor([&] { return checks_ == 0; }));
  settle();
  EXPECT_EQ(host_->messenger().currentText(), std::string("Не удалось проверить обновления"));
  shot("check-failed");
  host_->messenger().clear();

  // An automatic check says nothing either way.
  Updater::resetForTest();
  // The 502 reply is still set, so this check fails like the one before it, but has to leave the
  // page without a message.
  startCheck(false);
  ASSERT_TRUE(waitFor([&] { return checks_ == 0; }));
  settle();
  EXPECT_EQ(host_->messenger().currentText(), std::nullopt);
}

TEST_F(UpdateDialogs, CancelAtFortyPercentClosesTheDialogAndDeletesThePartialFile) {
  serveManifest(Device::kBuild + 1);
  FakeReply held;
  // 307200 * 2 / 5 = 122880 bytes arrive and then the service holds the rest, so the dialog stays
  // at 40% for as long as the test needs.
  held.stallAfter = packageBytes().size() * 2 / 5;
  servePackage(held);
  startCheck(false);
  auto* q = waitTop<Dialog>();
  ASSERT_NE(q, nullptr);
  // A forced question has just the one button, so "Обновить" is at index 0; in a question that can
  // be put off it is at index 1.
  clickOn(*q->buttons()[0]);
  auto* d = waitTop<DownloadDialog>();
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(waitFor([&] { return d->textLabel().get_text() == "Загрузка… 40%"; }, 20s)) << d->textLabel().get_text();
  settle();
  EXPECT_NEAR(d->bar().get_fraction(), 0.4, 0.01);
  EXPECT_EQ(shownButtons(*d), std::vector<std::string>{"Отмена"});
  EXPECT_TRUE(test::fileExists(UpdateDownload::packagePath()));
  shot("download-40");
  // Not closed by Escape or a click beside it.
  key("Escape");
  clickBeside();
  settle();
  EXPECT_EQ(top<DownloadDialog>(), d);

  clickOn(d->cancelButton());
  ASSERT_TRUE(waitFor([&] { return nav_.modalCount() == 0 && checks_ == 0; }));
  // Waited for on its own, because the dialog may be gone before the download has removed its
  // file.
  ASSERT_TRUE(waitFor([&] { return !test::fileExists(UpdateDownload::packagePath()); }));
  EXPECT_EQ(engine_.stops, 0);

  // Forced: the next check (after 6 hours) asks again.
  world_.pass(6h);
  startCheck(false);
  ASSERT_NE(waitTop<Dialog>(), nullptr);
}

TEST_F(UpdateDialogs, AnUnknownSizeShowsABarWithoutEnd) {
  serveManifest(0);
  FakeReply held;
  held.noLength = true;
  // Without a length there is no percentage to wait for, so the test waits until the service
  // reports one stalled reply after these 102400 bytes.
  held.stallAfter = 100 * 1024;
  servePackage(held);
  startCheck(true);
  auto* q = waitTop<Dialog>();
  ASSERT_NE(q, nullptr);
  clickOn(*q->buttons()[1]);
  auto* d = waitTop<DownloadDialog>();
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(waitFor([&] { return world_.fake->stalled() == 1; }, 20s));
  settle();
  EXPECT_EQ(d->textLabel().get_text(), "Загрузка…");
  EXPECT_TRUE(d->bar().get_visible());
  EXPECT_EQ(d->download().progress(), std::nullopt);
  shot("download-unknown");
  clickOn(d->cancelButton());
  ASSERT_TRUE(waitFor([&] { return nav_.modalCount() == 0 && checks_ == 0; }));
}

TEST_F(UpdateDialogs, FailureOffersRetryAndARefusedInstallationSaysWhy) {
  serveManifest(0);
  FakeReply cut;
  cut.cutAfter = packageBytes().size() / 2;
  servePackage(cut);
  startCheck(true);
  auto* q = waitTop<Dialog>();
  ASSERT_NE(q, nullptr);
  clickOn(*q->buttons()[1]);
  auto* d = waitTop<DownloadDialog>();
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(waitFor([&] { return d->download().phase() == UpdateDownload::Phase::Failed; }, 20s));
  settle();
  EXPECT_EQ(d->textLabel().get_text(), "Не удалось скачать обновление. Проверьте интернет и попробуйте ещё раз.");
  EXPECT_FALSE(d->bar().get_visible());
  EXPECT_EQ(shownButtons(*d), (std::vector<std::string>{"Закрыть", "Повторить"}));
  shot("download-failed");

  // "Повторить" downloads again; what arrives is not our package, so the
  // installation is refused before pkexec.
  servePackage();
  clickOn(d->retryButton());
  // The phase is still Failed from the first attempt until the retry gets going. Waiting for the
  // second request first keeps the next wait from passing on the old failure.
  ASSERT_TRUE(waitFor([&] { return world_.fake->count(kPackagePath) == 2; }, 10s));
  ASSERT_TRUE(waitFor([&] { return d->download().phase() == UpdateDownload::Phase::Failed; }, 20s));
  settle();
  EXPECT_EQ(d->textLabel().get_text(), "Не удалось установить обновление (error: загруженный файл — не пакет Debian)");
  // The package is checked before the VPN is stopped, so a refused file leaves the connection
  // alone.
  EXPECT_EQ(engine_.stops, 0);
  shot("install-refused");

  clickOn(d->closeButton());
  ASSERT_TRUE(waitFor([&] { return nav_.modalCount() == 0 && checks_ == 0; }));
  EXPECT_TRUE(exits_.empty());
}

TEST_F(UpdateDialogs, TheAgentsRefusalIsShownAndTheVpnWasStoppedFirst) {
  // A real package of ours this time, so that the checks pass.
  test::TempDir dir;
  const std::string root = dir / "root";
  g_mkdir_with_parents((root + "/DEBIAN").c_str(), 0755);
  std::string arch;
  test::runCommand({"dpkg", "--print-architecture"}, &arch);
  while (!arch.empty() && arch.back() == '\n') arch.pop_back();
  // The architecture is the one dpkg reports for this machine, since a package for another one
  // would be refused before pkexec.
  test::writeFile(root + "/DEBIAN/control", "Package: kovra-vpn\nVersion: 0.9.13\nArchitecture: " + arch +
                                                "\nMaintainer: Tests <t@kovra-vpn.example>\nDescription: test\n");
  ASSERT_EQ(test::runCommand({"dpkg-deb", "--root-owner-group", "-b", root, dir / "p.deb"}), 0);
  serveManifest(0);
  // Set directly, as servePackage would put the random bytes in place of the real package.
  world_.fake->setReply("GET", kPackagePath, FakeReply(200, test::readFile(dir / "p.deb"), "application/octet-stream"));

  startCheck(true);
  auto* q = waitTop<Dialog>();
  ASSERT_NE(q, nullptr);
  clickOn(*q->buttons()[1]);
  auto* d = waitTop<DownloadDialog>();
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(waitFor([&] { return d->download().phase() == UpdateDownload::Phase::Failed; }, 20s));
  settle();
  EXPECT_EQ(d->textLabel().get_text(),
            "Не удалось установить обновление (error: Error executing command as another user: Request dismissed)");
  EXPECT_EQ(engine_.stops, 1);
  EXPECT_EQ(shownButtons(*d), (std::vector<std::string>{"Закрыть", "Повторить"}));
  shot("install-failed");

  // Authenticated this time: the program ends with code 0.
  test::ScopedEnv ok{{"KOVRA_TEST_PKEXEC", "ok"}};
  key("Return");  // "Повторить" has the keyboard
  ASSERT_TRUE(waitFor([&] { return exits_.size() == 1; }, 20s));
  EXPECT_EQ(exits_, std::vector<int>{0});
  // The retry goes through the whole way again, including the stop, so the count goes from 1 to 2.
  EXPECT_EQ(engine_.stops, 2);
  settle();
  // The exit hook only records the code, so the dialog is still there to be looked at after the
  // program would have ended.
  EXPECT_EQ(shownButtons(*d), std::vector<std::string>{}) << "nothing to press while installing";
  EXPECT_EQ(d->textLabel().get_text(), "Загрузка… 100%");
}

}  // namespace
}  // namespace kovra

int main(int argc, char** argv) {
  // Made before GTK starts and before the first test runs, and static, so it outlasts all of them.
  static kovra::test::TempHome home;
  Gtk::Main kit(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
