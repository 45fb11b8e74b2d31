// What the download dialog shows, decided without widgets: the bar, the
// line under it and the buttons, for each phase of the download.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "update/download.h"

namespace kovra::updateview {

inline constexpr const char* kTitle = "Обновление";
inline constexpr const char* kLater = "Позже";
inline constexpr const char* kUpdate = "Обновить";
inline constexpr const char* kCancel = "Отмена";
inline constexpr const char* kClose = "Закрыть";
inline constexpr const char* kRetry = "Повторить";

struct DownloadView {
  bool bar = true;                  // the progress bar is shown
  std::optional<double> fraction;   // none: the bar runs without a known end
  std::string text;                 // "Загрузка…", "Загрузка… 40%" or the failure
  std::vector<std::string> buttons; // in order, left to right
};

DownloadView downloadView(UpdateDownload::Phase phase, std::optional<double> progress,
                          const std::optional<std::string>& error);

// "Загрузка… 40%" for 0.4; "Загрузка…" while the size is unknown.
std::string progressText(std::optional<double> progress);

}  // namespace kovra::updateview
