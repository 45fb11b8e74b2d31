// UpdateDownload: the work behind the download dialog. It fetches the
// package the manifest names into our private temporary directory, reports
// its progress, then checks the package and installs it (see Installer).
//
// It has no widgets: the dialog owns one, shows phase(), progress() and
// error() whenever onChange fires, and calls run() (on opening and on
// "Повторить") and cancel() ("Отмена"). The dialog may go away at any time:
// the running work then stops like a cancel (the partial file is deleted)
// unless the installation has already begun, which always runs to its end.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "async/async.h"
#include "update/manifest.h"

namespace kovra {

class UpdateDownload {
 public:
  static constexpr Ms kHeadTimeout{30000};
  static constexpr const char* kFileName = "KOVRA-VPN.deb";
  static constexpr const char* kDownloadFailed =
      "Не удалось скачать обновление. Проверьте интернет и попробуйте ещё раз.";

  enum class Phase { Downloading, Installing, Failed, Cancelled };

  // `stopVpn` disconnects the VPN (and so restores the desktop proxy)
  // before the package tool runs.
  UpdateDownload(UpdateOffer offer, std::function<Task<void>()> stopVpn);
  // Stops a running download (its partial file is deleted); an installation
  // already under way goes on.
  ~UpdateDownload();
  UpdateDownload(const UpdateDownload&) = delete;
  UpdateDownload& operator=(const UpdateDownload&) = delete;

  // Downloads, then checks and installs. Never throws; the outcome is in
  // phase() and error(). A second call while one runs does nothing. On a
  // successful installation the program ends (see Installer::install).
  Task<void> run();
  // The user's "Отмена" while downloading: the transfer breaks off and the
  // partial file is deleted. Nothing once the installation has begun.
  void cancel();

  Phase phase() const;
  // Share downloaded, 0…1; none while the size is unknown.
  std::optional<double> progress() const;
  // The failure text shown instead of the progress; none while working.
  std::optional<std::string> error() const;
  bool running() const;
  const UpdateOffer& offer() const;

  // Called after every change of phase, progress or error.
  void onChange(std::function<void()> fn);

  // Where the package goes: kFileName in our private temporary directory
  // (which it creates). Throws UnsafePathError when that directory is not
  // safe to use.
  static std::string packagePath();

  struct State;

 private:
  std::shared_ptr<State> s_;
};

}  // namespace kovra
