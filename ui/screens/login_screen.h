// The sign-in screen: by phone (the service calls and hangs up; the last 4
// digits of the calling number are the code), by e-mail and password (with
// an e-mail sign-up), or through the service's Telegram bot. A successful
// sign-in saves the session token and replaces this screen by the home
// screen.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entrybuffer.h>
#include <gtkmm/scrolledwindow.h>
#include <nlohmann/json.hpp>

#include "async/task.h"
#include "ui/kit/kit.h"
#include "ui/toolkit/page.h"

namespace kovra {

// The input filter of the phone number field: whatever is typed or pasted
// shows as "+7 900 000-00-00" (or nothing).
class RuPhoneFormatter {
 public:
  struct Value {
    std::string text;
    int caret = 0;  // in characters
    bool operator==(const Value&) const = default;
  };
  static Value formatEditUpdate(const std::string& oldText, const std::string& newText);
  // As an OrvikField filter (the field puts the caret at the end itself).
  static OrvikField::Filter filter();
};

class LoginScreen : public Page {
 public:
  enum class Mode { Phone, Telegram, Email };
  enum class PhoneStep { Number, Code, Profile };

  LoginScreen();
  ~LoginScreen() override;

  // The number as the service expects it: digits only, a leading 8 or 7 of
  // 11 digits made 7, 10 digits prefixed with 7.
  static std::string normPhone(const std::string& text);
  // Whether a normalised number is a Russian mobile number (11 digits, "79…").
  static bool mobile(const std::string& normalised);
  // The sign-up address test: one "@", no blanks, a dot after the "@".
  static bool plausibleEmail(const std::string& email);

  // Runs one service action under the busy flag; its failure becomes the
  // error text.
  Task<void> run(Task<void> action);
  // The common end of every sign-in: save the token, show the home screen.
  Task<void> done(nlohmann::ordered_json reply);
  // Sends the call code once it has 4 digits.
  void verify();

  // For tests and the accessibility tree.
  Mode mode() const { return mode_; }
  PhoneStep phoneStep() const { return step_; }
  bool busy() const { return busy_; }
  const std::optional<std::string>& errorText() const { return error_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void build();
  void sync();
  void setMode(Mode m);
  void spawnRun(Task<void> action, const char* what);

  Task<void> askCall();
  Task<void> sendCode();
  Task<void> completePhone();
  Task<void> loginEmail();
  Task<void> signupEmail();
  Task<void> loginAfterLetter();
  Task<void> loginTelegram();

  Gtk::Button& textButton(const Glib::ustring& label, std::function<void()> action, bool wraps = true);
  OrvikField& field(OrvikField::Options o);
  // Name, e-mail, password and its repetition, as both registration forms
  // ask for them.
  void accountFields(Gtk::Box& into, const char* emailLabel, const char* passwordLabel,
                     OrvikField*& name, OrvikField*& email, OrvikField*& password, OrvikField*& repeat);
  Gtk::Box& column(int spacing = 12);
  void openLink(std::string url);
  static Task<void> open(std::string url);

  Mode mode_ = Mode::Phone;
  PhoneStep step_ = PhoneStep::Number;
  bool busy_ = false;
  std::optional<std::string> error_;
  std::string phone_;
  std::string phoneToken_;
  bool signup_ = false;
  std::optional<std::string> sentTo_;
  bool showInvite_ = false;
  bool updateCheckStarted_ = false;

  Glib::RefPtr<Gtk::EntryBuffer> invite_ = Gtk::EntryBuffer::create();

  std::vector<std::unique_ptr<Gtk::Widget>> keep_;
  Gtk::ScrolledWindow scroll_;
  MaxWidth width_{460};
  Gtk::Box main_{Gtk::ORIENTATION_VERTICAL, 14};
  StyledLabel subtitle_;
  std::unique_ptr<Segmented> segmented_;
  StyledLabel errorLabel_;

  // Phone mode.
  Gtk::Box* numberStep_ = nullptr;
  OrvikField* phoneField_ = nullptr;
  OrvikField* inviteNumber_ = nullptr;
  PrimaryButton* callButton_ = nullptr;
  Gtk::Box* codeStep_ = nullptr;
  StyledLabel* codeText_ = nullptr;
  OrvikField* codeField_ = nullptr;
  PrimaryButton* verifyButton_ = nullptr;
  Gtk::Button* changeNumber_ = nullptr;
  Gtk::Box* profileStep_ = nullptr;
  StyledLabel* profileText_ = nullptr;
  OrvikField* profileName_ = nullptr;
  OrvikField* profileEmail_ = nullptr;
  OrvikField* profilePassword_ = nullptr;
  OrvikField* profileRepeat_ = nullptr;
  PrimaryButton* profileButton_ = nullptr;

  // E-mail mode.
  Gtk::Box* loginForm_ = nullptr;
  OrvikField* login_ = nullptr;
  OrvikField* loginPassword_ = nullptr;
  PrimaryButton* loginButton_ = nullptr;
  Gtk::Button* toSignup_ = nullptr;
  Gtk::Box* signupForm_ = nullptr;
  OrvikField* signupName_ = nullptr;
  OrvikField* signupEmail_ = nullptr;
  OrvikField* signupPassword_ = nullptr;
  OrvikField* signupRepeat_ = nullptr;
  PrimaryButton* signupButton_ = nullptr;
  Gtk::Button* toLogin_ = nullptr;
  Gtk::Box* sentBox_ = nullptr;
  StyledLabel* sentText_ = nullptr;
  PrimaryButton* confirmedButton_ = nullptr;
  Gtk::Button* editSignup_ = nullptr;

  // Telegram mode.
  Gtk::Box* telegram_ = nullptr;
  OrvikField* tgCode_ = nullptr;
  PrimaryButton* tgButton_ = nullptr;

  Gtk::Box* orRow_ = nullptr;
  SecondaryButton* telegramButton_ = nullptr;
  Gtk::Button* inviteLink_ = nullptr;
};

}  // namespace kovra
