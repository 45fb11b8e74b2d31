// The sign-in screen used with a keyboard: the phone number typed key by key,
// edited in the middle and pasted, on a real (virtual) display.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <vector>
#include <string>

#include "gtk_widgets.h"
#include "state/store.h"
#include "test_support.h"
#include "ui/kit/orvik_field.h"
#include "ui/kit/theme.h"
#include "ui/screens/login_screen.h"

namespace kovra {
namespace {

using test::button;
using test::childrenOf;
using test::drainLoop;
using test::findShown;
using test::waitFor;

class LoginKeyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    Store::resetForTest();
    Theme::i().install();
    Theme::i().setDark(false);
    screen_ = std::make_unique<LoginScreen>();
    win_.set_default_size(390, 680);
    win_.add(*screen_);
    screen_->show();
    win_.show();
    win_.present();
    ASSERT_TRUE(waitFor([&] { return win_.get_mapped(); }));
    entry().grab_focus();
    for (int i = 0; i < 3; ++i) drainLoop();
  }
  void TearDown() override {
    win_.hide();
    win_.remove();
    screen_.reset();
    for (int i = 0; i < 3; ++i) drainLoop();
    Store::resetForTest();
  }

  Gtk::Entry& entry() { return *screen_->phoneForm().phoneField().entry(); }

  // Key presses and releases as the X server delivers them to the focused
  // window, one after another with no turn of the main loop in between — a
  // fast typist's keys are queued just like that.
  void keys(std::initializer_list<guint> keyvals) {
    for (guint keyval : keyvals)
      for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) test::keyEvent(win_, type, keyval);
  }
  void type(const std::string& text) {
    for (gunichar c : Glib::ustring(text)) keys({gdk_unicode_to_keyval(c)});
  }
  void repeat(guint keyval, int times) {
    for (int i = 0; i < times; ++i) keys({keyval});
  }

  Gtk::Window win_;
  std::unique_ptr<LoginScreen> screen_;
};

TEST_F(LoginKeyboard, TypedNumbersShowFormattedWithTheCaretAtTheEnd) {
  struct Case {
    const char* typed;
    const char* shown;
  } cases[] = {
      {"9990001122", "+7 999 000-11-22"},
      {"89990001122", "+7 999 000-11-22"},
      {"+79990001122", "+7 999 000-11-22"},
      {"98", "+7 98"},
      {"8800", "+7 800"},
      {"+", "+"},
      {"+7", "+7 "},
      {"999000112233", "+7 999 000-11-22"},  // digits past the tenth are ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    entry().set_text("");
    type(c.typed);
    drainLoop();
    EXPECT_EQ(entry().get_text().raw(), c.shown);
    EXPECT_EQ(entry().get_position(), int(Glib::ustring(c.shown).size()));
  }
}

TEST_F(LoginKeyboard, EditingInTheMiddleKeepsTheCaretAfterTheSameDigit) {
  type("9990001122");
  // The caret just after "000-": Backspace steps over the dash, the next one
  // takes the 0 before it, and the digits after close up.
  repeat(GDK_KEY_Left, 5);
  ASSERT_EQ(entry().get_position(), 11);
  keys({GDK_KEY_BackSpace});
  EXPECT_EQ(entry().get_text().raw(), "+7 999 000-11-22");
  EXPECT_EQ(entry().get_position(), 10);
  keys({GDK_KEY_BackSpace});
  EXPECT_EQ(entry().get_text().raw(), "+7 999 001-12-2");
  EXPECT_EQ(entry().get_position(), 9);
  type("5");
  EXPECT_EQ(entry().get_text().raw(), "+7 999 005-11-22");
  EXPECT_EQ(entry().get_position(), 10);
  // Delete after "+7 " takes the first digit.
  keys({GDK_KEY_Home});
  repeat(GDK_KEY_Right, 3);
  keys({GDK_KEY_Delete});
  EXPECT_EQ(entry().get_text().raw(), "+7 990 051-12-2");
  EXPECT_EQ(entry().get_position(), 3);
  // Typing over a selection replaces it.
  keys({GDK_KEY_End});
  entry().select_region(3, 6);  // "990"
  type("4");
  EXPECT_EQ(entry().get_text().raw(), "+7 405 112-2");
  EXPECT_EQ(entry().get_position(), 4);
  // Backspace to the end empties the field rather than leaving "+7 ".
  keys({GDK_KEY_End});
  repeat(GDK_KEY_BackSpace, 12);
  EXPECT_EQ(entry().get_text().raw(), "");
}

TEST_F(LoginKeyboard, PastedNumbersAreFormatted) {
  struct Case {
    const char* before;
    const char* pasted;
    const char* shown;
  } cases[] = {
      {"", "8 (999) 000-11-22", "+7 999 000-11-22"},
      {"", "+7 999 0001122", "+7 999 000-11-22"},
      {"+7 ", "89990001122", "+7 999 000-11-22"},
      {"+7 ", "9990001122", "+7 999 000-11-22"},
  };
  auto clipboard = Gtk::Clipboard::get();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pasted);
    entry().set_text("");
    type(c.before);
    clipboard->set_text(c.pasted);
    entry().paste_clipboard();
    EXPECT_TRUE(waitFor([&] { return entry().get_text() == c.shown; })) << entry().get_text();
    EXPECT_EQ(entry().get_position(), int(Glib::ustring(c.shown).size()));
  }
}

template <class T>
void allShown(Gtk::Widget& w, std::vector<T*>& out) {
  if (!w.get_visible() || !w.get_child_visible()) return;
  if (auto* t = dynamic_cast<T*>(&w)) out.push_back(t);
  for (auto* c : childrenOf(w)) allShown<T>(*c, out);
}

bool labelShown(Gtk::Widget& root, const Glib::ustring& text) {
  return findShown<Gtk::Label>(root, [&](Gtk::Label& l) { return l.get_text() == text; }) != nullptr;
}

// Enter in a field does what the form's button does, as in any desktop form.
TEST_F(LoginKeyboard, EnterInAFieldDoesWhatTheFormsButtonDoes) {
  // The number: Enter asks for the call, and a wrong number is refused.
  type("98");
  keys({GDK_KEY_Return});
  EXPECT_TRUE(waitFor([&] { return labelShown(*screen_, "Введите российский мобильный номер"); }));

  // The e-mail sign-in: Enter after the address goes on to the password.
  button(*screen_, "Почта")->clicked();
  for (int i = 0; i < 3; ++i) drainLoop();
  std::vector<OrvikField*> fields;
  allShown(*screen_, fields);
  ASSERT_EQ(fields.size(), 2u);
  fields[0]->entry()->grab_focus();
  type("me@example.com");
  keys({GDK_KEY_Return});
  drainLoop();
  EXPECT_TRUE(fields[1]->entry()->has_focus());

  // The sign-up: Enter in its last field checks the form.
  button(*screen_, "Нет аккаунта? Регистрация по почте")->clicked();
  for (int i = 0; i < 3; ++i) drainLoop();
  fields.clear();
  allShown(*screen_, fields);
  ASSERT_GE(fields.size(), 4u);
  fields[3]->entry()->grab_focus();
  keys({GDK_KEY_Return});
  EXPECT_TRUE(waitFor([&] { return labelShown(*screen_, "Введите имя"); }));
}

// The sign-up form is longer than the window: the person scrolls down to
// "Зарегистрироваться", and the refusal that appears above the form must
// come into view.
TEST_F(LoginKeyboard, ASignUpErrorIsScrolledIntoView) {
  win_.resize(380, 600);
  button(*screen_, "Почта")->clicked();
  button(*screen_, "Нет аккаунта? Регистрация по почте")->clicked();
  for (int i = 0; i < 5; ++i) drainLoop();
  auto* scroller = findShown<Gtk::ScrolledWindow>(*screen_, [](Gtk::ScrolledWindow&) { return true; });
  ASSERT_NE(scroller, nullptr);
  auto adj = scroller->get_vadjustment();
  ASSERT_GT(adj->get_upper(), adj->get_page_size()) << "the form is longer than the window";
  adj->set_value(adj->get_upper() - adj->get_page_size());
  for (int i = 0; i < 3; ++i) drainLoop();

  button(*screen_, "Зарегистрироваться")->clicked();
  auto* error = findShown<Gtk::Label>(*screen_, [](Gtk::Label& l) { return l.get_text() == "Введите имя"; });
  ASSERT_TRUE(waitFor([&] {
    error = findShown<Gtk::Label>(*screen_, [](Gtk::Label& l) { return l.get_text() == "Введите имя"; });
    return error && error->get_allocated_height() > 1;
  }));
  for (int i = 0; i < 3; ++i) drainLoop();
  int x = 0, y = 0;
  ASSERT_TRUE(error->translate_coordinates(*scroller, 0, 0, x, y));
  EXPECT_GE(y, 0) << "the error is above the visible part";
  EXPECT_LE(y + error->get_allocated_height(), scroller->get_allocated_height()) << "the error is below it";
}

}  // namespace
}  // namespace kovra

int main(int argc, char** argv) {
  // A home of its own before GLib reads where the configuration lives.
  static kovra::test::TempHome home;
  Gtk::Main kit(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
