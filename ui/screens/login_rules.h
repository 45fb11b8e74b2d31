// What the sign-in screen decides, without widgets: the phone number's
// formatting and normal form, the checks made before a registration is sent,
// which form shows for a given mode and step, and the screen's texts. The
// forms of login_forms.h only copy these into their controls.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace kovra {

// The input filter of the phone number field: whatever is typed or pasted
// shows as "+7 900 000-00-00" (or nothing, or a lone "+" on its way to
// "+7"). The caret stays after the same digit it followed in the edited text,
// so typing, deleting and pasting in the middle work as in a plain field.
class RuPhoneFormatter {
 public:
  struct Value {
    std::string text;
    int caret = 0;  // in characters
    bool operator==(const Value&) const = default;
  };
  // `caret`: where the caret is in `newText` after the edit, in characters;
  // -1 for its end.
  static Value formatEditUpdate(const std::string& oldText, const std::string& newText, int caret = -1);
};

namespace login {

enum class Mode { Phone, Telegram, Email };
enum class PhoneStep { Number, Code, Profile };

// normPhone: the number as the service expects it: digits only, a leading 8
// or 7 of 11 digits made 7, 10 digits prefixed with 7.
std::string normPhone(const std::string& text);
// Whether a normalised number is a Russian mobile number (11 digits, "79…").
bool mobile(const std::string& normalised);
// The sign-up address test: one "@", no blanks, a dot after the "@".
bool plausibleEmail(const std::string& email);

// The local checks before a registration is sent, in their order; the code
// of the first that fails ("name_required", "invalid_email",
// "weak_password", "password_mismatch"), or none. The phone profile's e-mail
// is optional and not tested. Name and e-mail as typed; they are trimmed
// (and the address lower-cased) here.
std::optional<std::string> phoneProfileRefusal(const std::string& name, const std::string& password,
                                               const std::string& repeat);
std::optional<std::string> emailSignupRefusal(const std::string& name, const std::string& email,
                                              const std::string& password, const std::string& repeat);
// The address as it is sent: trimmed, lower case.
std::string emailOf(const std::string& typed);

// The error text for a failed action: the service's message for its code,
// "Пароли не совпадают" for the local password mismatch.
std::string errorText(std::exception_ptr failure);

// Which of the forms shows.
enum class Form { Number, Code, Profile, Login, Signup, LetterSent, Telegram };
Form formOf(Mode mode, PhoneStep step, bool signup, bool letterSent);

std::string subtitle(Mode mode);
std::string codeText(const std::string& phone);     // "На +7… поступает звонок.\n…"
std::string profileText(const std::string& phone);  // "Номер +7… подтверждён"
std::string sentText(const std::string& address);   // "Письмо отправлено на\n…"
std::string inviteLinkText(bool inviteShown);

}  // namespace login
}  // namespace kovra
