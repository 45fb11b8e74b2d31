// What the devices screen shows, decided without widgets: the summary line,
// each device's icon, title, model, status and "seen" time, which section it
// belongs to, the words of its menu and confirmations, and the message after
// each action.
#pragma once

#include <glib.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kovra::devicesview {

using Json = nlohmann::ordered_json;

// "Подключено: 2" without a known limit; "Подключено 2 из 3 — можно добавить
// ещё 1"; "Подключено 3 из 3 — лимит заполнен, удалите ненужное".
std::string summary(std::int64_t active, std::int64_t maxDevices);

// The icon for a platform, by its lower-cased name: phone, iphone, monitor,
// laptop, computer, or the generic devices icon.
std::string icon(const std::string& platform);

// "title", else "platform", else "Устройство", with every leading character
// that is neither a letter nor a digit dropped (so a flag or emoji goes), and
// "Устройство" when nothing is left.
std::string model(const Json& device);
// The trimmed "name" when there is one, else the model.
std::string title(const Json& device);

// "сейчас", "12 мин назад", "5 ч назад", "07.03 в 09:05" (in `tz`, nullptr:
// the local zone) for an ISO-8601 "last_seen"; "" when it does not parse.
std::string seen(const std::string& lastSeen, std::int64_t nowSeconds, GTimeZone* tz = nullptr);

std::string platform(const Json& device);
bool removed(const Json& device);
bool blocked(const Json& device);
std::string deviceId(const Json& device);
bool isThis(const Json& device, const std::string& thisDeviceId);

// The model (only under a name of the user's) and one status part:
// "удалено из подписки", "заблокировано" or the seen time, joined by " · ".
std::string subtitle(const Json& device, std::int64_t nowSeconds, GTimeZone* tz = nullptr);

enum class Section { This, Others, Off };
Section section(const Json& device, const std::string& thisDeviceId);

// The menu's second and third rows.
struct MenuLook {
  std::string toggleTitle;     // "Вернуть в подписку", "Разблокировать" or "Заблокировать"
  std::string toggleSubtitle;  // only for "Заблокировать"
  std::string toggleAction;    // "unblock" or "block"
  std::string removeTitle;     // "Убрать из списка совсем" or "Удалить из подписки"
};
MenuLook menu(const Json& device);

// The question before a removal and the action it leads to.
struct RemoveQuestion {
  std::string title, text, label;
  std::string action;  // "purge" for a removed device, else "remove"
};
RemoveQuestion askRemove(const Json& device, bool thisDevice);

// The message after a successful action.
std::string doneMessage(const std::string& action);
// "Не получилось: " + the failure's message.
std::string failedMessage(const std::string& human);

// The reply of the devices call, read with missing members as empty or 0.
struct Listing {
  std::vector<Json> devices;
  std::int64_t active = 0;
  std::int64_t maxDevices = 0;
};
Listing read(const Json& reply);

}  // namespace kovra::devicesview
