// The update's dialogs: the question whether to install a newer build, and
// the download dialog that fetches, checks and installs it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>

#include "async/async.h"
#include "ui/toolkit/modal.h"
#include "update/download.h"
#include "update/manifest.h"

namespace kovra {

// "Доступна версия …" with "Позже" and "Обновить" (a click outside or
// Escape answers "Позже"), or the forced "Нужно обновить программу" with
// "Обновить" alone, which nothing else closes. Closes with a bool.
std::unique_ptr<Dialog> makeUpdateQuestion(const UpdateQuestion& question);

// Starts downloading as soon as it is made. "Отмена" stops the download
// and closes it; a failure shows its text with "Закрыть" and "Повторить";
// during the installation it has no buttons. A click outside or Escape
// never closes it.
class DownloadDialog : public Modal {
 public:
  DownloadDialog(UpdateOffer offer, std::function<Task<void>()> stopVpn);
  ~DownloadDialog() override;

  UpdateDownload& download() { return download_; }
  Gtk::ProgressBar& bar() { return bar_; }
  Gtk::Label& textLabel() { return text_; }
  Gtk::Button& cancelButton() { return cancel_; }
  Gtk::Button& closeButton() { return close_; }
  Gtk::Button& retryButton() { return retry_; }

 private:
  void sync();
  void start();

  UpdateDownload download_;
  Gtk::Label title_, text_;
  Gtk::ProgressBar bar_;
  Gtk::Box actions_;
  Gtk::Button cancel_, close_, retry_;
  std::vector<std::string> shownButtons_;
  PeriodicTimer pulse_;
  Scope scope_;
};

}  // namespace kovra
