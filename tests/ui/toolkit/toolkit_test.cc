// The toolkit on a real display: navigator, modal surfaces, messengers, the
// view's start, the window-control plug-in and the brightness follower.
#include <gdk/gdkkeysyms.h>
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include <any>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/clock.h"
#include "async/loop.h"
#include "async/scope.h"
#include "async/timing.h"
#include "gtk_widgets.h"
#include "test_support.h"
#include "ui/kit/assets.h"
#include "ui/kit/theme.h"
#include "ui/toolkit/app_frame.h"
#include "platform/settings.h"
#include "ui/toolkit/binding.h"
#include "ui/toolkit/guard.h"
#include "ui/toolkit/modal.h"
#include "ui/toolkit/navigator.h"
#include "ui/toolkit/plugins/plugins.h"
#include "ui/toolkit/toast.h"
#include "ui/toolkit/view.h"
#include "ui/toolkit/window_control.h"

namespace kovra {
namespace {

using test::waitFor;
using ::testing::ElementsAre;

// A page that records its end and can refuse a back request.
class Probe : public Page {
 public:
  // The destroyed flag may be null. When one is given it is written from the destructor, so it has
  // to stay valid for as long as the page can live, which is longer than the page stays on the
  // stack.
  Probe(std::string name, bool* destroyed = nullptr, bool allowPop = true)
      : Page(std::move(name)), destroyed_(destroyed), allowPop_(allowPop) {}
  ~Probe() override {
    if (destroyed_) *destroyed_ = true;
  }
  // Answers at once from the stored flag. Navigator::maybePop waits for this answer and returns
  // false when the page refuses.
  Task<bool> willPop() override { co_return allowPop_; }
  int shown = 0;
  void onShown() override { ++shown; }

 private:
  bool* destroyed_;
  bool allowPop_;
};

// A navigator in a mapped window. The window is declared first, so on the way out the navigator is
// destroyed while its window still exists.
struct Shown {
  Gtk::Window win;
  Navigator nav;
  Shown() {
    win.set_default_size(390, 680);
    win.add(nav);
    win.show_all();
    // Runs the loop until the window is mapped, so the pages a test pushes afterwards go into a
    // window that is already on the display.
    waitFor([&] { return win.get_mapped(); });
  }
};

// Makes a Task out of a Completion so that runSync can drive it. The completion is taken by value
// and so lives in the coroutine's own frame. An empty optional means it was completed without a
// value.
template <class T>
Task<std::optional<T>> awaitCompletion(Completion<T> c) {
  co_return co_await c;
}

// The name list shows what is on the stack, while the flags show what has been freed. The two are
// checked apart because a popped page leaves the list at once but is destroyed later.
TEST(Navigator, StackOperationsKeepOrderAndFreePages) {
  Shown s;
  bool aGone = false, bGone = false, cGone = false;
  s.nav.push(std::make_unique<Probe>("A", &aGone));
  s.nav.push(std::make_unique<Probe>("B", &bGone));
  s.nav.push(std::make_unique<Probe>("C", &cGone));
  EXPECT_THAT(s.nav.pageNames(), ElementsAre("A", "B", "C"));
  EXPECT_EQ(s.nav.current()->name(), "C");

  EXPECT_TRUE(s.nav.pop());
  EXPECT_THAT(s.nav.pageNames(), ElementsAre("A", "B"));
  // The popped page lives on for its slide, then goes.
  EXPECT_TRUE(waitFor([&] { return cGone; }));
  // B is now the top page. Freeing C must not take its neighbour along.
  EXPECT_FALSE(bGone);

  // The stack is A, B, C2 here, so popToRoot has to drop two pages in one call and leave A alone.
  s.nav.push(std::make_unique<Probe>("C2"));
  s.nav.popToRoot();
  EXPECT_THAT(s.nav.pageNames(), ElementsAre("A"));
  EXPECT_TRUE(waitFor([&] { return bGone; }));
  EXPECT_FALSE(s.nav.pop()) << "the root page is never popped";

  // Unlike pop, replaceAll does remove the root: A goes and D becomes the new one.
  s.nav.replaceAll(std::make_unique<Probe>("D"));
  EXPECT_THAT(s.nav.pageNames(), ElementsAre("D"));
  EXPECT_TRUE(waitFor([&] { return aGone; }));
  // The accessible name is what a screen reader is given for the page, and it has to match the
  // page's own name.
  EXPECT_EQ(s.nav.current()->get_accessible()->get_name(), "D");
}

TEST(Navigator, PushedPageGivesItsResultWhenPopped) {
  Shown s;
  s.nav.push(std::make_unique<Probe>("root"));
  // push returns a completion tied to this one page. Whatever value pop is given comes out of it,
  // carried in a std::any.
  auto done = s.nav.push(std::make_unique<Probe>("child"));
  s.nav.pop(std::any(42));
  auto r = runSync(awaitCompletion(done));
  ASSERT_TRUE(r.has_value());
  // any_cast needs the exact type that was stored. The literal 42 is an int, so only int works
  // here.
  EXPECT_EQ(std::any_cast<int>(*r), 42);

  // A pop without a value still completes the push. The waiting side gets an empty optional
  // instead of waiting for ever.
  auto plain = s.nav.push(std::make_unique<Probe>("child2"));
  s.nav.pop();
  EXPECT_FALSE(runSync(awaitCompletion(plain)).has_value());
}

TEST(Navigator, BackRequestAsksThePageFirst) {
  Shown s;
  s.nav.push(std::make_unique<Probe>("root"));
  s.nav.push(std::make_unique<Probe>("stubborn", nullptr, false));
  // The top page answers false in willPop, so maybePop reports false and the stack stays as it
  // was.
  EXPECT_FALSE(runSync(s.nav.maybePop()));
  EXPECT_EQ(s.nav.current()->name(), "stubborn");
  // replace swaps only the top page. The root below it survives, which is why the next back
  // request has somewhere to go.
  s.nav.replace(std::make_unique<Probe>("willing"));
  EXPECT_TRUE(runSync(s.nav.maybePop()));
  EXPECT_EQ(s.nav.current()->name(), "root");
  // This root would allow a pop, as its allowPop is true by default. The false comes from the
  // stack holding a single page.
  EXPECT_FALSE(runSync(s.nav.maybePop())) << "nothing to go back to";
}

TEST(Navigator, ClosedPageCancelsItsWork) {
  // The manual clock is not advanced in this test, so the 60-second sleep below cannot run out by
  // itself. Only a cancel can end it.
  ManualClockScope clock;
  Shown s;
  s.nav.push(std::make_unique<Probe>("root"));
  s.nav.push(std::make_unique<Probe>("busy"));
  bool cancelled = false;
  struct Work {
    // A static function with parameters, not a lambda with captures: parameters are copied into
    // the coroutine frame, whereas captures would stay in the lambda object and be gone once that
    // object is.
    static Task<void> run(Cancel token, bool* cancelled) {
      try {
        // A cancelled token makes the sleep throw Cancelled at this point. The flag is therefore
        // set only by a cancel, not by a normal end of the sleep.
        co_await sleep(Ms(60'000), token);
      } catch (const Cancelled&) {
        *cancelled = true;
      }
    }
  };
  // A plain pointer to a page the navigator owns. It is used only before the pop below, after
  // which the page may be freed at any turn of the loop.
  Page* busy = s.nav.current();
  // The work is spawned in the page's scope and sleeps on that scope's token. Nothing in the test
  // cancels it by hand, so the cancel has to come from popping the page.
  busy->scope().spawn(Work::run(busy->scope().token(), &cancelled));
  s.nav.pop();
  EXPECT_TRUE(waitFor([&] { return cancelled; }));
}

// Holds the outcome of one dialog. An empty result alone is ambiguous, since it is the same before
// the dialog closes and after a dismissal, so finished tells the two apart. The object must
// outlive the coroutine that writes to it.
struct ModalRun {
  std::optional<std::string> result;
  bool finished = false;
  static Task<void> run(Navigator* nav, std::unique_ptr<Modal> m, ModalRun* out) {
    // The result is stored before finished is set, so a test that has waited for finished can read
    // the result straight away.
    out->result = co_await showModal<std::string>(*nav, std::move(m));
    out->finished = true;
  }
};

// The values are wrapped in std::string because ModalRun asks showModal for exactly that type,
// while a bare literal would be a const char pointer.
std::unique_ptr<Dialog> twoButtons(bool dismissible = true) {
  return std::make_unique<Dialog>(
      "Title", "Text",
      std::vector<Dialog::Action>{{"First", std::string("one")}, {"Second", std::string("two")}},
      dismissible);
}

// Gives the key straight to one widget, without the window's focus handling that press goes
// through. The widget must be realised, because the event needs its GDK window.
void sendKey(Gtk::Widget& w, guint keyval) {
  GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free releases the event's window, so the event has to own a reference of its own.
  // Without g_object_ref the widget's window would lose one reference for each key sent.
  ev->key.window = static_cast<GdkWindow*>(g_object_ref(w.get_window()->gobj()));
  ev->key.keyval = keyval;
  gtk_widget_event(GTK_WIDGET(w.gobj()), ev);
  gdk_event_free(ev);
}

// Sends a press of the primary button with no release. The position counts from the top left of
// the GDK window that the widget reports, and as in sendKey that window must exist and is
// referenced for the event.
void clickAt(Gtk::Widget& w, double x, double y) {
  GdkEvent* ev = gdk_event_new(GDK_BUTTON_PRESS);
  ev->button.window = static_cast<GdkWindow*>(g_object_ref(w.get_window()->gobj()));
  ev->button.button = 1;
  ev->button.x = x;
  ev->button.y = y;
  gtk_widget_event(GTK_WIDGET(w.gobj()), ev);
  gdk_event_free(ev);
}

TEST(Modal, EachWayOfClosingADialogGivesItsResult) {
  struct Case {
    const char* what;
    std::function<void(Dialog&)> act;
    std::optional<std::string> expected;
  };
  // The buttons are in the order of the actions, so index 0 gives "one" and index 1 gives "two".
  // The dialog widget covers the backdrop as well, so the point 2, 2 in its corner lies outside
  // the visible box and counts as a dismissal, the same as Escape.
  std::vector<Case> cases = {
      {"first button", [](Dialog& d) { d.buttons()[0]->clicked(); }, "one"},
      {"second button", [](Dialog& d) { d.buttons()[1]->clicked(); }, "two"},
      {"escape", [](Dialog& d) { sendKey(d, GDK_KEY_Escape); }, std::nullopt},
      {"click outside", [](Dialog& d) { clickAt(d, 2, 2); }, std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new window and navigator, so a dialog left over from one case cannot affect
    // the next.
    Shown s;
    s.nav.push(std::make_unique<Probe>("page"));
    ModalRun run;
    // The coroutine runs as far as showing the dialog before detach returns. That is why the modal
    // can be counted on the next line without a turn of the loop.
    detach(ModalRun::run(&s.nav, twoButtons(), &run));
    ASSERT_EQ(s.nav.modalCount(), 1u);
    // Input may be blocked on the page itself or on the navigator's child that holds it. The check
    // passes when either of them is insensitive.
    EXPECT_FALSE(s.nav.current()->is_sensitive() && s.nav.get_child()->is_sensitive())
        << "the page takes no input under a dialog";
    auto* d = dynamic_cast<Dialog*>(s.nav.topModal());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->titleLabel().get_text(), "Title");
    // A width above 100 means the layout has run. Before that the widget has no real size, and a
    // click at 2, 2 would have no meaning as a place on the backdrop.
    waitFor([&] { return d->get_allocated_width() > 100; });
    c.act(*d);
    ASSERT_TRUE(waitFor([&] { return run.finished; }));
    // A dismissal compares equal to nullopt, and a button to the string its action carries.
    EXPECT_EQ(run.result, c.expected);
    EXPECT_EQ(s.nav.modalCount(), 0u);
    EXPECT_TRUE(s.nav.get_child()->is_sensitive());
  }
}

TEST(Modal, UndismissibleDialogIgnoresEscapeAndOutsideClicks) {
  Shown s;
  s.nav.push(std::make_unique<Probe>("page"));
  ModalRun run;
  detach(ModalRun::run(&s.nav, twoButtons(false), &run));
  auto* d = dynamic_cast<Dialog*>(s.nav.topModal());
  waitFor([&] { return d->get_allocated_width() > 100; });
  sendKey(*d, GDK_KEY_Escape);
  clickAt(*d, 2, 2);
  // Gives a dismissal, if one had been accepted, the time to travel through the coroutine. Without
  // this, finished would still be false simply because nothing had run yet.
  test::drainLoop();
  EXPECT_FALSE(run.finished);
  // Only dismissing is switched off. An action still closes the dialog and gives its value.
  d->buttons()[1]->clicked();
  ASSERT_TRUE(waitFor([&] { return run.finished; }));
  EXPECT_EQ(run.result, "two");
}

// A key pressed in the window, as the X server delivers it: the window hands
// it to the focused widget and its parents, then to its own bindings (Tab).
void press(Gtk::Window& win, guint keyval, guint state = 0) {
  // Sends both halves of the keystroke, since a GTK button completes a keyboard activation when
  // the key is released. The state carries modifiers such as Shift.
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) test::keyEvent(win, type, keyval, GdkModifierType(state));
  // Lets focus changes and handlers finish, so the caller can read the focus right after the key.
  test::drainLoop();
}

// A window as the program's: a title bar with a button of its own, a page
// with controls under the dialog.
struct Titled {
  // The order of the members matters. The navigator is declared last and so destroyed first,
  // together with the page in it, while pageButton, which that page contains but does not own, and
  // the window are still there.
  Gtk::Window win;
  Gtk::HeaderBar bar;
  Gtk::Button barButton{"Меню"};
  Gtk::Button pageButton{"На странице"};
  Navigator nav;
  Titled() {
    bar.pack_start(barButton);
    win.set_titlebar(bar);
    win.set_default_size(390, 680);
    win.add(nav);
    auto page = std::make_unique<Probe>("page");
    page->add(pageButton);
    nav.push(std::move(page));
    win.show_all();
    // Keys move the focus only in the window that has the keyboard.
    win.present();
    // The window manager grants the keyboard focus in its own time, after present has returned,
    // hence the longer limit of five seconds.
    waitFor([&] { return win.has_toplevel_focus(); }, std::chrono::seconds(5));
    // The focus begins on a control of the page. A dialog opened later therefore has to take it
    // away, and a test can see whether it did.
    pageButton.grab_focus();
    test::drainLoop();
  }
  // Null when no widget in the window has the focus, so a caller that uses the widget checks it
  // first.
  Gtk::Widget* focus() { return win.get_focus(); }
};

TEST(Modal, KeyboardStartsOnTheSafeActionAndStaysInside) {
  Titled s;
  ModalRun run;
  // The true in the second action marks it as the safe one. It sits between two others, so neither
  // "focus the first button" nor "focus the last button" could pass the check below.
  detach(ModalRun::run(&s.nav,
                       std::make_unique<Dialog>("Title", "Text",
                                                std::vector<Dialog::Action>{{"Quit", std::string("quit")},
                                                                            {"Stay", std::string("stay"), true},
                                                                            {"Later", std::string("later")}}),
                       &run));
  auto* d = dynamic_cast<Dialog*>(s.nav.topModal());
  ASSERT_NE(d, nullptr);
  waitFor([&] { return d->get_allocated_width() > 100; });
  // In the order of the actions: b[0] is Quit, b[1] is Stay and b[2] is Later.
  auto b = d->buttons();
  EXPECT_EQ(s.focus(), b[1]) << "the safe action has the focus";
  EXPECT_FALSE(d->get_can_focus()) << "the backdrop is no stop";

  // Tab goes round the dialog's three buttons, never to the title bar, the
  // backdrop or the page below; Shift+Tab goes back the same way.
  std::vector<Gtk::Widget*> forward;
  // Six steps are two full rounds of three buttons. They start from b[1] and end on b[1] again,
  // which shows that the wrap from the last button to the first works more than once.
  for (int i = 0; i < 6; ++i) {
    press(s.win, GDK_KEY_Tab);
    forward.push_back(s.focus());
  }
  EXPECT_THAT(forward, ElementsAre(b[2], b[0], b[1], b[2], b[0], b[1]));
  std::vector<Gtk::Widget*> backward;
  // Starts on b[1], where the two rounds forward ended. Four steps back pass b[0], wrap to b[2],
  // and end on b[0].
  for (int i = 0; i < 4; ++i) {
    // X11 reports Shift+Tab as the key ISO_Left_Tab with the Shift state, so an ordinary Tab key
    // with Shift would not be what a real keyboard sends.
    press(s.win, GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
    backward.push_back(s.focus());
  }
  EXPECT_THAT(backward, ElementsAre(b[0], b[2], b[1], b[0]));

  // Escape, pressed wherever the focus is inside, dismisses it; the page
  // takes input again.
  press(s.win, GDK_KEY_Escape);
  ASSERT_TRUE(waitFor([&] { return run.finished; }));
  // The focus was on Quit when Escape was pressed. The empty result shows that the key dismissed
  // the dialog and did not choose the focused action.
  EXPECT_EQ(run.result, std::nullopt);
  EXPECT_TRUE(s.nav.get_child()->is_sensitive());
}

TEST(Modal, SpaceOnTheFocusedActionChoosesIt) {
  Titled s;
  ModalRun run;
  detach(ModalRun::run(&s.nav,
                       std::make_unique<Dialog>("Title", "Text",
                                                std::vector<Dialog::Action>{{"Quit", std::string("quit")},
                                                                            {"Stay", std::string("stay"), true}}),
                       &run));
  auto* d = dynamic_cast<Dialog*>(s.nav.topModal());
  waitFor([&] { return d->get_allocated_width() > 100; });
  // The key goes to whichever widget has the focus, and nothing here has moved it since the dialog
  // opened. Getting "stay" and not "quit" therefore depends on the focus the dialog chose itself.
  press(s.win, GDK_KEY_space);
  ASSERT_TRUE(waitFor([&] { return run.finished; }));
  EXPECT_EQ(run.result, "stay");
}

TEST(Modal, SheetWithoutControlsStillTakesEscape) {
  Titled s;
  std::optional<int> got;
  bool finished = false;
  struct Run {
    // Does the same as ModalRun::run for a modal whose value is an int. The result is again
    // written before the flag.
    static Task<void> go(Navigator* nav, std::unique_ptr<Modal> m, std::optional<int>* got, bool* finished) {
      *got = co_await showModal<int>(*nav, std::move(m));
      *finished = true;
    }
  };
  auto sheet = std::make_unique<BottomSheet>("Сведения");
  // A plain label does not take the keyboard focus, so the body offers no stop of its own. The
  // sheet still has to bring the focus inside, or Escape would go to the page below.
  sheet->body().pack_start(*Gtk::make_managed<Gtk::Label>("Только текст"));
  detach(Run::go(&s.nav, std::move(sheet), &got, &finished));
  test::drainLoop();
  Gtk::Widget* f = s.focus();
  ASSERT_NE(f, nullptr);
  // is_ancestor asks whether the argument lies above f in the widget tree. A widget is not its own
  // ancestor, so the focus must be on something within the sheet and not on the sheet itself.
  EXPECT_TRUE(f->is_ancestor(*s.nav.topModal())) << "the focus is inside the sheet";
  press(s.win, GDK_KEY_Tab);
  // With no control to move on to, Tab must neither clear the focus nor let it out to the page
  // button or the title bar.
  EXPECT_TRUE(s.focus() && s.focus()->is_ancestor(*s.nav.topModal()));
  press(s.win, GDK_KEY_Escape);
  ASSERT_TRUE(waitFor([&] { return finished; }));
  EXPECT_EQ(got, std::nullopt);
}

TEST(Modal, SheetClosesWithAnyValue) {
  Shown s;
  s.nav.push(std::make_unique<Probe>("page"));
  std::optional<int> got;
  bool finished = false;
  struct Run {
    static Task<void> go(Navigator* nav, std::unique_ptr<Modal> m, std::optional<int>* got,
                         bool* finished) {
      *got = co_await showModal<int>(*nav, std::move(m));
      *finished = true;
    }
  };
  detach(Run::go(&s.nav, std::make_unique<BottomSheet>("Тариф"), &got, &finished));
  // Closes the sheet from code, with no user input. The 7 is an int, the type that showModal was
  // asked for in go.
  s.nav.topModal()->close(7);
  ASSERT_TRUE(waitFor([&] { return finished; }));
  EXPECT_EQ(got, 7);
}

TEST(AppFrame, TheWindowCarriesTheProgramsIcon) {
  // The environment has to name the source tree. Without the variable the test stops at the next
  // line.
  const char* source = g_getenv("KOVRA_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  setAssetRoot(std::string(source) + "/data");
  Gtk::Window win;
  // The frame takes a function that builds the home page, not a finished page. The third member is
  // the place for a navigator handle, which may be null as here; the brightness test passes one.
  AppFrame frame({"KOVRA VPN", [] { return std::make_unique<Probe>("home"); }, nullptr, nullptr});
  win.add(frame);
  win.show_all();
  ASSERT_TRUE(waitFor([&] { return win.get_mapped(); }));
  EXPECT_EQ(win.get_icon_name(), "kovra-vpn");
  auto theme = Gtk::IconTheme::get_default();
  for (int size : {16, 32, 48, 128}) {
    // FORCE_SIZE has GTK scale the picture to exactly the size asked for. Without it the theme may
    // return a smaller one, and comparing the width would say little.
    auto icon = theme->load_icon("kovra-vpn", size, Gtk::ICON_LOOKUP_FORCE_SIZE);
    ASSERT_TRUE(icon) << size;
    EXPECT_EQ(icon->get_width(), size);
    EXPECT_TRUE(icon->get_has_alpha()) << "rounded corners";
  }
  win.remove();
}

TEST(Messenger, PageMessagesQueue) {
  ManualClockScope clock;
  Gtk::Window win;
  // The page sits directly in a window, without a navigator, so its messenger has to work on its
  // own.
  Probe page("page");
  win.add(page);
  win.show_all();
  page.messenger().show("one");
  page.messenger().show("two");
  EXPECT_EQ(page.messenger().currentText(), "one");
  // The message on show is not counted as waiting: "one" is displayed and only "two" is in the
  // queue.
  EXPECT_EQ(page.messenger().waiting(), 1u);
  // Moving the clock by one display time ends "one". The wait that follows lets the queue bring up
  // "two" before the clock is moved again for that message.
  clock.clock.advance(Messenger::kDefaultDuration);
  ASSERT_TRUE(waitFor([&] { return page.messenger().currentText() == "two"; }));
  clock.clock.advance(Messenger::kDefaultDuration);
  ASSERT_TRUE(waitFor([&] { return !page.messenger().currentText(); }));
}

TEST(Messenger, ToastReplacesAndDoesNothingWithoutAFrame) {
  ManualClockScope clock;
  // The steps below rely on no messenger being attached. One left over from an earlier test would
  // receive the toast that is meant to go nowhere.
  ASSERT_EQ(messengerKey.current(), nullptr);
  toast("nobody hears this");  // no window yet: nothing happens, nothing fails

  Gtk::Window win;
  Gtk::Overlay overlay;
  Messenger m(Messenger::Mode::Replace);
  overlay.add_overlay(m);
  win.add(overlay);
  win.set_default_size(390, 680);
  win.show_all();
  // From here on toast() finds this messenger through the key, without being given it.
  messengerKey.attach(&m);
  toast("first");
  // Both toasts are sent with no turn of the loop between them. In Replace mode the second takes
  // over from the first, where a page's messenger would have queued it.
  toast("second");
  ASSERT_TRUE(waitFor([&] { return m.currentText() == "second"; }));
  EXPECT_EQ(m.waiting(), 0u);
  toast("third");
  ASSERT_TRUE(waitFor([&] { return m.currentText() == "third"; }));
  EXPECT_EQ(m.waiting(), 0u) << "replaced toasts never come back";
  // The key was given the address of a local object, so it has to let go before the messenger is
  // destroyed.
  messengerKey.detach(&m);
}

TEST(View, RunsTheEntryPointOnceAndReportsTheFirstFrame) {
  // The binding is shared by the whole process. Clearing it here and at the end keeps this test
  // independent of those around it.
  Binding::resetForTest();
  int runs = 0;
  struct Entry {
    static Task<void> run(int* runs) {
      ++*runs;
      // Hands the view its root widget. This is the same label that view.root() returns further
      // down.
      Binding::ensureInitialized().runApp(std::make_unique<Gtk::Label>("hello"));
      co_return;
    }
  };
  Project project([&runs] { return Entry::run(&runs); });
  project.setEntrypointArguments(nullptr);
  Gtk::Window win;
  View view(project);
  win.add(view);
  // Only the view is marked visible and the window stays hidden. The window is shown from the
  // first-frame handler, so the user would not see an empty one.
  view.show();
  bool firstFrame = false;
  view.signalFirstFrame().connect([&] {
    firstFrame = true;
    EXPECT_FALSE(win.get_visible()) << "the frame is ready before the window is shown";
    win.show();
  });
  EXPECT_EQ(runs, 0) << "not before the view is realised";
  // Realising a widget realises its parents too, so the hidden window gets its resources without
  // appearing on the display.
  gtk_widget_realize(GTK_WIDGET(view.gobj()));
  EXPECT_EQ(runs, 0) << "not from inside realize: plug-ins are registered after it";
  ASSERT_TRUE(waitFor([&] { return firstFrame; }));
  EXPECT_EQ(runs, 1);
  EXPECT_NE(dynamic_cast<Gtk::Label*>(view.root()), nullptr);
  // The first frame is signalled while the window is still hidden. Painting can only follow once
  // it is shown, so it is waited for separately.
  EXPECT_TRUE(waitFor([&] { return view.painted(); }));
  // Realises the view a second time. Since the start is deferred to the loop, the loop is drained
  // before counting, so that a second run would show up.
  gtk_widget_unrealize(GTK_WIDGET(view.gobj()));
  gtk_widget_realize(GTK_WIDGET(view.gobj()));
  test::drainLoop();
  EXPECT_EQ(runs, 1);
  Binding::resetForTest();
}

TEST(View, AFailedEntryPointIsReported) {
  struct Entry {
    static Task<void> run() {
      throw std::runtime_error("no session bus");
      // Never reached, but it makes run a coroutine. The exception is then kept in the Task and
      // arrives when that is awaited, where a plain function would throw out of the call itself.
      co_return;
    }
  };
  Gtk::Window win;
  View view(Project([] { return Entry::run(); }));
  win.add(view);
  std::string failure;
  view.signalEntryFailed().connect([&](const std::string& why) { failure = why; });
  gtk_widget_realize(GTK_WIDGET(view.gobj()));
  ASSERT_TRUE(waitFor([&] { return !failure.empty(); }));
  EXPECT_EQ(failure, "no session bus");
  // The entry point failed before it could call runApp, so there was nothing to make a frame from.
  EXPECT_FALSE(view.firstFrameDone());
}

struct CloseCounter : WindowListener {
  int closes = 0;
  void onWindowClose() override { ++closes; }
};

TEST(WindowControlPlugin, PreventsCloseAndControlsTheWindow) {
  Binding::resetForTest();
  WindowControl::resetForTest();
  Gtk::Window win;
  View view(Project([]() -> Task<void> { co_return; }));
  win.add(view);
  view.show();
  // Realised before the plug-in is registered, the same order the view test relies on when it
  // checks that the entry point does not run inside realize.
  gtk_widget_realize(GTK_WIDGET(view.gobj()));
  auto reg = view.plugins().registrarForPlugin(kWindowControlPlugin);
  registerWindowControlPlugin(*reg);
  // The registrar is needed only while registering. Every call below runs after it has been
  // released.
  reg.reset();
  win.show();

  runSync(WindowControl::ensureInitialized());
  CloseCounter listener;
  // The listener is passed by address and is a local, so it is taken off again before the test
  // ends.
  WindowControl::addListener(&listener);
  runSync(WindowControl::setPreventClose(true));
  EXPECT_TRUE(runSync(WindowControl::isPreventClose()));
  // GTK sends the close request from the loop and not from within this call, so the count is
  // waited for.
  win.close();  // what the title bar's close button does
  ASSERT_TRUE(waitFor([&] { return listener.closes == 1; }));
  EXPECT_TRUE(win.get_visible()) << "a prevented close leaves the window alone";

  runSync(WindowControl::setMinimumSize(380, 600));
  // Asks for a size far below the minimum. The window has to end up at no less than 380 by 600 all
  // the same.
  win.resize(100, 100);
  int w = 0, h = 0;
  // A resize takes effect some turns of the loop later, so the size is read again on each try. The
  // variables live outside the lambda so that a failure can print the last size seen.
  EXPECT_TRUE(waitFor([&] {
    win.get_size(w, h);
    return w >= 380 && h >= 600;
  })) << w << "x" << h;

  runSync(WindowControl::hide());
  EXPECT_FALSE(runSync(WindowControl::isVisible()));
  runSync(WindowControl::show());
  runSync(WindowControl::restore());
  runSync(WindowControl::focus());
  EXPECT_TRUE(runSync(WindowControl::isVisible()));
  WindowControl::removeListener(&listener);
  WindowControl::resetForTest();
  Binding::resetForTest();
}

TEST(WindowControlPlugin, WithoutThePlugInEveryCallSaysSo) {
  Binding::resetForTest();
  WindowControl::resetForTest();
  // After the two resets nothing is registered to answer the call. It has to fail with an error of
  // its own kind and not pass for a window that was shown.
  EXPECT_THROW(runSync(WindowControl::show()), MissingPluginError);
  EXPECT_THROW(runSync(launchUrl("https://example.org/")), MissingPluginError);
}

TEST(UrlOpenerPlugin, RefusesAnythingButWebLinks) {
  Gtk::Window win;
  View view(Project([]() -> Task<void> { co_return; }));
  win.add(view);
  auto reg = view.plugins().registrarForPlugin(kUrlOpenerPlugin);
  registerUrlOpenerPlugin(*reg);
  // The channel is called directly here, so the test sees the plug-in's own answer without the
  // client function launchUrl in between.
  Channel& ch = view.channels().channel(kUrlChannel);
  struct Case {
    const char* url;
    bool web;
  };
  for (auto c : {Case{"https://pay.example.org/p?id=1", true}, Case{"HTTP://example.org", true},
                 Case{"file:///etc/passwd", false}, Case{"smb://host/share", false},
                 Case{"javascript:alert(1)", false}, Case{"https://", false},
                 Case{"not a url", false}}) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(ch.invoke("canLaunch", {{"url", c.url}}).get<bool>(), c.web);
    if (!c.web) {
      // launch is tried only with the refused addresses. It must turn them down itself and not
      // count on the caller having asked canLaunch first.
      EXPECT_FALSE(ch.invoke("launch", {{"url", c.url}}).get<bool>());
    }
  }
}

TEST(ScreenInfoPlugin, DescribesTheDisplay) {
  Gtk::Window win;
  View view(Project([]() -> Task<void> { co_return; }));
  auto reg = view.plugins().registrarForPlugin(kScreenInfoPlugin);
  registerScreenInfoPlugin(*reg);
  auto d = view.channels().channel(kScreenChannel).invoke("getPrimaryDisplay");
  // These numbers hold only on a display of 1280 by 900, and the last check needs a single
  // monitor. The test depends on being run on such a display.
  EXPECT_EQ(d["size"]["width"], 1280);
  EXPECT_EQ(d["size"]["height"], 900);
  EXPECT_EQ(view.channels().channel(kScreenChannel).invoke("getAllDisplays")["displays"].size(), 1u);
}

// Writes the real desktop setting of the session the test runs in. g_settings_new ends the program
// if the schema is not installed.
void setScheme(const char* value) {
  GSettings* s = g_settings_new("org.gnome.desktop.interface");
  g_settings_set_string(s, "color-scheme", value);
  // Writes are queued by GSettings. Syncing waits until they are carried out, so the new value is
  // in place when the function returns.
  g_settings_sync();
  g_object_unref(s);
}

TEST(Brightness, FollowsTheDesktopLive) {
  // Set before the frame exists, so that dark has to be picked up at the start and not through a
  // change notice.
  setScheme("prefer-dark");
  Binding::resetForTest();
  Gtk::Window win;
  Handle<Navigator> nav;
  AppFrame frame(AppFrame::Config{"KOVRA VPN", [] { return std::make_unique<Probe>("home"); }, &nav,
                                  nullptr});
  // Checked right after construction, with no turn of the loop. Building the frame alone must set
  // both the binding and the theme.
  EXPECT_TRUE(Binding::instance()->platformDark());
  EXPECT_TRUE(Theme::i().dark()) << "dark from the first frame";
  // The first current() gives the navigator that the frame put in the handle, and the second gives
  // the page on top of it.
  EXPECT_EQ(nav.current()->current()->name(), "home");

  struct Observer : PlatformObserver {
    int changes = 0;
    void didChangePlatformBrightness() override { ++changes; }
  } observer;
  Binding::instance()->addObserver(&observer);
  setScheme("default");
  // The value before was "prefer-dark", so this is one real change. The exact count also has the
  // wait fail if one change were reported twice before it was looked at.
  ASSERT_TRUE(waitFor([&] { return observer.changes == 1; }));
  EXPECT_FALSE(Theme::i().dark());
  setScheme("prefer-dark");
  ASSERT_TRUE(waitFor([&] { return observer.changes == 2; }));
  EXPECT_TRUE(Theme::i().dark());
  Binding::instance()->removeObserver(&observer);
  // Puts the setting back to the value that is not dark, since it outlives this test.
  setScheme("default");
}

// An exception that leaves a handler of any widget does not end the program:
// the user is told, the log names the failure without quoting what the
// exception carried (it can be a token or a server's credentials), and the
// window goes on answering.
TEST(SignalGuard, AnExceptionLeavingAHandlerIsToldAndTheWindowCarriesOn) {
  // glibmm passes an exception that escapes a signal handler to the installed exception handlers
  // and ends the program if there are none. The guard must therefore be in place before the first
  // click.
  installSignalGuard();
  Gtk::Window win;
  Gtk::Overlay overlay;
  Messenger toasts(Messenger::Mode::Replace);
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
  Gtk::Button thrower("fails"), other("works");
  box.pack_start(thrower);
  box.pack_start(other);
  overlay.add(box);
  overlay.add_overlay(toasts);
  win.add(overlay);
  win.show_all();
  messengerKey.attach(&toasts);
  std::vector<std::string> logged;
  // The null domain matches messages logged without a domain. GLib wants the fatal and recursion
  // flags in the mask as well, or messages that carry them would miss the handler.
  const guint logId = g_log_set_handler(
      nullptr, GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
        // GLib takes a plain C function, so the lambda may not capture anything. The vector comes
        // in through the data pointer instead.
        static_cast<std::vector<std::string>*>(data)->push_back(message);
      },
      &logged);

  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string toast;
    std::string logMentions;  // "" : nothing to look for
  };
  // The errors are treated differently. For a general exception the log has only the type, so
  // "s3cr3t" must not turn up. A SettingsError has its whole message logged and shows its own
  // toast. A thrown int belongs to no exception class and is logged as an unknown type.
  const Case cases[] = {
      {"a library error", [] { throw std::runtime_error("session_token=s3cr3t"); }, kActionFailedText,
       "std::runtime_error"},
      {"the settings", [] { throw SettingsError("/opt/kovra/data/settings.json: bot_link: not an http(s) URL"); },
       kSettingsFailedText, "/opt/kovra/data/settings.json: bot_link: not an http(s) URL"},
      {"not an exception class", [] { throw 42; }, kActionFailedText, "unknown type"},
  };
  int worked = 0;
  other.signal_clicked().connect([&] { ++worked; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logged.clear();
    // Puts a different text on show first. Two of the cases expect the same toast, and this way
    // one from an earlier case cannot satisfy the wait.
    toast("before");
    // The failing handler is connected for this case only and removed after the click, so each
    // click raises exactly one exception.
    sigc::connection conn = thrower.signal_clicked().connect(c.fail);
    thrower.clicked();
    conn.disconnect();
    EXPECT_TRUE(waitFor([&] { return toasts.currentText() == c.toast; }));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(c.logMentions), std::string::npos) << logged[0];
    EXPECT_EQ(logged[0].find("s3cr3t"), std::string::npos) << logged[0];
    const int before = worked;
    other.clicked();
    // The click on the second button must still reach its handler, which shows that the failure
    // did not stop later signals.
    EXPECT_EQ(worked, before + 1);
  }

  // A wrapped handler stops the exception itself, and names the action.
  logged.clear();
  auto action = guarded("link Поддержка", [] { throw SettingsError("settings.json: support_link: bad"); });
  // The action is called directly and not through a signal, so the installed guard plays no part.
  // Only the wrapper can stop the exception.
  EXPECT_NO_THROW(action());
  ASSERT_EQ(logged.size(), 1u);
  // The line is the name given to guarded, a colon and the message of the SettingsError.
  EXPECT_EQ(logged[0], "link Поддержка: settings.json: support_link: bad");
  EXPECT_TRUE(waitFor([&] { return toasts.currentText() == kSettingsFailedText; }));

  // The handler writes into a local vector, so it has to go before that vector does.
  g_log_remove_handler(nullptr, logId);
  messengerKey.detach(&toasts);
  win.remove();
}

}  // namespace
}  // namespace kovra
