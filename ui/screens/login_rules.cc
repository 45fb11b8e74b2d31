/*
 * Holds the sign-in decisions that need no widgets: formatting a phone number as it is typed,
 * normalising input, refusing bad profiles, and choosing the form and its texts. The functions
 * keep no state, so results depend on their arguments alone. Typed text is normalised first and
 * checked second: mobile() expects the output of normPhone(), and plausibleEmail() that of
 * emailOf(). Refusals are returned as codes, which the forms throw and errorText() later turns
 * into words.
 */
#include "ui/screens/login_rules.h"

#include <glib.h>

#include <vector>

#include "service/api.h"
#include "ui/screens/text.h"

namespace kovra {

namespace {

// Going byte by byte is fine for UTF-8, as no byte of a longer character equals an ASCII digit.
std::string digitsOf(const std::string& s) {
  std::string d;
  for (char c : s)
    if (c >= '0' && c <= '9') d += c;
  return d;
}

}  // namespace

// Rebuilds the whole text from its digits on each edit: "89001234567" loses its 8 and becomes "+7
// 900 123-45-67". The caret is then placed after the same digit as before.
RuPhoneFormatter::Value RuPhoneFormatter::formatEditUpdate(const std::string& oldText, const std::string& newText,
                                                           int caret) {
  // A lone "+" is the start of "+7"; showing "+7 " for it already would turn
  // the 7 typed next into the number's first digit.
  if (newText == "+") return {"+", 1};
  struct Digit {
    char c;
    long at;  // character index in newText
  };
  std::vector<Digit> digits;
  long at = 0;
  for (const char* p = newText.c_str(); *p; p = g_utf8_next_char(p), ++at)
    if (*p >= '0' && *p <= '9') digits.push_back({*p, at});
  // After the loop, at is the length in characters; a caret outside the text is moved to its end.
  if (caret < 0 || caret > at) caret = int(at);

  // The country code: a leading "+7", or a first digit 8 or 7.
  const bool plus7 = newText.rfind("+7", 0) == 0;
  if (!digits.empty() && (plus7 || digits[0].c == '8' || digits[0].c == '7')) digits.erase(digits.begin());
  // A whole number with its 8 pasted after the "+7 " already shown.
  if (digits.size() == 11 && (digits[0].c == '8' || digits[0].c == '7')) digits.erase(digits.begin());
  // Cutting comes after the 11-digit test; done earlier, it would keep a pasted 8 and lose the
  // last digit.
  if (digits.size() > 10) digits.resize(10);
  // Deleting back from "+7 9" to "+7 " leaves no digits in a shorter text, so the field empties
  // instead of restoring the prefix. Typing a first 7 makes the text longer and gives "+7 ".
  if (digits.empty() && (newText.empty() || screens::length(newText) < screens::length(oldText))) return {"", 0};

  // For "+7 9001" with the caret at 7, four digits precede it; the output "+7 900 1" puts it at 8.
  // With none before it, the caret stays at 3, behind the prefix.
  std::size_t before = 0;  // digits kept ahead of the caret
  for (const Digit& d : digits)
    if (d.at < caret) ++before;
  std::string out = "+7 ";
  int shown = 3;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i == 3) out += ' ';
    if (i == 6 || i == 8) out += '-';
    out += digits[i].c;
    if (i + 1 == before) shown = int(out.size());  // all ASCII
  }
  return {out, shown};
}

namespace login {

// Both "8 900 123-45-67" and "900 123-45-67" give "79001234567". Other lengths come back as bare
// digits, for mobile() to refuse.
std::string normPhone(const std::string& text) {
  std::string d = digitsOf(text);
  if (d.size() == 11 && (d[0] == '8' || d[0] == '7')) d[0] = '7';
  else if (d.size() == 10) d = "7" + d;
  return d;
}

// The length is tested first, so n[1] exists when it is read.
bool mobile(const std::string& n) { return n.size() == 11 && n[1] == '9'; }

// Wants a single @, no white space, and a dot with text on both sides after the @.
bool plausibleEmail(const std::string& email) {
  return g_regex_match_simple("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$", email.c_str(), GRegexCompileFlags(0),
                              GRegexMatchFlags(0));
}

std::string emailOf(const std::string& typed) { return screens::lower(screens::trim(typed)); }

// Returns the first failure only, in the order of the fields, or nothing when the profile may be
// sent.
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
  // Checks the trimmed, lower-case form, which is also what signupEmail() sends.
  if (!plausibleEmail(emailOf(email))) return "invalid_email";
  if (screens::length(password) < 6) return "weak_password";
  if (password != repeat) return "password_mismatch";
  return std::nullopt;
}

std::string errorText(std::exception_ptr failure) {
  // A mismatch of the two passwords is said directly, not as a code.
  try {
    // Rethrowing is the way to learn the stored type, so failure must not be null. Other codes and
    // other exceptions fall through to humanError().
    std::rethrow_exception(failure);
  } catch (const ApiError& e) {
    if (e.code == "password_mismatch") return "Пароли не совпадают";
  } catch (...) {
  }
  return Api::humanError(failure);
}

// Must agree with the visibility rules in the forms' sync(). Each mode looks only at its own
// arguments, and letterSent counts only while signup is true.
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

// The number is stored as bare digits, so the plus is added here.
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
