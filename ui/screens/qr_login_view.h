// What the QR sign-in screen shows and keeps, decided without widgets.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kovra::qrview {

using Json = nlohmann::ordered_json;

inline constexpr int kDefaultTtl = 180;

// The start reply's pieces: the code to poll with, the text to draw, and the
// seconds it lives (180 when the reply does not say).
std::string code(const Json& reply);
std::string qrText(const Json& reply);
int ttl(const Json& reply);

// "Код действует ещё 2:59"; never below 0:00.
std::string countdown(int secondsLeft);

// The poll answers that end the code ("Код устарел").
bool codeEnded(const std::string& errorCode);

}  // namespace kovra::qrview
