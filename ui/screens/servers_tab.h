// The servers tab's root page: the search box, the automatic entry, all
// countries and the live servers for restricted mobile networks (or the
// offer of them), with buttons that refresh the list and measure latency.
// Built once; sync() re-fills the lists by server name, and the search only
// hides and shows rows.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <glibmm/extraclassinit.h>

#include "async/broadcast.h"
#include "service/server.h"
#include "ui/kit/kit.h"
#include "ui/screens/server_badge.h"
#include "ui/toolkit/page.h"

namespace kovra {

// The rows' style node is named "serverrow", not "button": the theme's
// rules for buttons (many of which depend on a button's place among its
// siblings) do not apply to them, so a row that comes or goes does not make
// the toolkit compute the style of every row after it again.
class ServerRowStyle : public Glib::ExtraClassInit {
 public:
  ServerRowStyle();
};

// One server of the list: its badge, title and protocol, latency and, when
// selected, a check mark.
class ServerRow : public ServerRowStyle, public Pressable {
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

// The card that holds a group's server rows, one under the other with a
// one-unit divider between visible neighbours (the look of the kit's Group).
// Every row has the height of the first visible one, so the list knows its
// own height without asking each row; and only the rows near the part of the
// page in view are laid out and shown on screen, the others wait unmapped
// until scrolling (or the keyboard focus) brings them near. Rows hidden by
// the search take no place.
class ServerList : public Gtk::Container {
 public:
  explicit ServerList(int dividerIndent);
  ~ServerList() override;
  ServerList(const ServerList&) = delete;
  ServerList& operator=(const ServerList&) = delete;

  // The rows in their order: new ones are added, missing ones removed.
  void setRows(const std::vector<ServerRow*>& rows);
  // Which rows the search lets through, in the rows' order.
  void setMatched(const std::vector<bool>& matched);
  // Shown and matched: the row has its place in the list.
  bool listed(const Gtk::Widget* row) const;
  // The rows laid out and mapped now (for tests and the benchmark).
  int laidOut() const;

 protected:
  GType child_type_vfunc() const override;
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  void on_add(Gtk::Widget* widget) override;
  void on_remove(Gtk::Widget* widget) override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_focus(Gtk::DirectionType direction) override;
  void on_set_focus_child(Gtk::Widget* widget) override;
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  std::vector<Gtk::Widget*> shown() const;
  // The height every row gets at `width`.
  int rowHeight(int width) const;
  // Gives `row`, the `index`-th shown row, its place and shows it.
  void place(Gtk::Widget& row, int index, int height);
  // Places the rows near the part in view and puts the others away.
  void layOut();
  void watchScrolling();

  int indent_;
  std::vector<Gtk::Widget*> rows_;
  std::unordered_set<const Gtk::Widget*> unmatched_;
  mutable int tallest_ = 0;  // the tallest row seen laid out
  int height_ = 0;           // the row height of the last layout
  int first_ = 0, last_ = -1;  // shown indices laid out last time
  Glib::RefPtr<Gtk::Adjustment> vadjustment_;
  Gtk::Widget* scrolled_ = nullptr;  // the scrolled page's content (the adjustment's coordinates)
  sigc::connection scrollWatch_, changeWatch_;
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
    ServerList group{54};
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
