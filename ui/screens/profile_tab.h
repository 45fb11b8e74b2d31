// The profile tab's root page: the account card, the balance with top-up and
// history, the subscription rows (tariff, Plus, devices, or the activation
// rows), the connection mode, more account pages and links, the update
// check, sign-out and the theme note. Built once; sync() copies the Store
// and the unread count into it on every change.
#pragma once

#include <any>
#include <memory>
#include <vector>

#include <gtkmm/switch.h>

#include "async/broadcast.h"
#include "async/completion.h"
#include "ui/kit/kit.h"
#include "ui/toolkit/page.h"

namespace kovra {

class Navigator;

// One of the two connection-mode rows (tunnel or proxy): its tile, title and
// subtitle, and a switch that is on when its mode is the current one. The
// switch turned on asks for the row's mode, turned off for the other one;
// pressing the row flips it. Both rows stay, so either switches both ways.
class ModeRow : public GroupRow {
 public:
  // Increased to make every mode row and section redraw: when a switch
  // starts and ends, and when the bypass screen closes.
  static Notifier<int>& changed();
  // A mode switch is under way (rows and switches are disabled meanwhile).
  static bool switching();
  // Tests: no switch under way, counter at 0.
  static void resetForTest();

  explicit ModeRow(bool proxy);

  // Switches to proxy mode (or tunnel mode): asks first while connected,
  // then stops the VPN and stores the mode. The VPN stays off afterwards.
  Task<void> set(bool proxy);
  void sync();

  bool proxyRow() const { return proxy_; }
  Gtk::Switch& toggle() { return switch_; }

 private:
  void request(bool proxy);

  bool proxy_;
  bool syncing_ = false;
  // Expires with the row, for callbacks that may come after it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  IconTile tile_;
  Gtk::Switch switch_;
  Subscription watch_;
};

// The "VPN" section: both mode rows and, in proxy mode, "Программы".
class ModeSection : public Group {
 public:
  explicit ModeSection(std::function<void()> openApps);
  void sync();

  ModeRow& tunnelRow() { return tunnel_; }
  ModeRow& proxyRow() { return proxy_; }
  GroupRow& appsRow() { return *apps_; }

 private:
  ModeRow tunnel_{false};
  ModeRow proxy_{true};
  IconTile appsTile_;
  std::unique_ptr<GroupRow> apps_;
  Subscription watch_;
};

// The red count badge of the notifications row.
class CountBadge : public Gtk::Widget {
 public:
  explicit CountBadge(int n = 0);
  void setCount(int n);
  int count() const { return n_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  int widthFor() const;
  int n_ = 0;
};

class ProfileTab : public Page {
 public:
  ProfileTab();
  ~ProfileTab() override;

  void sync();

  // The balance card's parts from the Store.
  void balance();
  // The count badge of the notifications row (shown from 1).
  static std::unique_ptr<CountBadge> count(int n);
  // Asks, then signs out.
  Task<void> logout();
  // The tariff sheet and change; the Store is refreshed after a change.
  Task<void> changeTariff();
  // The top-up; the Store is refreshed afterwards, once more 20 s after a
  // payment.
  Task<void> topUp();

  // For tests.
  GroupRow* row(const Glib::ustring& title) const;
  GlassButton& bell() { return *bell_; }
  ModeSection& modes() { return *modes_; }
  Glib::ustring accountShown() const { return accountRow_->title(); }
  Glib::ustring balanceShown() const { return balanceValue_.get_text(); }
  Glib::ustring daysShown() const { return days_.get_text(); }
  CountBadge& newsBadge() { return *newsBadge_; }
  PageScaffold& scaffold() { return *scaffold_; }

 private:
  void build();
  GroupRow& addRow(Group& group, const char* icon, std::uint32_t colour, const Glib::ustring& title,
                   Pressable::Action action, const Glib::ustring& subtitle = {}, const Glib::ustring& value = {});
  Group& section(const char* title, int indent = 60);
  Navigator* root();
  // Opens `page` over the home screen and refreshes the account quietly when
  // it closes.
  void openOnTop(std::unique_ptr<Page> page, bool refreshAfter);
  Task<void> awaitClose(Completion<std::any> closed, bool refreshAfter);
  Task<void> openApps();
  Task<void> refreshThen(std::function<void()> done);
  void openNews();
  void openDevices();
  void openReferral();

  std::vector<std::unique_ptr<Gtk::Widget>> keep_;
  std::unique_ptr<GlassButton> bell_;
  std::unique_ptr<PageScaffold> scaffold_;
  MaxWidth width_{PageScaffold::kMaxWidth};
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};

  std::unique_ptr<GroupRow> accountRow_;
  StyledLabel balanceValue_;
  StyledLabel days_;

  GroupRow* tariffRow_ = nullptr;
  GroupRow* plusRow_ = nullptr;
  GroupRow* devicesRow_ = nullptr;
  GroupRow* activateBaseRow_ = nullptr;
  GroupRow* activatePlusRow_ = nullptr;
  std::unique_ptr<ModeSection> modes_;
  GroupRow* inviteRow_ = nullptr;
  GroupRow* newsRow_ = nullptr;
  std::unique_ptr<CountBadge> newsBadge_;
  std::vector<GroupRow*> rows_;

  Subscription storeWatch_, newsWatch_;
};

}  // namespace kovra
