// "Отчёт в поддержку": the user's few words about a problem, sent with what
// the program can find out by itself — its version, the account, the
// engine's state and recent core output, every server's latency (VPN off)
// or a check through the VPN (VPN on). The steps show while it works; the
// text stays for another try when sending fails. A page any navigator can
// show:
//
//   navigator.push(std::make_unique<ReportScreen>());
#pragma once

#include <optional>
#include <string>

#include <gtkmm/box.h>

#include "async/async.h"
#include "ui/kit/kit.h"
#include "ui/screens/report_view.h"
#include "ui/toolkit/page.h"

namespace kovra {

class ReportScreen : public Page {
 public:
  // How long the servers' latencies may take, all together.
  static constexpr Ms kPingLimit{40000};

  ReportScreen();
  ~ReportScreen() override;

  // Gathers the diagnostics and sends the report.
  Task<void> send();

  // For tests.
  const std::optional<std::string>& status() const { return status_; }
  bool sent() const { return sent_; }
  OrvikField& field() { return *field_; }
  PrimaryButton& button() { return *button_; }
  bool busyShown() const { return busyRow_.get_visible(); }
  Glib::ustring statusShown() const { return statusLabel_.get_text(); }
  bool sentShown() const { return done_.get_visible(); }
  PageScaffold& scaffold() { return scaffold_; }

 private:
  void sync();
  void setStatus(std::optional<std::string> status);
  Task<reportview::Json> measure();

  std::optional<std::string> status_;
  bool sent_ = false;
  PageScaffold scaffold_;
  Gtk::Box form_{Gtk::ORIENTATION_VERTICAL, 14};
  StyledLabel intro_;
  std::unique_ptr<OrvikField> field_;
  std::unique_ptr<PrimaryButton> button_;
  Gtk::Box busyRow_{Gtk::ORIENTATION_HORIZONTAL, 10};
  RowSpinner spinner_{20, 2};
  StyledLabel statusLabel_;
  Group done_{60};
  IconTile doneTile_;
  std::unique_ptr<GroupRow> doneRow_;
};

}  // namespace kovra
