// The home screen's floating glass tab bar: three equal items (VPN, servers,
// profile); the selected one sits on a `fill` background with its icon and
// label in `accent`, and the change fades over 200 ms.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include "ui/kit/glass.h"
#include "ui/kit/icon.h"
#include "ui/kit/labels.h"
#include "ui/kit/pressable.h"

namespace kovra {

class TabItem : public Pressable {
 public:
  static constexpr int kWidth = 92;
  static constexpr int kHeight = 52;

  TabItem(const Glib::ustring& label, std::string icon, std::string selectedIcon, Action action);

  void setSelected(bool selected);
  bool selected() const { return selected_; }

 protected:
  void paintUnder(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) override;

 private:
  bool tick(const Glib::RefPtr<Gdk::FrameClock>& clock);

  std::string icon_, selectedIcon_;
  Gtk::Box box_;
  Icon iconView_;
  StyledLabel label_;
  bool selected_ = false;
  double shown_ = 0;  // the background's opacity, animated towards selected_
  double from_ = 0;
  gint64 start_ = 0;
  guint tickId_ = 0;
};

class TabBar : public Glass {
 public:
  static constexpr int kDuration = 200;  // ms

  explicit TabBar(std::function<void(int)> onSelect);

  void setSelected(int index);
  int selected() const { return selected_; }
  TabItem& item(int index) { return *items_.at(index); }

 private:
  std::array<std::unique_ptr<TabItem>, 3> items_;
  int selected_ = -1;
};

}  // namespace kovra
