/*
 * Maps the phase, progress and error of a download to one plain description of the dialog. It
 * keeps no state, so the same inputs give the same view.
 */
#include "ui/screens/update_view.h"

#include <algorithm>
#include <cmath>

namespace kovra::updateview {

std::string progressText(std::optional<double> progress) {
  if (!progress) return "Загрузка…";
  // Progress outside the range is pinned before rounding: 1.2 reads 100%, 0.456 reads 46%.
  const double p = std::clamp(*progress, 0.0, 1.0);
  return "Загрузка… " + std::to_string(static_cast<int>(std::lround(p * 100))) + "%";
}

DownloadView downloadView(UpdateDownload::Phase phase, std::optional<double> progress,
                          const std::optional<std::string>& error) {
  using Phase = UpdateDownload::Phase;
  DownloadView v;
  switch (phase) {
    case Phase::Downloading:
    case Phase::Cancelled:
      v.fraction = progress;
      v.text = progressText(progress);
      v.buttons = {kCancel};
      break;
    case Phase::Installing:
      // The buttons stay empty here, which makes the dialog hide its button row.
      v.fraction = 1.0;
      v.text = progressText(1.0);
      break;
    case Phase::Failed:
      v.bar = false;
      v.text = error.value_or(UpdateDownload::kDownloadFailed);
      v.buttons = {kClose, kRetry};
      break;
  }
  return v;
}

}  // namespace kovra::updateview
