// The devices, referral and support report pages on a real display, against
// the fake service: what they show, what they send, and what a person's real
// clicks, drags and keys do to them (XTest, through xdotool). Screenshots,
// light and dark, go to <build>/artifacts/account-pages.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_vpn.h"
#include "gtk_widgets.h"
#include "host_page.h"
#include "state/store.h"
#include "store_fixture.h"
#include "test_support.h"
#include "ui/kit/theme.h"
#include "platform/settings.h"
#include "service/api_hosts.h"
#include "ui/screens/devices_screen.h"
#include "ui/screens/login_screen.h"
#include "ui/screens/profile_tab.h"
#include "ui/screens/referral_screen.h"
#include "ui/screens/report_screen.h"
#include "ui/toolkit/binding.h"
#include "ui/toolkit/guard.h"
#include "ui/toolkit/messenger.h"
#include "ui/toolkit/modal.h"
#include "ui/toolkit/navigator.h"
#include "ui/toolkit/plugins/plugins.h"
#include "ui/toolkit/toast.h"

namespace kovra::test {
namespace {

using J = nlohmann::ordered_json;
using namespace std::chrono_literals;
namespace dv = devicesview;

// 2025-03-05 15:00 in Moscow (the tests' zone, set in main).
constexpr std::int64_t kNowMs = 1741176000000;
// Stands in the paths DeviceService answers on and is what the devices page is opened with. The
// profile test also hides it in a subscription link, from which the tab has to extract it.
constexpr const char* kPanel = "panel-7";
// The fixture gives this id to Api::setDevice, and one entry of demoDevices carries it; that match
// is what puts the entry in the section for this device.
constexpr const char* kThisId = "this-machine-1";

// Takes an age in seconds, not a moment: iso(240) is four minutes before kNowMs,
// "2025-03-05T11:56:00Z". The fixture sets its clock to the same moment, so the ages shown on the
// pages do not depend on when the test runs.
std::string iso(std::int64_t secondsAgo) {
  GDateTime* dt = g_date_time_new_from_unix_utc(kNowMs / 1000 - secondsAgo);
  gchar* s = g_date_time_format_iso8601(dt);
  std::string out = s;
  g_free(s);
  g_date_time_unref(dt);
  return out;
}

// What the X clipboard holds, read by xclip as any other program would. The
// loop runs meanwhile: this very process owns the selection and answers.
std::optional<std::string> clipboardText() {
  GError* error = nullptr;
  GSubprocess* p = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "xclip", "-o", "-selection", "clipboard",
                                    nullptr);
  if (!p) {
    ADD_FAILURE() << "xclip: " << error->message;
    g_error_free(error);
    return std::nullopt;
  }
  // Lives on this stack frame and is written by the callback, which runs from the main loop inside
  // the waitFor below. `done` is separate from `text` so that a failed xclip ends the wait too.
  struct Out {
    bool done = false;
    std::optional<std::string> text;
  } out;
  // Must be the asynchronous call. A blocking one would stop the main loop while xclip waits for
  // this process to hand over the selection, and neither side could go on.
  g_subprocess_communicate_utf8_async(
      p, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<Out*>(data);
        char* text = nullptr;
        // Text is stored only if the exchange worked and xclip ended with success. An empty
        // clipboard that was read properly is thus "", while a failed read stays nullopt. The
        // buffer belongs to the caller and is freed either way.
        if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(src), res, &text, nullptr, nullptr) &&
            g_subprocess_get_successful(G_SUBPROCESS(src)))
          o->text = text ? text : "";
        g_free(text);
        o->done = true;
      },
      &out);
  waitFor([&] { return out.done; }, std::chrono::seconds(10));
  g_object_unref(p);
  return out.text;
}

// The service's side of the devices: a list that the actions change, as the
// service would, and every request kept.
class DeviceService {
 public:
  // Registers one list handler and four action handlers for each device present now, so an id that
  // is not in the starting list has no action paths. The handlers keep `this` and a copy of the
  // id, so the object has to stay in place while requests can still arrive. The loop goes over the
  // member, as the parameter has already been moved from.
  DeviceService(FakeService& fake, J devices) : fake_(fake), devices_(std::move(devices)) {
    const std::string base = std::string("/api/devices/") + kPanel;
    fake_.setHandler("GET", base, [this](const FakeRequest&) { return list(); });
    for (const auto& d : devices_) {
      const std::string id = d["device_id"];
      const std::string path = base + "/" + id;
      // A request without the parameter sets an empty name, the same as clearing it; the list then
      // shows the device by its model.
      fake_.setHandler("POST", path + "/name", [this, id](const FakeRequest& r) {
        return change(id, [&](J& d) { d["name"] = r.param("name").value_or(""); });
      });
      fake_.setHandler("POST", path + "/block", [this, id](const FakeRequest&) {
        return change(id, [](J& d) { d["is_blocked"] = true; });
      });
      // Clears both flags, because the pages use this one action for a blocked device and for one
      // removed from the subscription.
      fake_.setHandler("POST", path + "/unblock", [this, id](const FakeRequest&) {
        return change(id, [](J& d) { d["is_blocked"] = false, d["removed"] = false; });
      });
      // A plain DELETE only marks the device as removed and keeps it in the list; with purge=1 the
      // entry is erased and the reply is an empty 204. The purge branch returns before change(),
      // so a refusal set by refuseNext stays pending there.
      fake_.setHandler("DELETE", path, [this, id](const FakeRequest& r) {
        if (r.param("purge") == "1") {
          // The search ends right after erase, which invalidates the iterator.
          for (auto it = devices_.begin(); it != devices_.end(); ++it)
            if ((*it)["device_id"] == id) {
              devices_.erase(it);
              break;
            }
          return FakeReply(204, "");
        }
        return change(id, [](J& d) { d["removed"] = true; });
      });
    }
  }

  // The next action is refused with this status.
  void refuseNext(int status) { refuse_ = status; }

  // Every request after the first list, as "METHOD path?query".
  std::vector<std::string> actions() const {
    // Reading the list is left out by its GET method, so only changes remain, in the order they
    // came. The question mark is added only when there is a query, which lets the tests compare
    // whole strings.
    std::vector<std::string> out;
    for (const auto& r : fake_.requests())
      if (r.path.rfind("/api/devices/", 0) == 0 && r.method != "GET")
        out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
    return out;
  }
  // Tests compare this number before and after an action to see that the page has read the list
  // again.
  std::size_t lists() const { return fake_.count(std::string("/api/devices/") + kPanel); }
  const J& devices() const { return devices_; }

 private:
  // Blocked and removed devices do not take up a place: of the five in demoDevices, two are off,
  // so `active` is 3 against the fixed limit of 5. A flag missing from an entry counts as false.
  FakeReply list() {
    int active = 0;
    for (const auto& d : devices_)
      if (!d.value("is_blocked", false) && !d.value("removed", false)) ++active;
    return FakeReply::json(200, J{{"ok", true}, {"devices", devices_}, {"active", active}, {"max_devices", 5}}.dump());
  }
  // The common path of the actions that edit an entry. A pending refusal is used up by one call
  // and returns before `f` runs, so the list the page reads next is unchanged. Otherwise `f` edits
  // the entry with this id and the reply is a plain success.
  template <class F>
  FakeReply change(const std::string& id, F f) {
    if (refuse_) {
      const int s = *refuse_;
      refuse_.reset();
      return FakeReply::json(s, R"({"ok": false, "error": "nope"})");
    }
    for (auto& d : devices_)
      if (d["device_id"] == id) f(d);
    return FakeReply::json(200, R"({"ok": true})");
  }

  FakeService& fake_;
  J devices_;
  // The status for the next call of change(), empty when nothing is to be refused.
  std::optional<int> refuse_;
};

// One list that fills each section: this machine stands second, so it has to be picked out by its
// id; "a1" and "ios-2" are ordinary, "win-3" is blocked and "mac-4" removed. Two titles begin with
// an emoji that the pages must strip, and the ages of 240 seconds and five hours fall on either
// side of the "now" wording.
J demoDevices() {
  return J::array({
      {{"device_id", "a1"}, {"name", "Мой телефон"}, {"title", "Pixel 8"}, {"platform", "android"},
       {"last_seen", iso(240)}, {"is_blocked", false}, {"removed", false}},
      {{"device_id", kThisId}, {"name", ""}, {"title", "Debian 12"}, {"platform", "linux"},
       {"last_seen", iso(30)}, {"is_blocked", false}, {"removed", false}},
      {{"device_id", "ios-2"}, {"name", "Мама"}, {"title", "🇷🇺 iPhone 13"}, {"platform", "ios"},
       {"last_seen", iso(5 * 3600)}, {"is_blocked", false}, {"removed", false}},
      {{"device_id", "win-3"}, {"name", ""}, {"title", "🪟 Windows 11"}, {"platform", "windows"},
       {"last_seen", iso(4 * 86400)}, {"is_blocked", true}, {"removed", false}},
      {{"device_id", "mac-4"}, {"name", "Рабочий ноутбук"}, {"title", "macOS 14.4"}, {"platform", "macos"},
       {"last_seen", iso(20 * 86400)}, {"is_blocked", false}, {"removed", true}},
  });
}

// A real window with a navigator and a messenger laid over it, on top of a fake service and clock.
// Tests set the service's replies, push a page, act through X input and then wait on the page's
// state. The loop has to run between an action and its check, which is what the wait helpers do.
class AccountPages : public ::testing::Test {
 protected:
  AccountPages() {
    Theme::i().install();
    Theme::i().setDark(false);
    // The same moment that iso() counts back from; without it the last-seen texts would follow the
    // real date.
    w.clock.clock.setEpochMs(kNowMs);
    Api::setDevice(kThisId, "Debian 12");
    overlay_.add(nav);
    overlay_.add_overlay(toasts);
    // Lets the pointer through the messenger's overlay area, which could otherwise take clicks
    // meant for the page under it.
    overlay_.set_overlay_pass_through(toasts, true);
    win_.add(overlay_);
    win_.set_default_size(390, 720);
    // Messages that belong to no single page go to `toasts`, which is why some tests read it and
    // others read message(). The destructor detaches it again before the messenger is destroyed.
    messengerKey.attach(&toasts);
    nav.push(std::make_unique<HostPage>());
    win_.show_all();
    win_.present();
    // The X server sends keys to whatever window has the focus, so nothing may be typed before
    // this holds. It is an EXPECT because the ASSERT macros return from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(waitFor([&] { return win_.get_mapped() && win_.has_toplevel_focus(); }, 5s));
    settle();
  }

  ~AccountPages() override {
    messengerKey.detach(&toasts);
    win_.hide();
    while (nav.modalCount() > 0) nav.topModal()->dismiss(), settle();
    // Pages go before the world they talk to.
    nav.replaceAll(std::make_unique<Page>("Empty"));
    // Runs what closing the pages has queued while the store and the fake service still exist.
    for (int i = 0; i < 5; ++i) drainLoop();
    Theme::i().setDark(false);
  }

  // Gives null when the current page is of another type, so the tests also use it as a condition
  // to wait for a page to arrive or to check that it has not.
  template <class T>
  T* top() {
    return dynamic_cast<T*>(nav.current());
  }
  template <class M>
  M* modal() {
    return dynamic_cast<M*>(nav.topModal());
  }
  // Being on the stack is not enough: a click aims at the middle of a widget, and that is known
  // only once the modal is mapped and its body laid out, hence the width check. On a timeout the
  // result may be null, so callers assert on it before use.
  template <class M>
  M* waitModal() {
    waitFor([&] { return modal<M>() && modal<M>()->get_mapped() && modal<M>()->body().get_allocated_width() > 100; },
            5s);
    settle();
    return modal<M>();
  }
  // A timeout is not reported here; the checks that follow in the test have to notice it.
  void waitNoModal() {
    waitFor([&] { return nav.modalCount() == 0; }, 5s);
    settle();
  }

  // Several passes, because handling one batch of events can queue more, such as a resize followed
  // by a redraw.
  void settle() {
    for (int i = 0; i < 5; ++i) drainLoop();
  }

  // The navigator's slide has ended.
  void waitSlide() {
    // The slide is over when the page's left edge is at x = 0 in the window. Starting from -1
    // keeps a failed translation from passing for that. Without this wait a click could aim at a
    // place the widget is still moving away from.
    if (Page* page = nav.current())
      waitFor([&] {
        int x = -1, y = -1;
        return page->translate_coordinates(win_, 0, 0, x, y) && x == 0;
      }, 3s);
    settle();
  }

  // Real input through the X server (XTest): the window has the keyboard.
  void keys(std::initializer_list<const char*> names) { xdoKeys(names); }
  void type(const std::string& text) { xdoType(text); }
  // Returns root-window coordinates, as xdotool needs them: the window's origin plus the widget's
  // place inside it. `fx` moves the point sideways only; at 0.55 a row 300 pixels wide is taken
  // 165 pixels from its left edge.
  std::pair<int, int> centre(Gtk::Widget& wd, double fx = 0.5) {
    int ox = 0, oy = 0, x = 0, y = 0;
    win_.get_window()->get_origin(ox, oy);
    wd.translate_coordinates(win_, int(wd.get_allocated_width() * fx), wd.get_allocated_height() / 2, x, y);
    return {ox + x, oy + y};
  }
  // Scrolls the page until `wd` is well inside the window, as a person
  // would before pressing it.
  void reveal(Gtk::Widget& wd) {
    // A widget outside any scrolled window cannot be scrolled to and is left where it is.
    GtkWidget* sw = gtk_widget_get_ancestor(wd.gobj(), GTK_TYPE_SCROLLED_WINDOW);
    if (!sw) return;
    auto* scroller = Glib::wrap(GTK_SCROLLED_WINDOW(sw));
    auto adj = scroller->get_vadjustment();
    int x = 0, y = 0;
    if (!wd.translate_coordinates(*scroller, 0, 0, x, y)) return;
    const int h = scroller->get_allocated_height();
    // Already at least 60 pixels from both edges, so the page stays still and the click is not
    // preceded by needless movement.
    if (y >= 60 && y + wd.get_allocated_height() <= h - 60) return;
    // `y` is measured from the visible top, so the present scroll value is added to get the place
    // in the content. The widget then lands a third of the way down: at value 100 with y 800 and a
    // height of 600 the new value is 100 + 800 - 200 = 700, held within the scroll range.
    adj->set_value(std::clamp(adj->get_value() + y - h / 3.0, 0.0, adj->get_upper() - adj->get_page_size()));
    settle();
    waitSlide();
  }
  // Scrolling comes first, because the coordinates would be out of date if they were taken before
  // it.
  void clickOn(Gtk::Widget& wd) {
    reveal(wd);
    auto [x, y] = centre(wd);
    // (Not --sync: a pointer already there would never be seen to move.)
    xdo({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  }
  // Presses on the right part of `wd`, drags `distance` to the left in small
  // steps and lets go.
  void dragLeft(Gtk::Widget& wd, int distance) {
    reveal(wd);
    auto [x, y] = centre(wd, 0.55);
    // Press, movement and release go into one xdotool run. A distance of 210 is covered in eight
    // steps of about 26 pixels with a 20 ms pause before each, so the row receives a series of
    // motion events and not one jump. The lower bound of 1 keeps the pointer on the screen when
    // the row starts near its left edge.
    std::vector<std::string> args{"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"};
    for (int step = 1; step <= 8; ++step) {
      args.insert(args.end(),
                  {"sleep", "0.02", "mousemove", std::to_string(std::max(1, x - distance * step / 8)), std::to_string(y)});
    }
    args.insert(args.end(), {"mouseup", "1"});
    xdo(args);
  }
  // Compares the whole label and gives null when the dialog has no such button.
  Gtk::Button* dialogButton(Dialog& d, const std::string& label) {
    for (auto* b : d.buttons())
      if (b->get_label() == label) return b;
    return nullptr;
  }

  // Scrolls the page to its end, where the bind section is.
  void toBottom(ReferralScreen& r) {
    // The adjustment itself limits the value to upper minus page size, so asking for `upper` means
    // the very end. The wait allows one pixel for rounding.
    auto adj = r.scaffold().scroller().get_vadjustment();
    adj->set_value(adj->get_upper());
    settle();
    waitFor([&] { return adj->get_value() >= adj->get_upper() - adj->get_page_size() - 1; }, 3s);
    settle();
  }

  // Reads the page's own messenger, not `toasts`, and gives "" when nothing is shown.
  std::string message(Page& page) { return page.messenger().currentText().value_or(""); }

  // The window as drawn now, light and dark:
  // <build>/artifacts/account-pages/<name>-<light|dark>.png.
  void shoot(const std::string& name) {
    // Ends in the light theme whatever was drawn last, so the steps after a screenshot run as they
    // did before it.
    for (bool dark : {false, true}) {
      Theme::i().setDark(dark);
      save(name + (dark ? "-dark" : "-light"));
    }
    Theme::i().setDark(false);
  }
  void save(const std::string& name) {
    waitSlide();
    saveWindow(win_, buildDir() + "/artifacts/account-pages/" + name + ".png");
  }

  // Set the service's replies before calling this, since the page asks for the list as soon as it
  // opens. Returning after the first answer means that the rows, or the error, can be checked at
  // once.
  DevicesScreen* openDevices() {
    nav.push(std::make_unique<DevicesScreen>(kPanel));
    auto* s = top<DevicesScreen>();
    EXPECT_NE(s, nullptr);
    EXPECT_TRUE(waitFor([&] { return !s->loading(); }, 10s));
    waitSlide();
    return s;
  }

  // Declared first so that it is destroyed last: the window, the navigator and its pages go before
  // the store, the clock and the service they use.
  StoreWorld w;
  Gtk::Window win_;
  Gtk::Overlay overlay_;
  Navigator nav;
  Messenger toasts{Messenger::Mode::Replace};
};

// ---------------------------------------------------------------- devices

TEST_F(AccountPages, DevicesListedInTheirSections) {
  // The page is pushed here without openDevices(), which returns only after the first answer and
  // would miss the spinner.
  DeviceService svc(*w.fake, demoDevices());
  nav.push(std::make_unique<DevicesScreen>(kPanel));
  auto* s = top<DevicesScreen>();
  ASSERT_NE(s, nullptr);
  // The big spinner only until the first answer.
  EXPECT_TRUE(s->spinnerShown());
  EXPECT_EQ(s->scaffold().subtitleLabel().get_text(), "");
  ASSERT_TRUE(waitFor([&] { return !s->loading(); }, 10s));
  EXPECT_FALSE(s->spinnerShown());
  // Five devices, two of them off, leave 3 active, and 5 - 3 = 2 may still be added.
  EXPECT_EQ(s->scaffold().subtitleLabel().get_text(), "Подключено 3 из 5 — можно добавить ещё 2");
  EXPECT_EQ(s->headings(), (std::vector<std::string>{"Это устройство", "Другие", "Заблокированные и удалённые"}));
  EXPECT_TRUE(s->hintShown());
  EXPECT_FALSE(s->emptyShown());

  // Copies what one row shows, so the checks below need no access to the widgets.
  struct Row {
    std::string title;
    bool restore, dot, chevron;
    std::string icon;
  };
  auto rows = [&](dv::Section sec) {
    std::vector<Row> out;
    for (auto* t : s->tiles(sec))
      out.push_back({t->title().raw(), t->restoreShown(), t->dotShown(),
                     t->row().chevronShown(), t->badge().options().icon});
    return out;
  };
  auto mine = rows(dv::Section::This);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].title, "Debian 12");
  EXPECT_TRUE(mine[0].dot);
  EXPECT_FALSE(mine[0].restore);
  EXPECT_TRUE(mine[0].chevron);
  EXPECT_EQ(mine[0].icon, "computer");
  auto others = rows(dv::Section::Others);
  ASSERT_EQ(others.size(), 2u);
  EXPECT_EQ(others[0].title, "Мой телефон");
  EXPECT_EQ(others[1].title, "Мама");
  EXPECT_EQ(others[1].icon, "iphone");
  EXPECT_FALSE(others[0].dot);
  auto off = rows(dv::Section::Off);
  ASSERT_EQ(off.size(), 2u);
  EXPECT_EQ(off[0].title, "Windows 11");
  EXPECT_EQ(off[1].title, "Рабочий ноутбук");
  // Devices that are off show the restore button where the others have the chevron.
  for (const auto& r : off) {
    EXPECT_TRUE(r.restore) << r.title;
    EXPECT_FALSE(r.chevron) << r.title;
  }
  // The name "Мама" has taken the title's place, so the subtitle begins with the model, already
  // without its flag.
  EXPECT_EQ(s->tile("ios-2")->subtitle(), "iPhone 13 · 5 ч назад");
  EXPECT_EQ(s->tile("a1")->subtitle(), "Pixel 8 · сейчас");
  EXPECT_EQ(s->tile("win-3")->subtitle(), "заблокировано");
  EXPECT_EQ(s->tile("mac-4")->subtitle(), "macOS 14.4 · удалено из подписки");
  EXPECT_NEAR(s->tile("win-3")->badge().get_opacity(), 0.55, 0.01);
  EXPECT_NEAR(s->tile("a1")->badge().get_opacity(), 1.0, 0.01);
  shoot("devices");
}

TEST_F(AccountPages, DevicesFailureEmptyListAndRetry) {
  // The replies are fixed here instead of coming from DeviceService, because the same path must
  // first fail and then give an empty list.
  const std::string path = std::string("/api/devices/") + kPanel;
  w.fake->setReply("GET", path, FakeReply::json(500, R"({"ok": false, "error": "boom"})"));
  auto* s = openDevices();
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->errorShown());
  EXPECT_FALSE(s->errorText().empty());
  EXPECT_TRUE(s->headings().empty());
  EXPECT_EQ(s->scaffold().subtitleLabel().get_text(), "");
  shoot("devices-error");

  // Pulled again (F5): an empty list this time.
  w.fake->setReply("GET", path, FakeReply::json(200, R"({"ok": true, "devices": [], "active": 0, "max_devices": 0})"));
  // Puts the focus on a widget of the page, so that the real F5 key press is delivered there.
  s->scaffold().backPill()->grab_focus();
  keys({"F5"});
  ASSERT_TRUE(waitFor([&] { return !s->errorShown() && s->emptyShown(); }, 10s));
  EXPECT_FALSE(s->hintShown());
  EXPECT_TRUE(s->headings().empty());
  // The reply gives a limit of 0, which means none, so only the count is named.
  EXPECT_EQ(s->scaffold().subtitleLabel().get_text(), "Подключено: 0");
  EXPECT_FALSE(s->spinnerShown());
}

TEST_F(AccountPages, DeviceRenamedThroughItsMenuWithRealKeys) {
  DeviceService svc(*w.fake, demoDevices());
  auto* s = openDevices();
  ASSERT_NE(s, nullptr);
  clickOn(s->tile("ios-2")->row());
  auto* menu = waitModal<DeviceMenu>();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->row(0).title(), "Переименовать");
  EXPECT_EQ(menu->row(1).title(), "Заблокировать");
  EXPECT_EQ(menu->row(2).title(), "Удалить из подписки");
  shoot("device-menu");
  clickOn(menu->row(0));
  auto* dialog = waitModal<RenameDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->field().text(), "Мама");
  // The keys go to whichever widget has the focus, so typing any earlier could miss the field.
  ASSERT_TRUE(waitFor([&] { return dialog->field().input().has_focus(); }, 3s));
  // The field opens with the present name in it; selecting and deleting it keeps the new text from
  // being added to the old.
  keys({"ctrl+a", "BackSpace"});
  type("  Babushka Ira  ");
  // Return may be pressed only after the last typed character has arrived, or a shorter name would
  // be saved. The blanks around it are still in the field and are cut only when the name is sent.
  ASSERT_TRUE(waitFor([&] { return dialog->field().text() == "  Babushka Ira  "; }, 5s));
  shoot("device-rename");
  keys({"Return"});
  waitNoModal();
  // Waits for the whole round: the action sent, the list asked for again and the new title shown.
  // The tile is looked up on each pass, since a fresh list may have replaced the widget.
  ASSERT_TRUE(waitFor([&] { return svc.actions().size() == 1 && svc.lists() >= 2 && s->tile("ios-2")->title() == "Babushka Ira"; }, 10s));
  // The blanks at the ends are gone, and the one between the words is encoded as a plus sign.
  EXPECT_EQ(svc.actions()[0], std::string("POST /api/devices/") + kPanel + "/ios-2/name?name=Babushka+Ira");
  EXPECT_EQ(message(*s), "Название сохранено");

  // Blanks only: an empty name is sent too; Отмена sends nothing.
  clickOn(s->tile("ios-2")->row());
  menu = waitModal<DeviceMenu>();
  ASSERT_NE(menu, nullptr);
  clickOn(menu->row(0));
  dialog = waitModal<RenameDialog>();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(waitFor([&] { return dialog->field().input().has_focus(); }, 3s));
  keys({"ctrl+a", "BackSpace", "space", "space"});
  ASSERT_TRUE(waitFor([&] { return dialog->field().text() == "  "; }, 5s));
  clickOn(dialog->saveButton());
  waitNoModal();
  // With an empty name the title falls back to the model, which shows that the cleared name came
  // back with the list.
  ASSERT_TRUE(waitFor([&] { return svc.actions().size() == 2 && s->tile("ios-2")->title() == "iPhone 13"; }, 10s));
  EXPECT_EQ(svc.actions()[1], std::string("POST /api/devices/") + kPanel + "/ios-2/name?name=");

  clickOn(s->tile("ios-2")->row());
  menu = waitModal<DeviceMenu>();
  ASSERT_NE(menu, nullptr);
  clickOn(menu->row(0));
  dialog = waitModal<RenameDialog>();
  ASSERT_NE(dialog, nullptr);
  clickOn(dialog->cancelButton());
  waitNoModal();
  // Still two, so cancelling has sent nothing.
  EXPECT_EQ(svc.actions().size(), 2u);
}

TEST_F(AccountPages, DeviceBlockedThenBackWithVernut) {
  DeviceService svc(*w.fake, demoDevices());
  auto* s = openDevices();
  ASSERT_NE(s, nullptr);
  clickOn(s->tile("a1")->row());
  auto* menu = waitModal<DeviceMenu>();
  ASSERT_NE(menu, nullptr);
  clickOn(menu->row(1));
  waitNoModal();
  // The phone stands first in the service's list, so within its new section it comes before the
  // two that were already off.
  ASSERT_TRUE(waitFor([&] {
    auto off = s->tiles(dv::Section::Off);
    return off.size() == 3 && off[0]->title() == "Мой телефон";
  }, 10s));
  EXPECT_EQ(svc.actions(), (std::vector<std::string>{std::string("POST /api/devices/") + kPanel + "/a1/block"}));
  EXPECT_EQ(message(*s), "Устройство заблокировано");
  EXPECT_EQ(s->tile("a1")->subtitle(), "Pixel 8 · заблокировано");
  // One device fewer is active: 3 - 1 = 2, which leaves 5 - 2 = 3.
  EXPECT_EQ(s->scaffold().subtitleLabel().get_text(), "Подключено 2 из 5 — можно добавить ещё 3");

  // The small button brings it back.
  auto* tile = s->tile("a1");
  ASSERT_TRUE(tile->restoreShown());
  // The button appears with the new list, and until it has been given a size its middle cannot be
  // worked out for a click.
  ASSERT_TRUE(waitFor([&] { return tile->restoreButton().get_mapped() && tile->restoreButton().get_allocated_width() > 1; }, 5s));
  settle();
  clickOn(tile->restoreButton());
  ASSERT_TRUE(waitFor([&] { return s->tiles(dv::Section::Others).size() == 2; }, 10s));
  EXPECT_EQ(svc.actions().back(), std::string("POST /api/devices/") + kPanel + "/a1/unblock");
  EXPECT_EQ(nav.modalCount(), 0u);  // no menu opened by the button

  // A refusal: the message says so and the list is read again.
  svc.refuseNext(500);
  // Removes the message of the step before, so that the text read below can only come from the
  // refusal.
  s->messenger().clear();
  const auto before = svc.lists();
  clickOn(s->tile("win-3")->restoreButton());
  ASSERT_TRUE(waitFor([&] { return svc.lists() > before; }, 10s));
  EXPECT_EQ(message(*s), "Не получилось: Ошибка: device_500");
  // The refusal left the service's list as it was, and reading it again shows the same two
  // devices.
  EXPECT_EQ(s->tiles(dv::Section::Off).size(), 2u);
}

TEST_F(AccountPages, DevicesSwipedLeftAskFirst) {
  DeviceService svc(*w.fake, demoDevices());
  auto* s = openDevices();
  ASSERT_NE(s, nullptr);

  // A short drag is not enough: nothing is asked, no menu either.
  dragLeft(s->tile("a1")->row(), 40);
  settle();
  // The row has to slide back to its place before the next drag, or that drag would start from a
  // shifted row.
  ASSERT_TRUE(waitFor([&] { return s->tile("a1")->frame().offset() == 0; }, 3s));
  EXPECT_EQ(nav.modalCount(), 0u);

  // Past the threshold, answered "Отмена": the row stays.
  dragLeft(s->tile("a1")->row(), 210);
  auto* d = waitModal<Dialog>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->titleLabel().get_text(), "Удалить устройство?");
  shoot("device-swipe-confirm");
  clickOn(*dialogButton(*d, "Отмена"));
  waitNoModal();
  EXPECT_TRUE(svc.actions().empty());
  EXPECT_EQ(s->tiles(dv::Section::Others).size(), 2u);

  // Again, answered "Удалить".
  dragLeft(s->tile("a1")->row(), 210);
  d = waitModal<Dialog>();
  ASSERT_NE(d, nullptr);
  clickOn(*dialogButton(*d, "Удалить"));
  waitNoModal();
  // The row is still there after the removal: a plain DELETE marks the device, and only a purge
  // takes it off the list.
  ASSERT_TRUE(waitFor([&] { return s->tile("a1") && dv::removed(s->tile("a1")->device()); }, 10s));
  EXPECT_EQ(svc.actions(), (std::vector<std::string>{std::string("DELETE /api/devices/") + kPanel + "/a1"}));
  EXPECT_EQ(message(*s), "Устройство удалено из подписки");

  // A removed device is dropped for good (once the message has gone from
  // over it).
  s->messenger().clear();
  settle();
  dragLeft(s->tile("mac-4")->row(), 210);
  d = waitModal<Dialog>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->titleLabel().get_text(), "Убрать из списка?");
  clickOn(*dialogButton(*d, "Убрать"));
  waitNoModal();
  ASSERT_TRUE(waitFor([&] { return s->tile("mac-4") == nullptr; }, 10s));
  EXPECT_EQ(svc.actions().back(), std::string("DELETE /api/devices/") + kPanel + "/mac-4?purge=1");

  // This device, from the keyboard: Delete on its row asks with the warning.
  auto* mine = s->tile(kThisId);
  ASSERT_NE(mine, nullptr);
  // Delete acts on the focused row, so the focus is set directly instead of by a click, which
  // would open the menu.
  mine->row().grab_focus();
  keys({"Delete"});
  d = waitModal<Dialog>();
  ASSERT_NE(d, nullptr);
  // Only the beginning is compared: rfind with position 0 gives 0 exactly when the text starts
  // with the warning.
  EXPECT_EQ(d->textLabel().get_text().raw().rfind("Это устройство, на котором вы сейчас. ", 0), 0u);
  keys({"Escape"});
  waitNoModal();
  // Two requests in all, the removal of "a1" and the purge of "mac-4"; Escape has added none.
  EXPECT_EQ(svc.actions().size(), 2u);
}

TEST_F(AccountPages, ProfileOpensDevicesOnlyWithASubscriptionId) {
  DeviceService svc(*w.fake, demoDevices());
  // The subscription is active but has no link yet, so there is no id to open the devices page
  // with.
  auto& st = Store::i();
  st.me = J{{"name", "Ира"}, {"subscription", {{"kind", "base"}, {"active", true}}}};
  st.notify();
  nav.push(std::make_unique<ProfileTab>());
  auto* tab = top<ProfileTab>();
  ASSERT_NE(tab, nullptr);
  waitSlide();
  tab->row("Устройства")->press();
  settle();
  EXPECT_EQ(toasts.currentText().value_or(""), "Устройства появятся после активации подписки");
  // The host page and the profile tab: the press has shown a message and pushed nothing.
  EXPECT_EQ(nav.depth(), 2u);

  (*st.me)["subscription"]["vpn_link"] = std::string("https://x.example/api/files/") + kPanel + "?sub=1";
  st.notify();
  tab->row("Устройства")->press();
  ASSERT_TRUE(waitFor([&] { return top<DevicesScreen>() != nullptr; }, 5s));
  auto* s = top<DevicesScreen>();
  ASSERT_TRUE(waitFor([&] { return !s->loading(); }, 10s));
  // DeviceService answers only under kPanel, so two rows here prove that the id was taken from the
  // link correctly, without the path before it or the query after it.
  EXPECT_EQ(s->tiles(dv::Section::Others).size(), 2u);
  // Back: the account is read again, quietly.
  const auto before = w.fake->count("/api/web/me");
  waitSlide();
  clickOn(*s->scaffold().backPill());
  ASSERT_TRUE(waitFor([&] { return top<ProfileTab>() != nullptr; }, 5s));
  EXPECT_TRUE(waitFor([&] { return w.fake->count("/api/web/me") > before; }, 10s));
}

// ---------------------------------------------------------------- referral

J fullRef() {
  // Every optional member is present, so the page shows all it can: three rows to copy, 15050 as
  // 150 roubles, and the section for a friend's code. Tests that need less remove members from a
  // copy.
  return J{{"code", "ANNA24"},         {"link", "https://lk.kovra-vpn.example/r/ANNA24"},
           {"tg_link", "https://t.me/kovra_bot?start=ANNA24"},
           {"bonus_cents", 5000},      {"invited", 3},
           {"rewarded", 2},            {"earned_cents", 15050},
           {"can_bind", true}};
}

TEST_F(AccountPages, ReferralShowsTheProgrammeAndCopiesForReal) {
  nav.push(std::make_unique<ReferralScreen>(fullRef()));
  auto* r = top<ReferralScreen>();
  ASSERT_NE(r, nullptr);
  waitSlide();
  EXPECT_EQ(r->headline(), "50 ₽ за каждого друга");
  ASSERT_EQ(r->steps().size(), 3u);
  EXPECT_EQ(r->steps()[2]->text(), "Когда он впервые пополнит баланс, вам придёт 50 ₽");
  auto rows = r->copyRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]->shown(), "ANNA24");
  EXPECT_EQ(rows[1]->shown(), "lk.kovra-vpn.example/r/ANNA24");
  EXPECT_EQ(rows[2]->shown(), "t.me/kovra_bot?start=ANNA24");
  EXPECT_EQ(rows[0]->button().accessibleName(), "Скопировать код");
  std::vector<Glib::ustring> stats;
  for (auto* t : r->statTiles()) stats.push_back(t->value());
  EXPECT_EQ(stats, (std::vector<Glib::ustring>{"3", "2", "150 ₽"}));
  EXPECT_TRUE(r->bindShown());
  shoot("referral");

  clickOn(rows[0]->button());
  ASSERT_TRUE(waitFor([&] { return message(*r) == "Код скопирован"; }, 5s));
  EXPECT_EQ(clipboardText(), "ANNA24");

  clickOn(rows[2]->button());
  ASSERT_TRUE(waitFor([&] { return clipboardText() == "https://t.me/kovra_bot?start=ANNA24"; }, 5s));

  // Sharing: nothing to share with on the desktop, so the invitation goes to
  // the clipboard and the link's message says so.
  r->messenger().clear();
  clickOn(r->shareButton());
  ASSERT_TRUE(waitFor([&] { return message(*r) == "Ссылка скопирована"; }, 5s));
  EXPECT_EQ(clipboardText(),
            "Пользуюсь КОВРА VPN — работает в России даже при блокировках.\n"
            "Скачай приложение и зарегистрируйся по моей ссылке: https://lk.kovra-vpn.example/r/ANNA24\n"
            "Или укажи мой код приглашения при регистрации: ANNA24");
}

TEST_F(AccountPages, ReferralWithoutBotLinkOrBinding) {
  // Without a bonus the headline uses the default of 30, and without a bot link two rows remain.
  J ref = fullRef();
  ref.erase("tg_link");
  ref.erase("bonus_cents");
  ref["can_bind"] = false;
  nav.push(std::make_unique<ReferralScreen>(ref));
  auto* r = top<ReferralScreen>();
  ASSERT_NE(r, nullptr);
  waitSlide();
  EXPECT_EQ(r->headline(), "30 ₽ за каждого друга");
  EXPECT_EQ(r->copyRows().size(), 2u);
  EXPECT_FALSE(r->bindShown());
  shoot("referral-bound");
}

TEST_F(AccountPages, ReferralBindsTheFriendsCodeTypedForReal) {
  // The account as it reads after the binding: one more friend and no further binding allowed. The
  // page gets these values only by asking for the account again, so the checks at the end prove
  // that it did.
  J after = {{"ok", true}, {"ref", fullRef()}};
  after["ref"]["can_bind"] = false;
  after["ref"]["invited"] = 4;
  w.fake->setReply("GET", "/api/web/me", FakeReply::json(200, after.dump()));
  FakeReply slow = FakeReply::json(200, R"({"ok": true})");
  // Holds the answer back long enough for the busy state to be seen and drawn; an immediate reply
  // could end it before the first check.
  slow.delay = std::chrono::milliseconds(400);
  w.fake->setReply("POST", "/api/web/ref/bind", slow);
  nav.push(std::make_unique<ReferralScreen>(fullRef()));
  auto* r = top<ReferralScreen>();
  ASSERT_NE(r, nullptr);
  waitSlide();
  toBottom(*r);

  // Only blanks: nothing is sent.
  clickOn(r->codeField().input());
  ASSERT_TRUE(waitFor([&] { return r->codeField().input().has_focus(); }, 3s));
  keys({"space", "space", "Return"});
  settle();
  clickOn(r->doneButton());
  settle();
  EXPECT_EQ(w.fake->count("/api/web/ref/bind"), 0u);
  EXPECT_FALSE(r->busy());

  // Typed in small letters, written in capitals, at most 8 of them.
  clickOn(r->codeField().input());
  keys({"ctrl+a", "BackSpace"});
  type("friend12xyz");
  // Eleven characters are typed, and the field keeps the first eight in capitals.
  ASSERT_TRUE(waitFor([&] { return r->codeField().text() == "FRIEND12"; }, 5s));
  keys({"Return"});
  ASSERT_TRUE(waitFor([&] { return r->busy(); }, 5s));
  EXPECT_TRUE(r->doneButton().busy());
  shoot("referral-binding");
  ASSERT_TRUE(waitFor([&] { return !r->busy(); }, 10s));
  auto reqs = w.fake->requests();
  // Collects the body of each bind request, so the comparison proves both the code sent and that
  // there was exactly one.
  std::vector<std::string> bodies;
  for (const auto& q : reqs)
    if (q.path == "/api/web/ref/bind") bodies.push_back(q.body);
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"code":"FRIEND12"})"}));
  EXPECT_EQ(message(*r), "Код друга принят — бонус он получит после вашего первого пополнения");
  EXPECT_FALSE(r->bindShown());
  EXPECT_EQ(r->statTiles()[0]->value(), "4");
}

TEST_F(AccountPages, ReferralBindRefusedSaysWhy) {
  w.fake->setReply("POST", "/api/web/ref/bind", FakeReply::json(403, R"({"ok": false, "error": "ref_not_allowed"})"));
  nav.push(std::make_unique<ReferralScreen>(fullRef()));
  auto* r = top<ReferralScreen>();
  ASSERT_NE(r, nullptr);
  waitSlide();
  toBottom(*r);
  // The blanks around the code are there to be trimmed; the body checked below has none.
  r->codeField().setText(" BOB1 ");
  clickOn(r->doneButton());
  ASSERT_TRUE(waitFor([&] { return message(*r) == "Код можно ввести только в первые 7 дней, до первого пополнения"; },
                      10s));
  EXPECT_FALSE(r->busy());
  EXPECT_TRUE(r->bindShown());
  // A refusal changes nothing in the account, so it is not read again. That also makes the bind
  // request the last one the service has received.
  EXPECT_EQ(w.fake->count("/api/web/me"), 0u);
  auto reqs = w.fake->requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back().body, R"({"code":"BOB1"})");
}

TEST_F(AccountPages, ProfileOpensReferralOnceTheAccountIsThere) {
  auto& st = Store::i();
  // The account is there but without its `ref` part, which is all the referral page shows, so the
  // press gives a message instead of a page.
  st.me = J{{"name", "Ира"}};
  st.notify();
  nav.push(std::make_unique<ProfileTab>());
  auto* tab = top<ProfileTab>();
  ASSERT_NE(tab, nullptr);
  tab->row("Пригласить друга")->press();
  settle();
  EXPECT_EQ(toasts.currentText().value_or(""), "Загрузка… попробуйте через секунду");
  EXPECT_EQ(top<ReferralScreen>(), nullptr);
  (*st.me)["ref"] = fullRef();
  st.notify();
  tab->row("Пригласить друга")->press();
  ASSERT_TRUE(waitFor([&] { return top<ReferralScreen>() != nullptr; }, 5s));
  EXPECT_EQ(top<ReferralScreen>()->headline(), "50 ₽ за каждого друга");
}

// ---------------------------------------------------------------- links

// The text button labelled `label` somewhere inside `w`.
Gtk::Button* textButton(Gtk::Widget& w, const std::string& label) {
  // Matches only a button whose direct child is a label with exactly this text. Any other widget
  // that is a container, a button with richer content included, is searched depth first, and the
  // first match wins.
  if (auto* b = dynamic_cast<Gtk::Button*>(&w))
    if (auto* l = dynamic_cast<Gtk::Label*>(b->get_child()); l && l->get_text() == label) return b;
  if (auto* c = dynamic_cast<Gtk::Container*>(&w))
    for (Gtk::Widget* child : c->get_children())
      if (auto* found = textButton(*child, label)) return found;
  return nullptr;
}

// Every link of the profile tab and of the sign-in screen, clicked for real
// while the deployment settings cannot be read (a file with a port of 0 and
// links that are no web links): the program stays up, says the settings are
// at fault, and its other rows still answer.
TEST_F(AccountPages, LinksWithUnreadableSettingsSaySoAndTheProgramGoesOn) {
  installSignalGuard();
  Store::i().me = J{{"name", "Ира"}, {"subscription", {{"kind", "base"}, {"active", true}}}};
  Store::i().notify();
  nav.push(std::make_unique<ProfileTab>());
  auto* tab = top<ProfileTab>();
  ASSERT_NE(tab, nullptr);
  waitSlide();

  // Kept from before the broken file is read and put back at the end, because the settings are
  // shared by the whole process and later tests need good ones.
  const Settings good = Settings::get();
  TempDir dir;
  const std::string file = dir.path() + "/settings.json";
  writeFile(file, R"j({"api_port": 0, "support_link": "javascript:alert(1)", "bot_link": "tg://resolve?domain=x"})j");
  {
    // The variable points to the broken file only within this block. The reset makes the settings
    // be read afresh; otherwise those already loaded would go on being used.
    ScopedEnv env{{"KOVRA_SETTINGS", file}};
    Settings::resetForTest();
    // A toast lies over the lowest rows, as it would for a person: each one
    // is let go before the next click.
    auto toastGone = [&] {
      // Moves the fake clock past the toast's lifetime, so it goes without real waiting. This also
      // keeps the text of one click from passing for the answer to the next.
      w.clock.clock.advance(Messenger::kDefaultDuration);
      EXPECT_TRUE(waitFor([&] { return !toasts.currentText(); }, 5s));
    };
    for (const char* name : {"Открытые компоненты", "Поддержка", "Бот в Telegram"}) {
      toastGone();
      ASSERT_NE(tab->row(name), nullptr) << name;
      clickOn(*tab->row(name));
      EXPECT_TRUE(waitFor([&] { return toasts.currentText() == kSettingsFailedText; }, 5s)) << name;
    }
    // Still answering: a row that needs no settings does what it always does.
    toastGone();
    clickOn(*tab->row("Устройства"));
    EXPECT_TRUE(waitFor([&] { return toasts.currentText() == "Устройства появятся после активации подписки"; }, 5s));

    // The sign-in screen lies over the profile tab and shows the same failure through its own
    // link; the pop below takes it away again.
    nav.push(std::make_unique<LoginScreen>());
    auto* login = top<LoginScreen>();
    ASSERT_NE(login, nullptr);
    waitSlide();
    Gtk::Button* support = textButton(*login, "Поддержка");
    ASSERT_NE(support, nullptr);
    toastGone();
    clickOn(*support);
    EXPECT_TRUE(waitFor([&] { return toasts.currentText() == kSettingsFailedText; }, 5s));
    nav.pop();
    waitSlide();
  }
  Settings::setForTest(good);
}

// The same links with good settings, on desktops that take them and on
// desktops that do not: the browser gets the very link, and a link that
// nothing opens is said on the page instead of leaving the click unanswered.
TEST_F(AccountPages, LinksOpenInTheBrowserOrSayTheyCouldNot) {
  Settings s = Settings::get();
  s.supportLink = "https://t.me/kovra_support_test";
  s.botLink = "https://t.me/kovra_bot_test";
  // Has to come before the table of links, which calls apiBase() and must see the settings the
  // page will use.
  Settings::setForTest(s);
  Store::i().me = J{{"name", "Ира"}};
  Store::i().notify();
  nav.push(std::make_unique<ProfileTab>());
  auto* tab = top<ProfileTab>();
  ASSERT_NE(tab, nullptr);
  waitSlide();
  const std::pair<const char*, std::string> links[] = {
      {"Открытые компоненты", apiBase() + "/open-source.html"},
      {"Поддержка", s.supportLink},
      {"Бот в Telegram", s.botLink},
  };

  // The channel through which links leave the program. Replacing its handler lets the test see the
  // address without starting a browser.
  Channel& opener = Binding::ensureInitialized().channel(kUrlChannel);
  std::vector<std::string> opened;
  struct Opener {
    const char* name;
    std::optional<bool> browserTakes;  // none: no URL opener at all
  };
  for (const Opener d : {Opener{"a browser", true}, Opener{"no browser", false}, Opener{"no opener", std::nullopt}}) {
    SCOPED_TRACE(d.name);
    if (d.browserTakes) {
      // `takes` is copied, since the loop variable is gone by the next desktop, while `opened` is
      // shared by reference. An address is noted only for a launch that is accepted.
      opener.setHandler([&, takes = *d.browserTakes](const std::string& method, const nlohmann::json& args) {
        if (method == "launch" && takes) opened.push_back(args.value("url", ""));
        return nlohmann::json(takes);
      });
    } else {
      // With no handler at all the call has nobody to answer it, which is a different case from a
      // handler that answers false.
      opener.setHandler(nullptr);
    }
    opened.clear();
    for (const auto& [name, url] : links) {
      clickOn(*tab->row(name));
      // An empty optional is not equal to true, so the desktop that refuses and the one with no
      // opener both take the other branch and must show the same message.
      if (d.browserTakes == true) {
        EXPECT_TRUE(waitFor([&] { return !opened.empty(); }, 5s)) << name;
        EXPECT_EQ(opened, std::vector<std::string>{url});
        EXPECT_EQ(message(*tab), "");
        opened.clear();
      } else {
        EXPECT_TRUE(waitFor([&] { return message(*tab) == Page::kLinkNotOpenedText; }, 5s)) << name;
        // The message goes; the next click brings it back.
        w.clock.clock.advance(Messenger::kDefaultDuration);
        // The text is the same for each link, so it has to be gone before the next click;
        // otherwise the old message would satisfy the next wait.
        EXPECT_TRUE(waitFor([&] { return message(*tab) == ""; }, 5s));
      }
    }
  }
  // The handler refers to the local `opened`, so it must not outlive this function.
  opener.setHandler(nullptr);
}

// ---------------------------------------------------------------- report

// An engine whose latencies, check and diagnostics the test decides.
class ReportVpn : public FakeVpn {
 public:
  // One entry for each call of ping(), with the configs in the order given; empty means that
  // nothing was measured.
  std::vector<std::vector<std::string>> pinged;
  // Returned as it stands, whatever the number of configs, so a shorter list leaves the last
  // servers without a result.
  std::vector<int> answer;
  // Set: the pings wait until the test completes this.
  std::optional<Completion<bool>> hold;
  bool checkFails = false;

  // The call is noted before the wait, so a test can see that measuring has begun while the result
  // is still held back. The configs are taken by value, because the coroutine goes on after its
  // caller's expression has ended.
  Task<std::vector<int>> ping(std::vector<std::string> configs) override {
    pinged.push_back(configs);
    if (hold) co_await *hold;
    co_return answer;
  }
  // The failing case throws, and the text of the exception is what the report is expected to carry
  // in place of the result.
  Task<Json> checkConnection() override {
    if (checkFails) throw std::runtime_error("нет ответа через VPN");
    co_return Json{{"ms", 42}, {"country", "NL"}, {"code", "nl"}, {"ip", "203.0.113.7"}};
  }
  // 60 log lines, more than the 40 that the report keeps, so the cut is tested with an engine as
  // well. State and server come from the current status at the time of the call.
  Json deviceInfo() override {
    std::vector<std::string> log;
    for (int i = 1; i <= 60; ++i) log.push_back("core line " + std::to_string(i));
    return Json{{"model", "Linux 6.1.0"}, {"network", ""}, {"state", toText(status_.state)},
                {"vpn_mode", "proxy"},    {"server", status_.server}, {"error", ""}, {"log", log}};
  }
  // The name is set first, so that whoever reacts to report() already finds it in the status.
  void connect(const std::string& name) {
    status_.server = name;
    report(VpnState::Connected);
  }
};

// Adds an engine and an account with servers to the page fixture. `vpn` belongs to this class and
// is destroyed before the base's store and pages, so the destructor has to take it out of the
// store first.
class ReportPage : public AccountPages {
 protected:
  ReportPage() {
    auto& st = Store::i();
    st.setEngine(&vpn);
    st.me = J{{"name", "Ира"}, {"balance_str", "450,00 ₽"}, {"subscription", {{"kind", "base+lte"}, {"active", true}}}};
    // The first entry is the automatic choice, not a server of its own, so the pings are expected
    // for the other three only.
    st.servers = {makeServer("⚡ Авто"), makeServer("🇸🇪 Швеция"), makeServer("🇱🇻 Латвия"), makeServer("🇺🇸 США")};
    st.selected = "🇸🇪 Швеция";
    st.notify();
    w.fake->setReply("POST", "/api/web/report", FakeReply::json(200, R"({"ok": true, "ticket": "R-1"})"));
  }
  ~ReportPage() override {
    // A ping still waiting is let go and given time to finish while the engine exists. Only then
    // is the engine taken from the store, and the base destructor closes the pages after that.
    if (vpn.hold) vpn.hold->complete(true);
    settle();
    Store::i().setEngine(nullptr);
  }

  ReportScreen* open() {
    nav.push(std::make_unique<ReportScreen>());
    auto* r = top<ReportScreen>();
    waitSlide();
    return r;
  }
  // The report as the service received it.
  std::vector<J> reports() {
    // Keeps the order of arrival and includes reports the service answered with an error, since it
    // is the request that is recorded.
    std::vector<J> out;
    for (const auto& q : w.fake->requests())
      if (q.path == "/api/web/report") out.push_back(J::parse(q.body));
    return out;
  }
  // Waits for the exact text, blanks included, before the test presses anything else. A failed
  // ASSERT in here leaves only this helper and not the test that called it.
  void typeInto(ReportScreen& r, const std::string& text) {
    clickOn(r.field().input());
    ASSERT_TRUE(waitFor([&] { return r.field().input().has_focus(); }, 3s));
    type(text);
    ASSERT_TRUE(waitFor([&] { return r.field().text() == text; }, 5s)) << r.field().text();
  }

  ReportVpn vpn;
};

TEST_F(ReportPage, TooShortIsRefusedAndNothingMeasured) {
  auto* r = open();
  ASSERT_NE(r, nullptr);
  // Four characters as typed but two after trimming, one short of what is needed. The refusal has
  // to come before any server is measured.
  typeInto(*r, " ab ");
  clickOn(r->button());
  ASSERT_TRUE(waitFor([&] { return toasts.currentText() == "Напишите пару слов: что именно не работает"; }, 5s));
  settle();
  EXPECT_TRUE(vpn.pinged.empty());
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(r->status(), std::nullopt);
}

TEST_F(ReportPage, SentWhileOffWithEveryServersLatency) {
  vpn.answer = {85, 10000};  // США gets no result at all
  // Stops the sending in the middle of the measuring, so that the state in between can be checked
  // and drawn for as long as needed.
  vpn.hold = Completion<bool>();
  auto* r = open();
  ASSERT_NE(r, nullptr);
  shoot("report");
  typeInto(*r, "abc");
  clickOn(r->button());
  // While measuring: the step instead of the button, the field closed.
  ASSERT_TRUE(waitFor([&] { return !vpn.pinged.empty(); }, 5s));
  settle();
  EXPECT_EQ(r->status(), "Проверяем серверы…");
  EXPECT_TRUE(r->busyShown());
  EXPECT_EQ(r->statusShown(), "Проверяем серверы…");
  EXPECT_FALSE(r->button().get_visible());
  EXPECT_FALSE(r->field().input().get_sensitive());
  shoot("report-sending");
  // Only the real servers are measured, in the list's order.
  ASSERT_EQ(vpn.pinged.size(), 1u);
  EXPECT_EQ(vpn.pinged[0], (std::vector<std::string>{Store::i().servers[1].json(), Store::i().servers[2].json(),
                                                     Store::i().servers[3].json()}));
  vpn.hold->complete(true);
  ASSERT_TRUE(waitFor([&] { return r->sent(); }, 10s));
  EXPECT_TRUE(r->sentShown());
  EXPECT_EQ(r->status(), std::nullopt);
  shoot("report-sent");

  auto sent = reports();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["text"], "abc");
  const J& info = sent[0]["info"];
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  // The head and the engine's part come in their usual order, with the pings last. There is no
  // `check`, which belongs to a report sent while connected.
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "platform", "selected", "subscription", "balance", "model", "network",
                                            "state", "vpn_mode", "server", "error", "log", "pings"}));
  EXPECT_EQ(info["selected"], "🇸🇪 Швеция");
  EXPECT_EQ(info["subscription"], "активна (base+lte)");
  EXPECT_EQ(info["balance"], "450,00 ₽");
  EXPECT_EQ(info["state"], "stopped");
  EXPECT_EQ(info["log"].size(), 40u);
  // The result covers each case by position: 85 is a time, 10000 is no answer, and the third
  // server has no number and gets a dash.
  EXPECT_EQ(info["pings"], (J{{"🇸🇪 Швеция", "85 мс"}, {"🇱🇻 Латвия", "нет ответа"}, {"🇺🇸 США", "—"}}));
  // Never the session's token.
  EXPECT_EQ(w.fake->requests().back().body.find("token-1"), std::string::npos);
}

TEST_F(ReportPage, PingsThatNeverAnswerStopAfterFortySeconds) {
  vpn.hold = Completion<bool>();
  auto* r = open();
  ASSERT_NE(r, nullptr);
  typeInto(*r, "VPN drops");
  clickOn(r->button());
  ASSERT_TRUE(waitFor([&] { return !vpn.pinged.empty(); }, 5s));
  // One second short of the limit the page must still be measuring; the next second makes it
  // exactly 40000 ms. The fake clock makes this take no real time.
  w.clock.clock.advance(Ms(39000));
  settle();
  EXPECT_EQ(r->status(), "Проверяем серверы…");
  w.clock.clock.advance(Ms(1000));
  ASSERT_TRUE(waitFor([&] { return r->sent(); }, 10s));
  auto sent = reports();
  ASSERT_EQ(sent.size(), 1u);
  // The report goes out all the same, with a sentence where the table of latencies would be.
  EXPECT_EQ(sent[0]["info"]["pings"], "не удалось проверить");
}

TEST_F(ReportPage, SentWhileConnectedWithTheCheckThroughTheVpn) {
  // The engine and the store are both set to connected, the store by hand, so that the page finds
  // the same state whichever it asks.
  vpn.connect("🇸🇪 Швеция");
  Store::i().state = VpnState::Connected;
  Store::i().notify();
  auto* r = open();
  ASSERT_NE(r, nullptr);
  typeInto(*r, "YouTube stalls on LTE");
  keys({"Tab"});
  clickOn(r->button());
  ASSERT_TRUE(waitFor([&] { return r->sent(); }, 10s));
  // While connected no latencies are taken; the report says so in `pings` and carries the check
  // through the tunnel as its last member.
  EXPECT_TRUE(vpn.pinged.empty());
  auto sent = reports();
  ASSERT_EQ(sent.size(), 1u);
  const J& info = sent[0]["info"];
  EXPECT_EQ(info["state"], "connected");
  EXPECT_EQ(info["pings"], "не проверялся — VPN включён");
  EXPECT_EQ(info["check"], "ok 42 мс, выход NL 203.0.113.7");
  EXPECT_EQ(std::prev(info.end()).key(), "check");

  // The check failing is said in the report too.
  vpn.checkFails = true;
  // A page that has sent its report is finished, so the second report needs a new one.
  nav.pop();
  settle();
  r = open();
  typeInto(*r, "again");
  clickOn(r->button());
  ASSERT_TRUE(waitFor([&] { return r->sent(); }, 10s));
  EXPECT_EQ(reports().back()["info"]["check"], "нет ответа через VPN");
}

TEST_F(ReportPage, RefusedReportKeepsTheText) {
  w.fake->setReply("POST", "/api/web/report", FakeReply::json(500, R"({"ok": false, "error": "boom"})"));
  // One number for each of the three servers, so the measuring ends at once and only the sending
  // fails.
  vpn.answer = {50, 60, 70};
  auto* r = open();
  ASSERT_NE(r, nullptr);
  typeInto(*r, "cannot connect");
  clickOn(r->button());
  // Only the prefix is compared, because the rest depends on how the error is worded.
  ASSERT_TRUE(waitFor([&] { return toasts.currentText().value_or("").rfind("Не отправилось: ", 0) == 0; }, 10s));
  EXPECT_FALSE(r->sent());
  EXPECT_EQ(r->status(), std::nullopt);
  EXPECT_TRUE(r->button().get_visible());
  EXPECT_FALSE(r->busyShown());
  EXPECT_TRUE(r->field().input().get_sensitive());
  EXPECT_EQ(r->field().text(), "cannot connect");
  // Another try goes through.
  w.fake->setReply("POST", "/api/web/report", FakeReply::json(200, R"({"ok": true})"));
  clickOn(r->button());
  ASSERT_TRUE(waitFor([&] { return r->sent(); }, 10s));
  // Both tries reached the service, the refused one and the accepted one, and the text did not
  // have to be typed again.
  EXPECT_EQ(reports().size(), 2u);
}

}  // namespace
}  // namespace kovra::test

// The order matters: the zone and the temporary home are set up before GTK starts, so nothing
// initialised later sees the machine's own. Gtk::Main has to exist before the first fixture
// creates a widget, and it removes its own arguments before GoogleTest reads the rest.
int main(int argc, char** argv) {
  // Times in one fixed zone, whatever the machine's.
  g_setenv("TZ", "Europe/Moscow", TRUE);
  // Static, so it lasts until the program exits and outlives the tests and the GTK object.
  static kovra::test::TempHome home;
  Gtk::Main kit(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
