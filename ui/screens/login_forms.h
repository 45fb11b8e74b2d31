// The sign-in screen's forms, one per way of signing in (phone, e-mail,
// Telegram), and the runner they share: the busy flag, the error text and the
// common end of a sign-in. What they decide lives in login_rules.h; the
// screen around them (login_screen.h) holds the header, the mode switch and
// the links.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entrybuffer.h>
#include <nlohmann/json.hpp>

#include "async/task.h"
#include "ui/kit/kit.h"
#include "ui/screens/login_rules.h"
#include "ui/toolkit/page.h"

namespace kovra {

// Runs the screen's service calls one at a time. Every button that calls the
// service goes through start(); the forms and the screen redraw on changed.
class LoginRunner {
 public:
  // `changed` is called after every change of busy or error; `signedIn`
  // when a sign-in has saved its token and the screen is still shown.
  LoginRunner(Page& page, std::function<void()> changed, std::function<void()> signedIn);

  bool busy() const { return busy_; }
  const std::optional<std::string>& error() const { return error_; }
  void clearError();
  void changed() { changed_(); }

  Scope& scope() { return page_.scope(); }

  // Starts `action` under run(), unless a call runs already: the pressed
  // button of a running call shows its spinner and does nothing.
  void start(Task<void> action, const char* what);
  // run(action): sets busy and clears the error text, awaits the action, turns
  // its failure into the error text, and clears busy while the screen is
  // still shown.
  Task<void> run(Task<void> action);
  // done(reply): the common end of every sign-in: save the reply's token,
  // then, if the screen is still shown, leave it for the home screen.
  Task<void> done(nlohmann::ordered_json reply);

  // Opens a link in the desktop's browser.
  void openLink(std::string url) { page_.openLink(std::move(url)); }

 private:
  Page& page_;
  std::function<void()> changed_;
  std::function<void()> signedIn_;
  bool busy_ = false;
  std::optional<std::string> error_;
};

// What the forms share: widgets they own, and buttons that follow the busy
// flag (primary buttons show the spinner, the form's text buttons are
// disabled).
class LoginForm : public Gtk::Box {
 public:
  explicit LoginForm(LoginRunner& runner);
  ~LoginForm() override;

  // Copies the form's state and the runner's busy flag into its controls.
  virtual void sync();

 protected:
  template <class T, class... A>
  T& own(A&&... args) {
    auto w = std::make_unique<T>(std::forward<A>(args)...);
    T& ref = *w;
    keep_.push_back(std::move(w));
    return ref;
  }
  Gtk::Box& column(int spacing = 12);
  OrvikField& field(OrvikField::Options o);
  // The shared invite code field (label, gift icon, 8 characters, capitals).
  OrvikField& inviteField(Glib::RefPtr<Gtk::EntryBuffer> holder);
  // Name, e-mail, password and its repetition, as both registration forms
  // ask for them, packed into `into`.
  struct AccountFields {
    OrvikField* name;
    OrvikField* email;
    OrvikField* password;
    OrvikField* repeat;
  };
  AccountFields accountFields(Gtk::Box& into, const char* emailLabel, const char* passwordLabel);
  // A primary button that shows the spinner while the runner is busy.
  PrimaryButton& primary(const Glib::ustring& label, std::function<void()> action);
  // A link-like text button; `locked` ones are disabled while busy.
  Gtk::Button& textButton(const Glib::ustring& label, std::function<void()> action, bool locked = true);
  Footnote& note(const Glib::ustring& text);
  // Enter in any of `fields` does what the step's primary button does.
  static void submits(std::initializer_list<OrvikField*> fields, const std::function<void()>& action);

  LoginRunner& runner_;

 private:
  std::vector<std::unique_ptr<Gtk::Widget>> keep_;
  std::vector<PrimaryButton*> busyButtons_;
  std::vector<Gtk::Button*> locked_;
};

// A link-like text button of the sign-in screen, centred; a label of its own
// rather than the button's, so that a long one can wrap.
std::unique_ptr<Gtk::Button> makeTextButton(const Glib::ustring& label, std::function<void()> action,
                                            bool wraps = true);

// Wrapped text centred in the column, as the screen's messages are.
StyledLabel& centred(StyledLabel& label);

// By phone: the number, then the code of the call, then (for a new number)
// a name and password.
class PhoneForm : public LoginForm {
 public:
  PhoneForm(LoginRunner& runner, Glib::RefPtr<Gtk::EntryBuffer> invite);

  login::PhoneStep step() const { return step_; }
  bool inviteShown() const { return showInvite_; }
  void toggleInvite();
  // verify(): sends the call code once it has 4 digits (and nothing runs).
  void verify();
  void sync() override;

  OrvikField& phoneField() { return *phoneField_; }
  OrvikField& codeField() { return *codeField_; }

 private:
  Task<void> askCall();
  Task<void> sendCode();
  Task<void> completePhone();

  login::PhoneStep step_ = login::PhoneStep::Number;
  std::string phone_;
  std::string phoneToken_;
  bool showInvite_ = false;

  Gtk::Box* numberStep_ = nullptr;
  OrvikField* phoneField_ = nullptr;
  OrvikField* inviteNumber_ = nullptr;
  Gtk::Box* codeStep_ = nullptr;
  StyledLabel* codeText_ = nullptr;
  OrvikField* codeField_ = nullptr;
  Gtk::Box* profileStep_ = nullptr;
  StyledLabel* profileText_ = nullptr;
  AccountFields profile_{};
  Glib::RefPtr<Gtk::EntryBuffer> invite_;
};

// By e-mail and password, with a sign-up that ends in a confirmation letter.
class EmailForm : public LoginForm {
 public:
  EmailForm(LoginRunner& runner, Glib::RefPtr<Gtk::EntryBuffer> invite);

  bool signup() const { return signup_; }
  bool letterSent() const { return sentTo_.has_value(); }
  void sync() override;

 private:
  Task<void> loginEmail();
  Task<void> signupEmail();
  Task<void> loginAfterLetter();

  bool signup_ = false;
  std::optional<std::string> sentTo_;

  Gtk::Box* loginForm_ = nullptr;
  OrvikField* login_ = nullptr;
  OrvikField* loginPassword_ = nullptr;
  Gtk::Box* signupForm_ = nullptr;
  AccountFields signupFields_{};
  Gtk::Box* sentBox_ = nullptr;
  StyledLabel* sentText_ = nullptr;
  Glib::RefPtr<Gtk::EntryBuffer> invite_;
};

// Through the service's Telegram bot and the code it hands out.
class TelegramForm : public LoginForm {
 public:
  TelegramForm(LoginRunner& runner, std::function<void()> toPhone);

 private:
  Task<void> loginTelegram();

  OrvikField* code_ = nullptr;
};

}  // namespace kovra
