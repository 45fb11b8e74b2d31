/*
 * Runs a sign-in with two tasks and two timers. start() drops the old symbol and spawns
 * requestCode, which stores the reply and starts a one-second countdown and a two-second poller;
 * check() then spawns poll until the service approves or ends the code. Approval saves the token
 * and replaces the navigator's pages with the home screen. The tasks and timers work through
 * shared members, and sync() redraws the page from them, so it has to be called after they change.
 */
#include "ui/screens/qr_login_screen.h"

#include "service/api.h"
#include "ui/screens/home_screen.h"
#include "ui/screens/pushed_page.h"
#include "ui/screens/qr_login_view.h"
#include "ui/toolkit/navigator.h"

namespace kovra {

namespace {

PageScaffold::Options options() {
  PageScaffold::Options o;
  o.title = "Вход по QR-коду";
  o.backLabel = "Вход";
  return o;
}

std::string status(const Json& reply) {
  auto it = reply.find("status");
  return reply.is_object() && it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

QrLoginScreen::QrLoginScreen() : Page("QrLoginScreen"), scaffold_(options()), newCode_("Новый код", [this] { start(); }) {
  wireBack(*this, scaffold_);

  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  spinner_.set_size_request(-1, QrCard::kCard);
  // sync() alone decides which of the spinner, the error and the code is seen; without this a
  // show_all() on a parent would reveal it at the wrong time.
  spinner_.set_no_show_all(true);

  failedIcon_.set_halign(Gtk::ALIGN_CENTER);
  errorLabel_.set_halign(Gtk::ALIGN_CENTER);
  errorLabel_.set_justify(Gtk::JUSTIFY_CENTER);
  errorLabel_.set_line_wrap(true);
  errorLabel_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  newCode_.set_size_request(220, PillButton::kHeight);
  newCode_.set_halign(Gtk::ALIGN_CENTER);
  failed_.pack_start(failedIcon_, false, false);
  failed_.pack_start(errorLabel_, false, false);
  failed_.pack_start(newCode_, false, false);
  failed_.set_margin_top(24);
  // The children are shown once here, before the box opts out of show_all(); later only the box
  // itself is toggled.
  failed_.show_all();
  failed_.set_no_show_all(true);

  card_.set_halign(Gtk::ALIGN_CENTER);
  countdownLabel_.set_halign(Gtk::ALIGN_CENTER);
  countdownLabel_.setTabularDigits(true);
  shown_.pack_start(card_, false, false);
  shown_.pack_start(countdownLabel_, false, false);
  shown_.set_margin_top(8);
  shown_.show_all();
  shown_.set_no_show_all(true);

  centre_.pack_start(spinner_, false, false);
  centre_.pack_start(failed_, false, false);
  centre_.pack_start(shown_, false, false);

  const char* steps[][2] = {{"Откройте KOVRA VPN на телефоне, где вы уже вошли", "Шаг 1"},
                            {"Профиль → «Войти на другом устройстве»", "Шаг 2"},
                            {"Наведите камеру на этот код", "Шаг 3"}};
  for (const auto& s : steps) {
    GroupRow::Options r;
    r.title = s[0];
    r.subtitle = s[1];
    r.chevron = false;
    auto row = std::make_unique<GroupRow>(r);
    steps_.addRow(*row);
    stepRows_.push_back(std::move(row));
  }
  howHeader_.set_halign(Gtk::ALIGN_START);
  howHeader_.set_margin_top(28);
  howHeader_.set_margin_bottom(8);
  howHeader_.set_margin_start(4);

  auto& c = scaffold_.content();
  c.pack_start(centre_, false, false);
  c.pack_start(howHeader_, false, false);
  c.pack_start(steps_, false, false);
  centre_.show();
  howHeader_.show();
  steps_.show_all();
  setContent(scaffold_);
  sync();
}

QrLoginScreen::~QrLoginScreen() {
  stopTimers();
  request_.cancel();
}

void QrLoginScreen::onShown() {
  // Being shown again must not throw away a code already on screen.
  if (started_) return;
  started_ = true;
  start();
}

void QrLoginScreen::stopTimers() {
  countdown_.stop();
  poller_.stop();
}

void QrLoginScreen::start() {
  stopTimers();
  qr_.clear();
  error_.reset();
  sync();
  // A newer request replaces one still on its way.
  request_.cancel();
  request_ = scope().child();
  // The number marks the newest request, so a late reply to an older one can be told apart and
  // dropped.
  scope().spawn(requestCode(request_.token(), ++generation_), "qr start");
}

Task<void> QrLoginScreen::requestCode(Cancel cancel, std::uint64_t generation) {
  auto alive = scope().alive();
  Json reply;
  std::exception_ptr failure;
  try {
    reply = co_await Api::qrStart(cancel);
  } catch (...) {
    failure = std::current_exception();
  }
  // alive comes first: the generation test reads a member, which is gone once the page is
  // destroyed.
  if (!alive || generation != generation_ || cancel.cancelled()) co_return;
  if (failure) {
    error_ = Api::humanError(failure);
    sync();
    co_return;
  }
  code_ = qrview::code(reply);
  secondsLeft_ = qrview::ttl(reply);
  qr_ = qrview::qrText(reply);
  sync();
  // Reaching zero only holds the display at 0:00; a code ends when a poll says so.
  countdown_.start(kTick, [this] {
    if (secondsLeft_ > 0) --secondsLeft_;
    sync();
  });
  poller_.start(kPollEvery, [this] { check(); });
}

void QrLoginScreen::check() {
  // One poll at a time: when an answer takes longer than two seconds, the next ticks are skipped
  // instead of piling up.
  if (polling_ || code_.empty()) return;
  polling_ = true;
  scope().spawn(poll(code_), "qr poll");
}

// The code is taken by value, since code_ can change while the task waits for the answer.
Task<void> QrLoginScreen::poll(std::string code) {
  auto alive = scope().alive();
  // Not the page's token: a poll already sent completes even when the page
  // is closed meanwhile, so an approval that arrives then is not lost.
  Cancel keep;
  std::optional<std::string> token;
  bool ended = false;
  try {
    auto reply = co_await Api::qrPoll(code, keep);
    if (status(reply) == "approved") {
      auto it = reply.find("session_token");
      if (it != reply.end() && it->is_string() && !it->get<std::string>().empty()) token = it->get<std::string>();
      else g_debug("qr poll: approved without a session token");
    }
  } catch (const ApiError& e) {
    // Other service errors leave the code in use, and the next tick tries again.
    ended = qrview::codeEnded(e.code);
    if (!ended) g_debug("qr poll failed: %s", e.code.c_str());
  } catch (const std::exception& e) {
    g_debug("qr poll failed: %s", e.what());
  }
  if (token) {
    // No second approval is processed once this one is in.
    if (alive) stopTimers();
    std::exception_ptr failure;
    try {
      // Saved even if the page has closed; polling_ stays set meanwhile, so check() sends nothing.
      co_await Api::saveToken(token, keep);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!alive) co_return;
    polling_ = false;
    if (failure) {
      error_ = Api::humanError(failure);
      sync();
      co_return;
    }
    if (Navigator* nav = navigator()) nav->replaceAll(std::make_unique<HomeScreen>());
    // This page is on its way out; nothing below touches it.
    co_return;
  }
  if (!alive) co_return;
  polling_ = false;
  // A code that was replaced meanwhile says nothing about the new one.
  if (ended && code == code_) {
    stopTimers();
    // An empty code_ makes check() do nothing until a new code arrives.
    code_.clear();
    error_ = kExpired;
    sync();
  }
}

// An error wins over a code, and with neither the spinner shows, so one of the three parts is
// visible at a time.
void QrLoginScreen::sync() {
  const bool failed = error_.has_value();
  const bool ready = !failed && !qr_.empty();
  spinner_.set_visible(!failed && !ready);
  failed_.set_visible(failed);
  shown_.set_visible(ready);
  errorLabel_.set_text(error_.value_or(""));
  card_.setText(qr_);
  countdownLabel_.set_text(qrview::countdown(secondsLeft_));
}

}  // namespace kovra
