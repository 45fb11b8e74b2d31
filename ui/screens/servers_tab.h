// The servers tab's root page: the search box, the automatic entry, all
// countries and the live servers for restricted mobile networks (or the
// offer of them), with buttons that refresh the list and measure latency.
// Built once; sync() re-fills the lists by server name, and the search only
// hides and shows rows.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "async/broadcast.h"
#include "service/server.h"
#include "ui/kit/kit.h"
#include "ui/screens/server_badge.h"
#include "ui/toolkit/page.h"

namespace kovra {

// One server of the list: its badge, title and protocol, latency and, when
// selected, a check mark.
class ServerRow : public Pressable {
 public:
  ServerRow(const Server& server, bool selected, Action action);
  void set(const Server& server, bool selected);
  const std::string& serverName() const { return name_; }
  bool isSelected() const { return selected_; }
  PingText& ping() { return ping_; }

 protected:
  void paintUnder(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) override;

 private:
  std::string name_;
  bool selected_ = false;
  Gtk::Box row_;
  ServerBadge badge_;
  Gtk::Box texts_;
  StyledLabel title_;
  StyledLabel subtitle_;
  PingText ping_;
  Icon check_;
};

class ServersTab : public Page {
 public:
  ServersTab();
  ~ServersTab() override;

  void sync();
  void setSearchText(const std::string& text);

  // For tests: the rows shown in a group (0 automatic, 1 countries, 2 live).
  std::vector<std::string> rowNames(int group) const;
  std::vector<const ServerRow*> rows(int group) const;

 private:
  struct List {
    Group group{54};
    std::vector<std::unique_ptr<ServerRow>> rows;
  };
  // True when a row of the list is shown.
  bool fill(List& list, const std::vector<Server>& servers, const std::optional<Server>& current,
            const std::string& query);
  Task<void> choose(Server server);
  Task<void> refreshThen(std::function<void()> done);
  // The live servers' offer: the tariff sheet, then a refresh after a change.
  Task<void> offerPlus();

  std::vector<std::unique_ptr<Gtk::Widget>> keep_;
  std::unique_ptr<GlassButton> refreshButton_, pingButton_;
  std::unique_ptr<PageScaffold> scaffold_;
  std::string searchText_;
  std::unique_ptr<OrvikField> search_;

  Group emptyGroup_{16};
  std::unique_ptr<GroupRow> emptyRow_;
  List autos_, countries_, live_;
  SectionHeader countriesHeader_{"Все страны"};
  SectionHeader liveHeader_{"Для мобильной сети"};
  Footnote liveNote_{"Живые Серверы работают, когда мобильный интернет ограничен."};
  SectionHeader offerHeader_{"Для мобильной сети"};
  Group offerGroup_{64};
  std::unique_ptr<GroupRow> offerRow_;
  Footnote nothing_;
  Footnote pingNote_{"Пинг проверяется при выключенном VPN."};

  Subscription storeWatch_;
};

}  // namespace kovra
