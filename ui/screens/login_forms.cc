/*
 * Builds the phone, e-mail and Telegram forms and runs their calls through a shared LoginRunner.
 * Buttons and Enter handlers hand a coroutine to start(), and run() wraps it with the busy flag
 * and turns whatever it throws into the error text. Each coroutine reads its inputs, awaits one
 * Api call, and then either moves its form to another step or passes the reply to done(), which
 * saves the session token. State changes become visible through changed(), after which sync()
 * copies them into the widgets. A coroutine takes its alive flag before the first await and tests
 * it afterwards, because the page may have gone meanwhile.
 */
#include "ui/screens/login_forms.h"

#include "platform/settings.h"
#include "service/api.h"
#include "ui/screens/text.h"
#include "ui/toolkit/guard.h"
#include "ui/toolkit/window_control.h"

namespace kovra {

namespace {

constexpr std::uint32_t kTelegramBlue = 0xFF2AABEE;

// A refusal found before anything is sent reads like the service's own.
[[noreturn]] void refuse(const std::string& code) { throw ApiError(code, 400); }

// Adapts the formatter, which works on std::string, to the field's Glib::ustring edits. Carets
// count characters on both sides, not bytes.
OrvikField::Filter phoneFilter() {
  return [](const Glib::ustring& previous, const OrvikField::Edit& next) {
    auto v = RuPhoneFormatter::formatEditUpdate(previous.raw(), next.text.raw(), next.caret);
    return OrvikField::Edit{Glib::ustring(v.text), v.caret};
  };
}

}  // namespace

// ---------------------------------------------------------------- runner

LoginRunner::LoginRunner(Page& page, std::function<void()> changed, std::function<void()> signedIn)
    : page_(page), changed_(std::move(changed)), signedIn_(std::move(signedIn)) {}

// Only drops the text, without a redraw; the forms call changed() right after it.
void LoginRunner::clearError() { error_.reset(); }

// A second press during a call is dropped, not queued, so two calls never compete for the busy
// flag and the error text.
void LoginRunner::start(Task<void> action, const char* what) {
  if (busy_) return;
  scope().spawn(run(std::move(action)), what);
}

// Everything the action throws ends here, whether a refusal made before sending, a failed call or
// a malformed reply, so the actions need no error handling of their own.
Task<void> LoginRunner::run(Task<void> action) {
  auto alive = scope().alive();
  busy_ = true;
  // The old error goes before the first redraw, so it is not shown beside the spinner of the new
  // attempt.
  error_.reset();
  changed_();
  std::exception_ptr failure;
  try {
    co_await std::move(action);
  } catch (...) {
    failure = std::current_exception();
  }
  // This test comes before any member is touched. After a successful sign-in the action returns
  // here when signedIn_ may already have removed the page and this runner with it.
  if (!alive) co_return;
  // The error is set before busy is cleared, so a single redraw shows the text and releases the
  // buttons together.
  if (failure) error_ = login::errorText(failure);
  busy_ = false;
  changed_();
}

// Takes the reply by value, so it stays valid across the await whatever the caller does with its
// own copy.
Task<void> LoginRunner::done(nlohmann::ordered_json reply) {
  auto alive = scope().alive();
  Cancel cancel = scope().token();
  std::optional<std::string> token;
  // The type test guards get(), which would throw a JSON type error on a number or null. Such a
  // value leaves the token unset and is treated like a missing one.
  if (auto it = reply.find("session_token"); it != reply.end() && it->is_string()) token = it->get<std::string>();
  // A missing, non-string or empty token throws before anything is saved, and run() shows the
  // failure as an ordinary error.
  if (!token || token->empty()) throw ApiError("bad_response", 200);
  co_await Api::saveToken(token, cancel);
  if (!alive) co_return;
  // The screen may be gone after this; nothing below touches it.
  signedIn_();
}

// ---------------------------------------------------------------- shared parts

std::unique_ptr<Gtk::Button> makeTextButton(const Glib::ustring& label, std::function<void()> action,
                                            bool wraps) {
  auto b = std::make_unique<Gtk::Button>();
  // The label is managed, so the button owns it once it is added; the button itself belongs to the
  // caller.
  auto& text = *Gtk::make_managed<Gtk::Label>(label);
  if (wraps) {
    // The longer links must be able to take two lines in the narrowest
    // window.
    text.set_line_wrap(true);
    text.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    text.set_justify(Gtk::JUSTIFY_CENTER);
  }
  b->add(text);
  text.show();
  b->get_style_context()->add_class("kovra-text-button");
  b->set_relief(Gtk::RELIEF_NONE);
  // A click leaves the keyboard focus where it was, for example in the field being filled in.
  b->set_focus_on_click(false);
  b->set_halign(Gtk::ALIGN_CENTER);
  b->signal_clicked().connect(std::move(action));
  return b;
}

LoginForm::LoginForm(LoginRunner& runner) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), runner_(runner) {}

LoginForm::~LoginForm() = default;

// The part common to the forms, which overrides call first. It reaches only buttons registered by
// primary() and textButton(); a button made another way does not follow the busy flag.
void LoginForm::sync() {
  for (auto* b : busyButtons_) b->setBusy(runner_.busy());
  for (auto* b : locked_) b->set_sensitive(!runner_.busy());
}

// Like the other helpers that make widgets, it hands the widget to keep_ and returns a reference.
// The caller still has to pack it, and the reference is good for as long as the form lives.
Gtk::Box& LoginForm::column(int spacing) { return own<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, spacing); }

OrvikField& LoginForm::field(OrvikField::Options o) { return own<OrvikField>(std::move(o)); }

// Fields built on the same buffer show the same text. The phone form uses this to carry a code
// typed at the number step over to the profile step, with no copying between the two.
OrvikField& LoginForm::inviteField(Glib::RefPtr<Gtk::EntryBuffer> holder) {
  OrvikField::Options o;
  o.buffer = std::move(holder);
  o.label = "Код приглашения (если есть)";
  o.icon = "gift";
  o.maxLength = 8;
  o.counterText = Glib::ustring();
  o.capitalization = OrvikField::Capitalization::Characters;
  return field(std::move(o));
}

// The returned pointers are not owning; the fields live in keep_ with the form. The labels are
// parameters because the e-mail is optional in one form and required in the other.
LoginForm::AccountFields LoginForm::accountFields(Gtk::Box& into, const char* emailLabel, const char* passwordLabel) {
  AccountFields f;
  OrvikField::Options n;
  n.label = "Имя";
  n.capitalization = OrvikField::Capitalization::Words;
  f.name = &field(std::move(n));
  OrvikField::Options e;
  e.label = emailLabel;
  e.keyboard = OrvikField::Keyboard::Email;
  f.email = &field(std::move(e));
  OrvikField::Options p;
  p.label = passwordLabel;
  p.obscured = true;
  f.password = &field(std::move(p));
  OrvikField::Options r;
  r.label = "Повторите пароль";
  r.obscured = true;
  f.repeat = &field(std::move(r));
  // Packing order is also the order in which Tab visits the fields.
  for (auto* w : {f.name, f.email, f.password, f.repeat}) into.pack_start(*w, false, false);
  return f;
}

PrimaryButton& LoginForm::primary(const Glib::ustring& label, std::function<void()> action) {
  auto& b = own<PrimaryButton>(label, std::move(action));
  busyButtons_.push_back(&b);
  return b;
}

// Unlocked buttons are left out of locked_, so sync() never disables them.
Gtk::Button& LoginForm::textButton(const Glib::ustring& label, std::function<void()> action, bool locked) {
  auto b = makeTextButton(label, std::move(action));
  // The reference is taken before the move: the pointer changes hands, but the button stays where
  // it is.
  auto& ref = *b;
  keep_.push_back(std::move(b));
  if (locked) locked_.push_back(&ref);
  return ref;
}

StyledLabel& centred(StyledLabel& l) {
  l.set_justify(Gtk::JUSTIFY_CENTER);
  // A wrapped text block narrower than the label sits in its middle too.
  l.set_xalign(0.5);
  l.set_halign(Gtk::ALIGN_CENTER);
  l.set_line_wrap(true);
  l.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // Caps the natural width at about 52 characters, so a long message wraps instead of widening the
  // column.
  l.set_max_width_chars(52);
  return l;
}

// Each field stores its own copy of the action, so the caller's lambda may go out of scope. The
// submitted text is ignored because the actions read the fields themselves.
void LoginForm::submits(std::initializer_list<OrvikField*> fields, const std::function<void()>& action) {
  for (OrvikField* f : fields) f->setOnSubmitted([action](const Glib::ustring&) { action(); });
}

Footnote& LoginForm::note(const Glib::ustring& text) {
  auto& n = own<Footnote>(text, Gtk::JUSTIFY_CENTER);
  n.set_halign(Gtk::ALIGN_CENTER);
  return n;
}

// ---------------------------------------------------------------- phone

PhoneForm::PhoneForm(LoginRunner& runner, Glib::RefPtr<Gtk::EntryBuffer> invite)
    : LoginForm(runner), invite_(std::move(invite)) {
  // Number step.
  numberStep_ = &column();
  {
    OrvikField::Options o;
    o.label = "Номер телефона";
    o.hint = "+7 900 000-00-00";
    o.keyboard = OrvikField::Keyboard::Phone;
    o.style.size = 19;
    o.filters = {phoneFilter()};
    phoneField_ = &field(std::move(o));
    numberStep_->pack_start(*phoneField_, false, false);
    inviteNumber_ = &inviteField(invite_);
    // Keeps a show_all() on a parent from revealing the field; only sync() shows it, following
    // showInvite_.
    inviteNumber_->set_no_show_all(true);
    numberStep_->pack_start(*inviteNumber_, false, false);
    // A coroutine runs once, so the lambda makes a new askCall() task for each press. The button
    // and Enter share it.
    auto call = [this] { runner_.start(askCall(), "phone start"); };
    submits({phoneField_, inviteNumber_}, call);
    numberStep_->pack_start(primary("Получить звонок", call), false, false);
    numberStep_->pack_start(note("Мы позвоним и сразу сбросим — брать трубку не нужно. Код — последние 4 цифры "
                                 "номера, который позвонит."),
                            false, false);
  }
  pack_start(*numberStep_, false, false);

  // Code step.
  codeStep_ = &column();
  {
    // Starts empty; sync() fills it from phone_ once a call has been requested.
    codeText_ = &centred(own<StyledLabel>("", 15, 400, tint::dim));
    codeStep_->pack_start(*codeText_, false, false);
    OrvikField::Options o;
    o.hint = "••••";
    o.keyboard = OrvikField::Keyboard::Number;
    o.filters = {OrvikField::digitsOnly()};
    o.maxLength = 4;
    o.counterText = Glib::ustring();
    o.style.size = 28;
    o.style.weight = 700;
    o.style.letterSpacing = 14;
    o.alignment = 0.5;
    // The fourth digit sends the code without a button press. Clearing the field gives length 0
    // and sends nothing.
    o.onChanged = [this](const Glib::ustring& t) {
      if (t.size() == 4) verify();
    };
    codeField_ = &field(std::move(o));
    submits({codeField_}, [this] { verify(); });
    codeStep_->pack_start(*codeField_, false, false);
    codeStep_->pack_start(primary("Подтвердить", [this] { verify(); }), false, false);
    codeStep_->pack_start(textButton("Изменить номер или позвонить ещё раз",
                                     [this] {
                                       // The number field keeps its text, so the same number can
                                       // be called again without retyping it.
                                       step_ = login::PhoneStep::Number;
                                       runner_.changed();
                                     }),
                          false, false);
  }
  pack_start(*codeStep_, false, false);

  // Profile step (a number without an account yet).
  profileStep_ = &column();
  {
    profileText_ = &centred(own<StyledLabel>("", 15, 600, tint::green));
    profileStep_->pack_start(*profileText_, false, false);
    profile_ = accountFields(*profileStep_, "Email (необязательно)", "Пароль");
    // Built on the same buffer as the number step's field, but always visible within its step;
    // showInvite_ does not affect it.
    OrvikField& invite = inviteField(invite_);
    profileStep_->pack_start(invite, false, false);
    auto complete = [this] { runner_.start(completePhone(), "phone complete"); };
    submits({profile_.name, profile_.email, profile_.password, profile_.repeat, &invite}, complete);
    profileStep_->pack_start(primary("Зарегистрироваться", complete), false, false);
  }
  pack_start(*profileStep_, false, false);
}

// Hiding the field leaves its text in the shared buffer, from which completePhone() takes the
// code.
void PhoneForm::toggleInvite() {
  showInvite_ = !showInvite_;
  runner_.changed();
}

// The three step tests compare one value, so exactly one step is visible. The texts are rebuilt on
// each redraw, also while phone_ is still empty, when both steps that show it are hidden.
void PhoneForm::sync() {
  LoginForm::sync();
  numberStep_->set_visible(step_ == login::PhoneStep::Number);
  inviteNumber_->set_visible(showInvite_);
  codeStep_->set_visible(step_ == login::PhoneStep::Code);
  profileStep_->set_visible(step_ == login::PhoneStep::Profile);
  codeText_->set_text(login::codeText(phone_));
  profileText_->set_text(login::profileText(phone_));
}

// Typing the last digit, Enter and the button all arrive here. The busy test makes the later ones
// harmless while the first is being sent, and the length test stops a short code from reaching the
// service.
void PhoneForm::verify() {
  if (runner_.busy() || codeField_->text().size() != 4) return;
  runner_.start(sendCode(), "phone verify");
}

Task<void> PhoneForm::askCall() {
  auto alive = runner_.scope().alive();
  Cancel cancel = runner_.scope().token();
  // The shown "+7 900 123-45-67" becomes "79001234567", the form that is checked, sent and kept.
  std::string number = login::normPhone(phoneField_->text().raw());
  if (!login::mobile(number)) refuse("invalid_phone");
  co_await Api::phoneStart(number, cancel);
  if (!alive) co_return;
  // Set only after the service accepted the request. The later steps use this value rather than
  // the field, so they refer to the number that was actually called.
  phone_ = number;
  codeField_->setText("");
  step_ = login::PhoneStep::Code;
  runner_.changed();
  // Comes after changed(), because the code step has to be visible before its field can take the
  // focus.
  codeField_->focus();
}

// The reply decides the way on: need_profile means the number has no account yet and leads to the
// profile step, anything else must carry a session token for done().
Task<void> PhoneForm::sendCode() {
  auto alive = runner_.scope().alive();
  Cancel cancel = runner_.scope().token();
  auto reply = co_await Api::phoneVerify(phone_, codeField_->text().raw(), cancel);
  if (!alive) co_return;
  // A missing key counts as false; a value of the wrong type throws and is shown by run().
  if (reply.value("need_profile", false) == true) {
    // Kept for completePhone(), which sends it back together with the number.
    phoneToken_ = reply.value("phone_token", std::string());
    step_ = login::PhoneStep::Profile;
    runner_.changed();
    profile_.name->focus();
    co_return;
  }
  co_await runner_.done(std::move(reply));
}

Task<void> PhoneForm::completePhone() {
  auto alive = runner_.scope().alive();
  Cancel cancel = runner_.scope().token();
  const std::string name = profile_.name->text().raw();
  const std::string password = profile_.password->text().raw();
  // Thrown before the call, so a refused profile costs no request and the fields keep their
  // contents.
  if (auto code = login::phoneProfileRefusal(name, password, profile_.repeat->text().raw())) refuse(*code);
  // Name, e-mail and invite code are trimmed, while the password goes exactly as typed, since a
  // space may belong to it.
  auto reply = co_await Api::phoneComplete(phone_, phoneToken_, screens::trim(name),
                                           screens::trim(profile_.email->text().raw()), password,
                                           screens::trim(invite_->get_text().raw()), cancel);
  if (!alive) co_return;
  co_await runner_.done(std::move(reply));
}

// ---------------------------------------------------------------- e-mail

EmailForm::EmailForm(LoginRunner& runner, Glib::RefPtr<Gtk::EntryBuffer> invite)
    : LoginForm(runner), invite_(std::move(invite)) {
  // Login.
  loginForm_ = &column();
  {
    OrvikField::Options l;
    l.hint = "Email или номер телефона";
    l.keyboard = OrvikField::Keyboard::Email;
    login_ = &field(std::move(l));
    OrvikField::Options p;
    p.hint = "Пароль";
    p.obscured = true;
    loginPassword_ = &field(std::move(p));
    loginForm_->pack_start(*login_, false, false);
    loginForm_->pack_start(*loginPassword_, false, false);
    auto login = [this] { runner_.start(loginEmail(), "e-mail login"); };
    submits({loginPassword_}, login);
    // Enter after the address goes on to the password while it is empty.
    submits({login_}, [this, login] {
      if (loginPassword_->text().empty())
        loginPassword_->focus();
      else
        login();
    });
    loginForm_->pack_start(primary("Войти", login), false, false);
    loginForm_->pack_start(textButton("Нет аккаунта? Регистрация по почте",
                                      [this] {
                                        // Both fields matter to sync(): with signup_ set, a
                                        // leftover sentTo_ would show the letter page instead of
                                        // the sign-up fields.
                                        signup_ = true;
                                        sentTo_.reset();
                                        runner_.clearError();
                                        runner_.changed();
                                      }),
                           false, false);
  }
  pack_start(*loginForm_, false, false);

  // Sign-up.
  signupForm_ = &column();
  {
    auto& heading = own<StyledLabel>("Регистрация по почте", 19, 700);
    heading.set_halign(Gtk::ALIGN_CENTER);
    signupForm_->pack_start(heading, false, false);
    signupFields_ = accountFields(*signupForm_, "Email", "Пароль (от 6 символов)");
    OrvikField& invite = inviteField(invite_);
    signupForm_->pack_start(invite, false, false);
    auto signup = [this] { runner_.start(signupEmail(), "e-mail sign-up"); };
    submits({signupFields_.name, signupFields_.email, signupFields_.password, signupFields_.repeat, &invite}, signup);
    signupForm_->pack_start(primary("Зарегистрироваться", signup), false, false);
    signupForm_->pack_start(textButton("Уже есть аккаунт? Войти",
                                       [this] {
                                         signup_ = false;
                                         runner_.clearError();
                                         runner_.changed();
                                       }),
                            false, false);
    signupForm_->pack_start(note("Быстрее — по номеру телефона: без письма, сразу в приложение."), false, false);
  }
  pack_start(*signupForm_, false, false);

  // Letter sent.
  sentBox_ = &column();
  {
    auto& icon = own<Icon>("mail-open", 48, tint::accent);
    icon.set_halign(Gtk::ALIGN_CENTER);
    sentBox_->pack_start(icon, false, false);
    sentText_ = &centred(own<StyledLabel>("", 17, 600));
    sentBox_->pack_start(*sentText_, false, false);
    sentBox_->pack_start(note("Откройте ссылку из письма, чтобы подтвердить почту (+30 ₽ на баланс). Затем вернитесь "
                              "сюда и войдите.\nПисьма нет? Проверьте папку «Спам»."),
                         false, false);
    sentBox_->pack_start(primary("Я подтвердил — войти", [this] { runner_.start(loginAfterLetter(), "login after letter"); }),
                         false, false);
    sentBox_->pack_start(textButton("Изменить данные или отправить ещё раз",
                                    [this] {
                                      // signup_ stays true, so sync() returns to the sign-up
                                      // fields with everything typed still in them.
                                      sentTo_.reset();
                                      runner_.clearError();
                                      runner_.changed();
                                    }),
                         false, false);
  }
  pack_start(*sentBox_, false, false);
}

// Exactly one box is visible: login without signup_, otherwise the sign-up fields until sentTo_ is
// set and the letter page after that.
void EmailForm::sync() {
  LoginForm::sync();
  loginForm_->set_visible(!signup_);
  signupForm_->set_visible(signup_ && !sentTo_);
  sentBox_->set_visible(signup_ && sentTo_.has_value());
  sentText_->set_text(login::sentText(sentTo_.value_or("")));
}

Task<void> EmailForm::loginEmail() {
  auto alive = runner_.scope().alive();
  Cancel cancel = runner_.scope().token();
  auto reply = co_await Api::login(login::emailOf(login_->text().raw()), loginPassword_->text().raw(), cancel);
  if (!alive) co_return;
  co_await runner_.done(std::move(reply));
}

// Success brings no token, so this does not end in done(); the user signs in from the letter page
// afterwards.
Task<void> EmailForm::signupEmail() {
  auto alive = runner_.scope().alive();
  Cancel cancel = runner_.scope().token();
  const std::string name = signupFields_.name->text().raw();
  const std::string email = signupFields_.email->text().raw();
  const std::string password = signupFields_.password->text().raw();
  if (auto code = login::emailSignupRefusal(name, email, password, signupFields_.repeat->text().raw()))
    refuse(*code);
  // Copied before the await, so the page names the address the letter went to even if the field is
  // edited during the call.
  const std::string address = login::emailOf(email);
  co_await Api::emailSignup(screens::trim(name), address, password, screens::trim(invite_->get_text().raw()),
                            cancel);
  if (!alive) co_return;
  // Switches sync() to the letter page and supplies the address for loginAfterLetter().
  sentTo_ = address;
  runner_.changed();
}

// Signs in with the password still held by the hidden sign-up field, so that field must not be
// cleared when the letter page appears.
Task<void> EmailForm::loginAfterLetter() {
  auto alive = runner_.scope().alive();
  Cancel cancel = runner_.scope().token();
  auto reply = co_await Api::login(sentTo_.value_or(""), signupFields_.password->text().raw(), cancel);
  if (!alive) co_return;
  co_await runner_.done(std::move(reply));
}

// ---------------------------------------------------------------- Telegram

TelegramForm::TelegramForm(LoginRunner& runner, std::function<void()> toPhone) : LoginForm(runner) {
  set_spacing(12);
  auto& steps = own<Group>(16);
  // Each pair is the instruction and its step number; the number goes into the row's subtitle.
  for (auto [title, step] : {std::pair{"Откройте бота @durudari и отправьте /link", "Шаг 1"},
                             std::pair{"Введите код, который пришлёт бот", "Шаг 2"}}) {
    GroupRow::Options o;
    o.title = title;
    o.subtitle = step;
    o.chevron = false;
    steps.addRow(own<GroupRow>(o));
  }
  pack_start(steps, false, false);
  // The bot's link is read from the settings at the press, not when the form is built.
  pack_start(own<SecondaryButton>("Открыть @durudari", guarded("link Открыть @durudari", [this] { runner_.openLink(Settings::get().botLink); }), "send",
                                  Tint(kTelegramBlue)),
             false, false);
  OrvikField::Options o;
  o.hint = "Код из бота";
  code_ = &field(std::move(o));
  pack_start(*code_, false, false);
  pack_start(primary("Войти", [this] { runner_.start(loginTelegram(), "telegram login"); }), false, false);
  // Changes the mode, not the form: usable while a call runs.
  pack_start(textButton("Войти по номеру телефона", std::move(toPhone), false), false, false);
}

// The bot's code takes the place of a password: the reply goes through done() like the other
// sign-ins.
Task<void> TelegramForm::loginTelegram() {
  auto alive = runner_.scope().alive();
  Cancel cancel = runner_.scope().token();
  auto reply = co_await Api::tgLink(screens::trim(code_->text().raw()), cancel);
  if (!alive) co_return;
  co_await runner_.done(std::move(reply));
}

}  // namespace kovra
