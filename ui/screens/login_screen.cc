#include "ui/screens/login_screen.h"

#include <glib.h>
#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/separator.h>
#include <gtkmm/viewport.h>

#include "platform/settings.h"
#include "service/api.h"
#include "ui/screens/home_screen.h"
#include "ui/screens/text.h"
#include "ui/screens/update_context.h"
#include "ui/toolkit/navigator.h"
#include "ui/toolkit/window_control.h"
#include "update/updater.h"

namespace kovra {

namespace {

constexpr std::uint32_t kTelegramBlue = 0xFF2AABEE;
constexpr const char* kMismatch = "Пароли не совпадают";

std::string digitsOf(const std::string& s) {
  std::string d;
  for (char c : s)
    if (c >= '0' && c <= '9') d += c;
  return d;
}

// A refusal found before anything is sent reads like the service's own.
[[noreturn]] void refuse(const char* code) { throw ApiError(code, 400); }

}  // namespace

// ---------------------------------------------------------------- phone texts

RuPhoneFormatter::Value RuPhoneFormatter::formatEditUpdate(const std::string& oldText, const std::string& newText) {
  std::string d = digitsOf(newText);
  const bool prefixed = newText.rfind("+7", 0) == 0 || (!d.empty() && (d[0] == '8' || d[0] == '7'));
  if (prefixed && !d.empty()) d.erase(0, 1);
  if (d.size() > 10) d.resize(10);
  if (d.empty() && (newText.empty() || screens::length(newText) < screens::length(oldText))) return {"", 0};
  std::string out = "+7 ";
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i == 3) out += ' ';
    if (i == 6 || i == 8) out += '-';
    out += d[i];
  }
  return {out, int(screens::length(out))};
}

OrvikField::Filter RuPhoneFormatter::filter() {
  return [](const Glib::ustring& previous, const Glib::ustring& next) {
    return Glib::ustring(formatEditUpdate(previous.raw(), next.raw()).text);
  };
}

std::string LoginScreen::normPhone(const std::string& text) {
  std::string d = digitsOf(text);
  if (d.size() == 11 && (d[0] == '8' || d[0] == '7')) d[0] = '7';
  else if (d.size() == 10) d = "7" + d;
  return d;
}

bool LoginScreen::mobile(const std::string& n) { return n.size() == 11 && n[1] == '9'; }

bool LoginScreen::plausibleEmail(const std::string& email) {
  return g_regex_match_simple("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$", email.c_str(), GRegexCompileFlags(0),
                              GRegexMatchFlags(0));
}

// ---------------------------------------------------------------- building

LoginScreen::LoginScreen()
    : Page("LoginScreen"),
      subtitle_("", 15, 400, tint::dim),
      errorLabel_("", 15, 500, tint::red) {
  build();
  sync();
}

LoginScreen::~LoginScreen() = default;

Gtk::Box& LoginScreen::column(int spacing) {
  auto box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, spacing);
  auto& ref = *box;
  keep_.push_back(std::move(box));
  return ref;
}

void LoginScreen::accountFields(Gtk::Box& into, const char* emailLabel, const char* passwordLabel,
                                OrvikField*& name, OrvikField*& email, OrvikField*& password,
                                OrvikField*& repeat) {
  OrvikField::Options n;
  n.label = "Имя";
  n.capitalization = OrvikField::Capitalization::Words;
  name = &field(std::move(n));
  OrvikField::Options e;
  e.label = emailLabel;
  e.keyboard = OrvikField::Keyboard::Email;
  email = &field(std::move(e));
  OrvikField::Options p;
  p.label = passwordLabel;
  p.obscured = true;
  password = &field(std::move(p));
  OrvikField::Options r;
  r.label = "Повторите пароль";
  r.obscured = true;
  repeat = &field(std::move(r));
  for (auto* f : {name, email, password, repeat}) into.pack_start(*f, false, false);
}

OrvikField& LoginScreen::field(OrvikField::Options o) {
  auto f = std::make_unique<OrvikField>(std::move(o));
  auto& ref = *f;
  keep_.push_back(std::move(f));
  return ref;
}

Gtk::Button& LoginScreen::textButton(const Glib::ustring& label, std::function<void()> action, bool wraps) {
  auto b = std::make_unique<Gtk::Button>();
  // A label of our own rather than the button's: the longer links must be
  // able to take two lines in the narrowest window.
  auto& text = *Gtk::make_managed<Gtk::Label>(label);
  if (wraps) {
    text.set_line_wrap(true);
    text.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    text.set_justify(Gtk::JUSTIFY_CENTER);
  }
  b->add(text);
  text.show();
  b->get_style_context()->add_class("kovra-text-button");
  b->set_relief(Gtk::RELIEF_NONE);
  b->set_focus_on_click(false);
  b->set_halign(Gtk::ALIGN_CENTER);
  b->signal_clicked().connect(std::move(action));
  auto& ref = *b;
  keep_.push_back(std::move(b));
  return ref;
}

namespace {

template <class T, class... A>
T& own(std::vector<std::unique_ptr<Gtk::Widget>>& keep, A&&... args) {
  auto w = std::make_unique<T>(std::forward<A>(args)...);
  T& ref = *w;
  keep.push_back(std::move(w));
  return ref;
}

StyledLabel& centred(StyledLabel& l) {
  l.set_justify(Gtk::JUSTIFY_CENTER);
  // A wrapped text block narrower than the label sits in its middle too.
  l.set_xalign(0.5);
  l.set_halign(Gtk::ALIGN_CENTER);
  l.set_line_wrap(true);
  l.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  l.set_max_width_chars(52);
  return l;
}

}  // namespace

void LoginScreen::build() {
  auto& k = keep_;
  // An invite field: the same holder in every form that shows one, so a code
  // typed in one place shows in the others.
  auto inviteField = [this] {
    OrvikField::Options o;
    o.buffer = invite_;
    o.label = "Код приглашения (если есть)";
    o.icon = "gift";
    o.maxLength = 8;
    o.counterText = Glib::ustring();
    o.capitalization = OrvikField::Capitalization::Characters;
    return &field(std::move(o));
  };

  // Header.
  auto& logo = own<AppIcon>(k, 84, true);
  logo.set_halign(Gtk::ALIGN_CENTER);
  logo.set_margin_top(24);
  main_.pack_start(logo, false, false);
  auto& title = own<StyledLabel>(k, "KOVRA VPN", 28, 800);
  title.setLetterSpacing(-0.5);
  title.set_halign(Gtk::ALIGN_CENTER);
  title.set_margin_top(6);
  main_.pack_start(title, false, false);
  centred(subtitle_);
  subtitle_.set_margin_bottom(6);
  main_.pack_start(subtitle_, false, false);

  segmented_ = std::make_unique<Segmented>(std::vector<Glib::ustring>{"Телефон", "Почта"}, 0,
                                           [this](int i) { setMode(i == 0 ? Mode::Phone : Mode::Email); });
  main_.pack_start(*segmented_, false, false);

  centred(errorLabel_);
  errorLabel_.set_no_show_all(true);
  main_.pack_start(errorLabel_, false, false);

  // ---- phone: number step
  numberStep_ = &column();
  {
    OrvikField::Options o;
    o.label = "Номер телефона";
    o.hint = "+7 900 000-00-00";
    o.keyboard = OrvikField::Keyboard::Phone;
    o.style.size = 19;
    o.filters = {RuPhoneFormatter::filter()};
    phoneField_ = &field(std::move(o));
    numberStep_->pack_start(*phoneField_, false, false);
    inviteNumber_ = inviteField();
    inviteNumber_->set_no_show_all(true);
    numberStep_->pack_start(*inviteNumber_, false, false);
    callButton_ = &own<PrimaryButton>(k, "Получить звонок", [this] { spawnRun(askCall(), "phone start"); });
    numberStep_->pack_start(*callButton_, false, false);
    auto& note = own<Footnote>(k, "Мы позвоним и сразу сбросим — брать трубку не нужно. Код — последние 4 цифры "
                                  "номера, который позвонит.",
                               Gtk::JUSTIFY_CENTER);
    note.set_halign(Gtk::ALIGN_CENTER);
    numberStep_->pack_start(note, false, false);
  }
  main_.pack_start(*numberStep_, false, false);

  // ---- phone: code step
  codeStep_ = &column();
  {
    codeText_ = &centred(own<StyledLabel>(k, "", 15, 400, tint::dim));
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
    o.onChanged = [this](const Glib::ustring& t) {
      if (t.size() == 4) verify();
    };
    codeField_ = &field(std::move(o));
    codeStep_->pack_start(*codeField_, false, false);
    verifyButton_ = &own<PrimaryButton>(k, "Подтвердить", [this] { verify(); });
    codeStep_->pack_start(*verifyButton_, false, false);
    changeNumber_ = &textButton("Изменить номер или позвонить ещё раз", [this] {
      step_ = PhoneStep::Number;
      sync();
    });
    codeStep_->pack_start(*changeNumber_, false, false);
  }
  main_.pack_start(*codeStep_, false, false);

  // ---- phone: profile step
  profileStep_ = &column();
  {
    profileText_ = &centred(own<StyledLabel>(k, "", 15, 600, tint::green));
    profileStep_->pack_start(*profileText_, false, false);
    accountFields(*profileStep_, "Email (необязательно)", "Пароль", profileName_, profileEmail_, profilePassword_,
                  profileRepeat_);
    profileStep_->pack_start(*inviteField(), false, false);
    profileButton_ = &own<PrimaryButton>(k, "Зарегистрироваться", [this] { spawnRun(completePhone(), "phone complete"); });
    profileStep_->pack_start(*profileButton_, false, false);
  }
  main_.pack_start(*profileStep_, false, false);

  // ---- e-mail: login form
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
    loginButton_ = &own<PrimaryButton>(k, "Войти", [this] { spawnRun(loginEmail(), "e-mail login"); });
    loginForm_->pack_start(*loginButton_, false, false);
    toSignup_ = &textButton("Нет аккаунта? Регистрация по почте", [this] {
      signup_ = true;
      sentTo_.reset();
      error_.reset();
      sync();
    });
    loginForm_->pack_start(*toSignup_, false, false);
  }
  main_.pack_start(*loginForm_, false, false);

  // ---- e-mail: sign-up form
  signupForm_ = &column();
  {
    auto& heading = own<StyledLabel>(k, "Регистрация по почте", 19, 700);
    heading.set_halign(Gtk::ALIGN_CENTER);
    signupForm_->pack_start(heading, false, false);
    accountFields(*signupForm_, "Email", "Пароль (от 6 символов)", signupName_, signupEmail_, signupPassword_,
                  signupRepeat_);
    signupForm_->pack_start(*inviteField(), false, false);
    signupButton_ = &own<PrimaryButton>(k, "Зарегистрироваться", [this] { spawnRun(signupEmail(), "e-mail sign-up"); });
    signupForm_->pack_start(*signupButton_, false, false);
    toLogin_ = &textButton("Уже есть аккаунт? Войти", [this] {
      signup_ = false;
      error_.reset();
      sync();
    });
    signupForm_->pack_start(*toLogin_, false, false);
    auto& note = own<Footnote>(k, "Быстрее — по номеру телефона: без письма, сразу в приложение.", Gtk::JUSTIFY_CENTER);
    note.set_halign(Gtk::ALIGN_CENTER);
    signupForm_->pack_start(note, false, false);
  }
  main_.pack_start(*signupForm_, false, false);

  // ---- e-mail: letter sent
  sentBox_ = &column();
  {
    auto& icon = own<Icon>(k, "mail-open", 48, tint::accent);
    icon.set_halign(Gtk::ALIGN_CENTER);
    sentBox_->pack_start(icon, false, false);
    sentText_ = &centred(own<StyledLabel>(k, "", 17, 600));
    sentBox_->pack_start(*sentText_, false, false);
    auto& note = own<Footnote>(k,
                               "Откройте ссылку из письма, чтобы подтвердить почту (+30 ₽ на баланс). Затем вернитесь "
                               "сюда и войдите.\nПисьма нет? Проверьте папку «Спам».",
                               Gtk::JUSTIFY_CENTER);
    note.set_halign(Gtk::ALIGN_CENTER);
    sentBox_->pack_start(note, false, false);
    confirmedButton_ = &own<PrimaryButton>(k, "Я подтвердил — войти", [this] { spawnRun(loginAfterLetter(), "login after letter"); });
    sentBox_->pack_start(*confirmedButton_, false, false);
    editSignup_ = &textButton("Изменить данные или отправить ещё раз", [this] {
      sentTo_.reset();
      error_.reset();
      sync();
    });
    sentBox_->pack_start(*editSignup_, false, false);
  }
  main_.pack_start(*sentBox_, false, false);

  // ---- Telegram
  telegram_ = &column();
  {
    auto& steps = own<Group>(k, 16);
    for (auto [title, step] : {std::pair{"Откройте бота @durudari и отправьте /link", "Шаг 1"},
                               std::pair{"Введите код, который пришлёт бот", "Шаг 2"}}) {
      GroupRow::Options o;
      o.title = title;
      o.subtitle = step;
      o.chevron = false;
      steps.addRow(own<GroupRow>(k, o));
    }
    telegram_->pack_start(steps, false, false);
    auto& open = own<SecondaryButton>(k, "Открыть @durudari",
                                      [this] { openLink(Settings::get().botLink); }, "send", Tint(kTelegramBlue));
    telegram_->pack_start(open, false, false);
    OrvikField::Options o;
    o.hint = "Код из бота";
    tgCode_ = &field(std::move(o));
    telegram_->pack_start(*tgCode_, false, false);
    tgButton_ = &own<PrimaryButton>(k, "Войти", [this] { spawnRun(loginTelegram(), "telegram login"); });
    telegram_->pack_start(*tgButton_, false, false);
    telegram_->pack_start(textButton("Войти по номеру телефона", [this] { setMode(Mode::Phone); }), false, false);
  }
  main_.pack_start(*telegram_, false, false);

  // ---- other ways
  orRow_ = &own<Gtk::Box>(k, Gtk::ORIENTATION_HORIZONTAL, 12);
  {
    auto& left = own<Gtk::Separator>(k, Gtk::ORIENTATION_HORIZONTAL);
    auto& right = own<Gtk::Separator>(k, Gtk::ORIENTATION_HORIZONTAL);
    left.set_valign(Gtk::ALIGN_CENTER);
    right.set_valign(Gtk::ALIGN_CENTER);
    auto& word = own<StyledLabel>(k, "или", 13, 400, tint::dim);
    orRow_->pack_start(left, true, true);
    orRow_->pack_start(word, false, false);
    orRow_->pack_start(right, true, true);
    orRow_->set_margin_top(4);
  }
  main_.pack_start(*orRow_, false, false);
  telegramButton_ = &own<SecondaryButton>(k, "Войти через Telegram", [this] { setMode(Mode::Telegram); }, "send",
                                          Tint(kTelegramBlue));
  main_.pack_start(*telegramButton_, false, false);
  // Signing in by a QR code approved on a phone is a screen of its own,
  // which is not part of this program yet; the button is not offered until
  // it is.
  // The two links side by side where they fit, one under the other in a
  // narrow window. The flow box fills the column: a centred one would get
  // only its one-column width and always stack.
  auto& links = own<Gtk::FlowBox>(k);
  links.set_selection_mode(Gtk::SELECTION_NONE);
  links.set_activate_on_single_click(false);
  links.set_min_children_per_line(1);
  links.set_max_children_per_line(2);
  links.set_column_spacing(4);
  inviteLink_ = &textButton("Есть код приглашения", [this] {
    showInvite_ = !showInvite_;
    sync();
  }, false);
  // Narrower sides than other text links, and cells without padding: at the
  // window's default width the two then still share a line.
  auto tight = Gtk::CssProvider::create();
  tight->load_from_data(
      "button.kovra-text-button { padding-left: 4px; padding-right: 4px; }"
      "flowboxchild { padding: 0; }");
  for (Gtk::Button* b : {inviteLink_, &textButton("Поддержка", [this] { openLink(Settings::get().supportLink); }, false)}) {
    b->get_style_context()->add_provider(tight, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    links.add(*b);
    // The cell passes focus on to the button instead of taking it itself;
    // it follows the button's visibility so a hidden link leaves no gap.
    auto* cell = static_cast<Gtk::FlowBoxChild*>(b->get_parent());
    cell->get_style_context()->add_provider(tight, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    cell->set_can_focus(false);
    b->property_visible().signal_changed().connect([b, cell] { cell->set_visible(b->get_visible()); });
  }
  main_.pack_start(links, false, false);

  main_.set_margin_start(24);
  main_.set_margin_end(24);
  main_.set_margin_bottom(32);
  main_.set_valign(Gtk::ALIGN_CENTER);
  width_.add(main_);
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.add(width_);
  if (auto* vp = dynamic_cast<Gtk::Viewport*>(scroll_.get_child())) vp->set_shadow_type(Gtk::SHADOW_NONE);
  width_.set_focus_vadjustment(scroll_.get_vadjustment());
  scroll_.show_all();
  setContent(scroll_);
}

// ---------------------------------------------------------------- state

void LoginScreen::sync() {
  const bool tg = mode_ == Mode::Telegram;
  subtitle_.set_text(tg ? "Вход через бота в Telegram"
                        : "Войдите, чтобы подключиться.\nАккаунт для нового номера создаётся сам.");
  segmented_->set_visible(!tg);
  if (!tg) segmented_->setSelected(mode_ == Mode::Phone ? 0 : 1);
  errorLabel_.set_text(error_.value_or(""));
  errorLabel_.set_visible(error_.has_value() && !error_->empty());

  const bool phone = mode_ == Mode::Phone;
  numberStep_->set_visible(phone && step_ == PhoneStep::Number);
  inviteNumber_->set_visible(showInvite_);
  codeStep_->set_visible(phone && step_ == PhoneStep::Code);
  profileStep_->set_visible(phone && step_ == PhoneStep::Profile);
  codeText_->set_text("На +" + phone_ + " поступает звонок.\nВведите последние 4 цифры номера, который позвонил:");
  profileText_->set_text("Номер +" + phone_ + " подтверждён");

  const bool email = mode_ == Mode::Email;
  loginForm_->set_visible(email && !signup_);
  signupForm_->set_visible(email && signup_ && !sentTo_);
  sentBox_->set_visible(email && signup_ && sentTo_.has_value());
  sentText_->set_text("Письмо отправлено на\n" + sentTo_.value_or(""));

  telegram_->set_visible(tg);
  orRow_->set_visible(!tg);
  telegramButton_->set_visible(!tg);
  inviteLink_->set_visible(phone && step_ == PhoneStep::Number);
  static_cast<Gtk::Label*>(inviteLink_->get_child())
      ->set_text(showInvite_ ? "Скрыть код приглашения" : "Есть код приглашения");

  for (auto* b : {callButton_, verifyButton_, profileButton_, loginButton_, signupButton_, confirmedButton_, tgButton_})
    b->setBusy(busy_);
  for (auto* b : {changeNumber_, toSignup_, toLogin_, editSignup_}) b->set_sensitive(!busy_);
}

void LoginScreen::setMode(Mode m) {
  mode_ = m;
  error_.reset();
  sync();
}

void LoginScreen::spawnRun(Task<void> action, const char* what) {
  // A pressed button of a running call shows its spinner and does nothing.
  if (busy_) return;
  scope().spawn(run(std::move(action)), what);
}

Task<void> LoginScreen::run(Task<void> action) {
  auto alive = scope().alive();
  busy_ = true;
  error_.reset();
  sync();
  std::exception_ptr failure;
  try {
    co_await std::move(action);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  if (failure) {
    // A mismatch of the two passwords is said directly, not as a code.
    try {
      std::rethrow_exception(failure);
    } catch (const ApiError& e) {
      error_ = e.code == "password_mismatch" ? std::string(kMismatch) : Api::humanError(failure);
    } catch (...) {
      error_ = Api::humanError(failure);
    }
  }
  busy_ = false;
  sync();
}

Task<void> LoginScreen::done(nlohmann::ordered_json reply) {
  auto alive = scope().alive();
  Cancel cancel = scope().token();
  std::optional<std::string> token;
  if (auto it = reply.find("session_token"); it != reply.end() && it->is_string()) token = it->get<std::string>();
  if (!token || token->empty()) throw ApiError("bad_response", 200);
  co_await Api::saveToken(token, cancel);
  if (!alive) co_return;
  if (auto* nav = navigator()) nav->replace(std::make_unique<HomeScreen>());
  // This page may be gone now; nothing below touches it.
}

void LoginScreen::verify() {
  if (busy_ || codeField_->text().size() != 4) return;
  spawnRun(sendCode(), "phone verify");
}

// ---------------------------------------------------------------- actions

Task<void> LoginScreen::askCall() {
  auto alive = scope().alive();
  Cancel cancel = scope().token();
  std::string number = normPhone(phoneField_->text().raw());
  if (!mobile(number)) refuse("invalid_phone");
  co_await Api::phoneStart(number, cancel);
  if (!alive) co_return;
  phone_ = number;
  codeField_->setText("");
  step_ = PhoneStep::Code;
  sync();
  codeField_->focus();
}

Task<void> LoginScreen::sendCode() {
  auto alive = scope().alive();
  Cancel cancel = scope().token();
  auto reply = co_await Api::phoneVerify(phone_, codeField_->text().raw(), cancel);
  if (!alive) co_return;
  if (reply.value("need_profile", false) == true) {
    phoneToken_ = reply.value("phone_token", std::string());
    step_ = PhoneStep::Profile;
    sync();
    profileName_->focus();
    co_return;
  }
  co_await done(std::move(reply));
}

Task<void> LoginScreen::completePhone() {
  auto alive = scope().alive();
  Cancel cancel = scope().token();
  const std::string name = screens::trim(profileName_->text().raw());
  const std::string password = profilePassword_->text().raw();
  if (name.empty()) refuse("name_required");
  if (screens::length(password) < 6) refuse("weak_password");
  if (password != profileRepeat_->text().raw()) refuse("password_mismatch");
  auto reply = co_await Api::phoneComplete(phone_, phoneToken_, name, screens::trim(profileEmail_->text().raw()),
                                           password, screens::trim(invite_->get_text().raw()), cancel);
  if (!alive) co_return;
  co_await done(std::move(reply));
}

Task<void> LoginScreen::loginEmail() {
  auto alive = scope().alive();
  Cancel cancel = scope().token();
  auto reply = co_await Api::login(screens::lower(screens::trim(login_->text().raw())), loginPassword_->text().raw(),
                                   cancel);
  if (!alive) co_return;
  co_await done(std::move(reply));
}

Task<void> LoginScreen::signupEmail() {
  auto alive = scope().alive();
  Cancel cancel = scope().token();
  const std::string name = screens::trim(signupName_->text().raw());
  const std::string email = screens::lower(screens::trim(signupEmail_->text().raw()));
  const std::string password = signupPassword_->text().raw();
  if (name.empty()) refuse("name_required");
  if (!plausibleEmail(email)) refuse("invalid_email");
  if (screens::length(password) < 6) refuse("weak_password");
  if (password != signupRepeat_->text().raw()) refuse("password_mismatch");
  co_await Api::emailSignup(name, email, password, screens::trim(invite_->get_text().raw()), cancel);
  if (!alive) co_return;
  sentTo_ = email;
  sync();
}

Task<void> LoginScreen::loginAfterLetter() {
  auto alive = scope().alive();
  Cancel cancel = scope().token();
  auto reply = co_await Api::login(sentTo_.value_or(""), signupPassword_->text().raw(), cancel);
  if (!alive) co_return;
  co_await done(std::move(reply));
}

Task<void> LoginScreen::loginTelegram() {
  auto alive = scope().alive();
  Cancel cancel = scope().token();
  auto reply = co_await Api::tgLink(screens::trim(tgCode_->text().raw()), cancel);
  if (!alive) co_return;
  co_await done(std::move(reply));
}

void LoginScreen::openLink(std::string url) { scope().spawn(open(std::move(url)), "open link"); }

Task<void> LoginScreen::open(std::string url) { co_await launchUrl(std::move(url)); }

// ---------------------------------------------------------------- update hook

bool LoginScreen::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const bool r = Page::on_draw(cr);
  if (!updateCheckStarted_) {
    updateCheckStarted_ = true;
    // After the first frame is on screen, not while it is being drawn.
    auto alive = scope().alive();
    Glib::signal_idle().connect_once([this, alive] {
      if (alive) scope().spawn(Updater::check(PageUpdateContext::of(*this)), "update check");
    });
  }
  return r;
}

}  // namespace kovra
