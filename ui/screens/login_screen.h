// The sign-in screen: by phone (the service calls and hangs up; the last 4
// digits of the calling number are the code), by e-mail and password (with
// an e-mail sign-up), or through the service's Telegram bot. A successful
// sign-in saves the session token and replaces this screen by the home
// screen.
//
// The screen holds the header, the mode switch, the error text and the
// links; each way of signing in is a form of login_forms.h, and what they
// decide is in login_rules.h.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entrybuffer.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/scrolledwindow.h>

#include "ui/kit/kit.h"
#include "ui/screens/login_forms.h"
#include "ui/screens/login_rules.h"
#include "ui/toolkit/page.h"

namespace kovra {

class LoginScreen : public Page {
 public:
  using Mode = login::Mode;
  using PhoneStep = login::PhoneStep;

  LoginScreen();
  ~LoginScreen() override;

  // For tests and the accessibility tree.
  Mode mode() const { return mode_; }
  PhoneStep phoneStep() const { return phone_.step(); }
  login::Form form() const;
  bool busy() const { return runner_.busy(); }
  const std::optional<std::string>& errorText() const { return runner_.error(); }
  PhoneForm& phoneForm() { return phone_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void build();
  void sync();
  void setMode(Mode m);
  // Makes the form of the current mode if it is not made yet, in its place
  // under the phone form.
  void ensureForm();
  void place(LoginForm& form);
  Gtk::Button& link(const Glib::ustring& label, std::function<void()> action);

  Mode mode_ = Mode::Phone;
  bool updateCheckStarted_ = false;
  bool revealError_ = false;  // a new error text waits to be scrolled into view

  // One holder for every invite field, so a code typed in one form shows in
  // the others.
  Glib::RefPtr<Gtk::EntryBuffer> invite_ = Gtk::EntryBuffer::create();
  LoginRunner runner_;

  std::vector<std::unique_ptr<Gtk::Widget>> keep_;
  Gtk::ScrolledWindow scroll_;
  MaxWidth width_{460};
  Gtk::Box main_{Gtk::ORIENTATION_VERTICAL, 14};
  StyledLabel subtitle_;
  std::unique_ptr<Segmented> segmented_;
  StyledLabel errorLabel_;

  // The phone form is the one a new screen shows; the others are made when
  // first chosen.
  PhoneForm phone_;
  std::unique_ptr<EmailForm> email_;
  std::unique_ptr<TelegramForm> telegram_;

  Gtk::Box* orRow_ = nullptr;
  SecondaryButton* telegramButton_ = nullptr;
  Gtk::Button* inviteLink_ = nullptr;
  Gtk::FlowBox* links_ = nullptr;
};

}  // namespace kovra
