// "Вход по QR-коду": signs in without typing. The screen asks the service
// for a one-time code, shows it as a QR code and polls every 2 s until the
// user approves it on a phone that is signed in already; then it saves the
// session and opens the home screen. An expired code offers a new one.
#pragma once

#include <optional>
#include <string>

#include "async/async.h"
#include "ui/kit/kit.h"
#include "ui/screens/qr_code.h"
#include "ui/toolkit/page.h"

namespace kovra {

class QrLoginScreen : public Page {
 public:
  static constexpr Ms kTick{1000};
  static constexpr Ms kPollEvery{2000};
  static constexpr const char* kExpired = "Код устарел";

  QrLoginScreen();
  ~QrLoginScreen() override;

  // Asks for a new code (also "Новый код").
  void start();
  // One poll, unless one is on its way or there is no code yet.
  void check();

  // For tests.
  const std::string& code() const { return code_; }
  const std::string& qrText() const { return qr_; }
  int secondsLeft() const { return secondsLeft_; }
  const std::optional<std::string>& error() const { return error_; }
  bool polling() const { return polling_; }
  bool timersRunning() const { return countdown_.active() || poller_.active(); }
  Glib::ustring countdownText() const { return countdownLabel_.get_text(); }
  QrCard& card() { return card_; }
  PrimaryButton& newCodeButton() { return newCode_; }

 protected:
  void onShown() override;

 private:
  Task<void> requestCode(Cancel cancel, std::uint64_t generation);
  Task<void> poll(std::string code);
  void stopTimers();
  void sync();

  std::string code_;
  std::string qr_;
  int secondsLeft_ = 0;
  std::optional<std::string> error_;
  bool polling_ = false;
  bool started_ = false;
  std::uint64_t generation_ = 0;
  CancelSource request_;
  PeriodicTimer countdown_;
  PeriodicTimer poller_;

  PageScaffold scaffold_;
  Gtk::Box centre_{Gtk::ORIENTATION_VERTICAL, 14};
  RowSpinner spinner_{44, 3.5};
  Gtk::Box failed_{Gtk::ORIENTATION_VERTICAL, 14};
  Icon failedIcon_{"qr", 96, tint::faint};
  StyledLabel errorLabel_{"", 17, 500, tint::red};
  PrimaryButton newCode_;
  Gtk::Box shown_{Gtk::ORIENTATION_VERTICAL, 16};
  QrCard card_;
  StyledLabel countdownLabel_{"", 15, 400, tint::dim};
  SectionHeader howHeader_{"Как войти"};
  Group steps_{16};
  std::vector<std::unique_ptr<GroupRow>> stepRows_;
};

}  // namespace kovra
