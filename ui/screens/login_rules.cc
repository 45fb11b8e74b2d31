#include "ui/screens/login_rules.h"

#include <glib.h>

#include "service/api.h"
#include "ui/screens/text.h"

namespace kovra {

namespace {

std::string digitsOf(const std::string& s) {
  std::string d;
  for (char c : s)
    if (c >= '0' && c <= '9') d += c;
  return d;
}

}  // namespace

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

namespace login {

std::string normPhone(const std::string& text) {
  std::string d = digitsOf(text);
  if (d.size() == 11 && (d[0] == '8' || d[0] == '7')) d[0] = '7';
  else if (d.size() == 10) d = "7" + d;
  return d;
}

bool mobile(const std::string& n) { return n.size() == 11 && n[1] == '9'; }

bool plausibleEmail(const std::string& email) {
  return g_regex_match_simple("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$", email.c_str(), GRegexCompileFlags(0),
                              GRegexMatchFlags(0));
}

std::string emailOf(const std::string& typed) { return screens::lower(screens::trim(typed)); }

std::optional<std::string> phoneProfileRefusal(const std::string& name, const std::string& password,
                                               const std::string& repeat) {
  if (screens::trim(name).empty()) return "name_required";
  if (screens::length(password) < 6) return "weak_password";
  if (password != repeat) return "password_mismatch";
  return std::nullopt;
}

std::optional<std::string> emailSignupRefusal(const std::string& name, const std::string& email,
                                              const std::string& password, const std::string& repeat) {
  if (screens::trim(name).empty()) return "name_required";
  if (!plausibleEmail(emailOf(email))) return "invalid_email";
  if (screens::length(password) < 6) return "weak_password";
  if (password != repeat) return "password_mismatch";
  return std::nullopt;
}

std::string errorText(std::exception_ptr failure) {
  // A mismatch of the two passwords is said directly, not as a code.
  try {
    std::rethrow_exception(failure);
  } catch (const ApiError& e) {
    if (e.code == "password_mismatch") return "Пароли не совпадают";
  } catch (...) {
  }
  return Api::humanError(failure);
}

Form formOf(Mode mode, PhoneStep step, bool signup, bool letterSent) {
  switch (mode) {
    case Mode::Phone:
      return step == PhoneStep::Number ? Form::Number : step == PhoneStep::Code ? Form::Code : Form::Profile;
    case Mode::Email:
      return !signup ? Form::Login : letterSent ? Form::LetterSent : Form::Signup;
    case Mode::Telegram: break;
  }
  return Form::Telegram;
}

std::string subtitle(Mode mode) {
  return mode == Mode::Telegram ? "Вход через бота в Telegram"
                                : "Войдите, чтобы подключиться.\nАккаунт для нового номера создаётся сам.";
}

std::string codeText(const std::string& phone) {
  return "На +" + phone + " поступает звонок.\nВведите последние 4 цифры номера, который позвонил:";
}

std::string profileText(const std::string& phone) { return "Номер +" + phone + " подтверждён"; }

std::string sentText(const std::string& address) { return "Письмо отправлено на\n" + address; }

std::string inviteLinkText(bool inviteShown) {
  return inviteShown ? "Скрыть код приглашения" : "Есть код приглашения";
}

}  // namespace login
}  // namespace kovra
