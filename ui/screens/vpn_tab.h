// The VPN tab's root page: the header with the notifications bell, live
// speeds, the power button with the connection's state, the check pill, the
// chosen server and the account's balance and tariff (or the card that
// activates a subscription). Built once; sync() copies the Store into it.
#pragma once

#include <memory>

#include <gtkmm/box.h>

#include "async/broadcast.h"
#include "ui/kit/kit.h"
#include "ui/screens/power_button.h"
#include "ui/screens/server_badge.h"
#include "ui/toolkit/page.h"

namespace kovra {

// A round badge of a colour at 15 % with the icon in that colour.
class SoftBadge : public FixedSquare {
 public:
  SoftBadge(std::string icon, Tint tint, int size = 32);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::string icon_;
  Tint tint_;
};

// One of the two speed pills: at least kWidth wide. Its two lines have the
// room the pill gives them as their slot, so a new speed or total of
// another width is only redrawn, not laid out again with the whole tab.
class SpeedPill : public Glass {
 public:
  static constexpr int kWidth = 150;
  static constexpr int kBadge = 32, kMarginStart = 8, kMarginEnd = 12, kGap = 10;
  static constexpr int kTextSlot = kWidth - kMarginStart - kBadge - kGap - kMarginEnd;

  SpeedPill(std::string word, std::string icon, Tint tint, const char* speedKey, const char* totalKey);
  void set(const nlohmann::ordered_json& stats);
  Glib::ustring speed() const { return speed_.text(); }
  Glib::ustring total() const { return total_.text(); }

 private:
  std::string word_;
  const char* speedKey_;
  const char* totalKey_;
  Gtk::Box row_;
  SoftBadge badge_;
  Gtk::Box texts_;
  TickerText speed_;
  TickerText total_;
};

// A balance or tariff tile.
class AccountTile : public Pressable {
 public:
  AccountTile(const Glib::ustring& caption, Action action);
  void set(const Glib::ustring& value, const Glib::ustring& footer);

 protected:
  void paintUnder(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) override;

 private:
  Glib::ustring caption_;
  Gtk::Box box_;
  StyledLabel captionLabel_, value_, footer_;
};

class VpnTab : public Page {
 public:
  static constexpr int kMaxWidth = 520;
  static constexpr int kSpeedRowHeight = 54;
  static constexpr int kPillSlot = 38;
  static constexpr int kFadeMs = 300;

  VpnTab();
  ~VpnTab() override;

  void sync();

  // For tests.
  PowerButton& powerButton() { return *power_; }
  Glib::ustring stateTitle() const { return title_.get_text(); }
  Glib::ustring stateLine() const { return line_.get_text(); }
  Glib::ustring clockText() const { return clock_.text(); }

 private:
  void build();
  void syncStats();
  void syncClock();
  void fadeSpeeds(bool shown);
  bool fadeTick(const Glib::RefPtr<Gdk::FrameClock>& clock);
  Task<void> refreshThen(std::function<void()> done);

  std::vector<std::unique_ptr<Gtk::Widget>> keep_;
  std::unique_ptr<PageScaffold> scaffold_;
  MaxWidth width_{kMaxWidth};
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};

  std::unique_ptr<GlassButton> bell_;
  Gtk::Box speeds_{Gtk::ORIENTATION_HORIZONTAL, 12};
  std::unique_ptr<SpeedPill> down_, up_;
  double speedsShown_ = 0, speedsFrom_ = 0, speedsTarget_ = 0;
  gint64 fadeStart_ = 0;
  guint fadeTick_ = 0;

  Gtk::Overlay powerBlock_;
  std::unique_ptr<Halo> halo_;
  std::unique_ptr<PowerButton> power_;
  StyledLabel title_;
  StyledLabel line_;
  // Ticks every second: redrawn, laid out again only when its width changes.
  TickerText clock_;
  Gtk::Box pillSlot_{Gtk::ORIENTATION_HORIZONTAL, 0};
  std::unique_ptr<Pressable> checkPill_;
  Gtk::Box checkRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Icon checkIcon_;
  RowSpinner checkSpinner_;
  StyledLabel checkLabel_;    // the whole text, or its head
  StyledLabel checkCountry_;  // the country, cut short when it must
  StyledLabel checkTail_;     // " · 11 мс"

  std::unique_ptr<Group> serverCard_;
  std::unique_ptr<GroupRow> serverRow_;
  std::unique_ptr<ServerBadge> serverBadge_;
  std::unique_ptr<PingText> serverPing_;

  Gtk::Box tiles_{Gtk::ORIENTATION_HORIZONTAL, 12};
  std::unique_ptr<AccountTile> balance_, tariff_;
  std::unique_ptr<Group> activation_;

  Subscription storeWatch_, statsWatch_, tickWatch_, newsWatch_;
};

}  // namespace kovra
