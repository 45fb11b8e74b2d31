// "Программы": the programs whose traffic goes straight to the network
// instead of through the VPN (proxy mode). It lists the programs running now
// and those already set to go direct, each with a switch (on: through the
// VPN, off: direct), a search, and "Включить все". Nothing is saved while
// the page is open; leaving it saves a changed list and, when connected,
// reconnects so that the list takes effect.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm/switch.h>

#include "engine/direct_apps.h"
#include "ui/kit/kit.h"
#include "ui/screens/desktop_apps_view.h"
#include "ui/toolkit/page.h"

namespace kovra {

// One program: the grid tile, its title, "Через VPN" or "Напрямую", and the
// switch. Flipping the switch or activating the row calls `onFlip` with the
// wanted direct state.
class AppRow : public GroupRow {
 public:
  using Flip = std::function<void(const std::string& name, bool direct)>;
  AppRow(const RunningApp& app, bool direct, Flip onFlip);

  void set(bool direct);
  const std::string& appName() const { return app_.name; }
  bool direct() const { return direct_; }
  Gtk::Switch& toggle() { return switch_; }

 private:
  RunningApp app_;
  bool direct_ = false;
  bool syncing_ = false;
  Flip onFlip_;
  IconTile tile_;
  Gtk::Switch switch_;
};

class DesktopAppsScreen : public Page {
 public:
  DesktopAppsScreen();
  ~DesktopAppsScreen() override;

  // What a switch or a row does: `name` goes direct or back through the VPN.
  void setDirect(const std::string& name, bool direct);
  // "Включить все".
  void enableAll();
  void setSearchText(const std::string& text);

  // For tests.
  bool loading() const { return loading_; }
  const appsview::DirectSet& directSet() const { return direct_; }
  std::vector<std::string> rowNames() const;
  AppRow* row(const std::string& name) const;
  bool enableAllShown() const { return enableAllGroup_.get_visible(); }
  bool nothingShown() const { return nothing_.get_visible(); }
  PageScaffold& scaffold() { return scaffold_; }
  OrvikField& searchField() { return *search_field_; }

 protected:
  void onShown() override;
  void onRemoved() override;

 private:
  Task<void> load();
  void leave();
  void sync();

  appsview::DirectSet direct_;
  const appsview::DirectSet initial_;
  std::vector<RunningApp> entries_;
  bool loading_ = true;
  bool started_ = false;
  bool left_ = false;
  std::string search_;

  PageScaffold scaffold_;
  Footnote note_;
  Group enableAllGroup_{60};
  IconTile enableAllTile_;
  std::unique_ptr<GroupRow> enableAllRow_;
  std::unique_ptr<Gtk::Widget> searchBox_;
  std::unique_ptr<OrvikField> search_field_;
  RowSpinner spinner_{28, 2.5};
  Group list_{64};
  std::map<std::string, std::unique_ptr<AppRow>> rows_;
  Footnote nothing_;
};

}  // namespace kovra
