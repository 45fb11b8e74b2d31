// The round floating button with an icon and an optional count badge.
#pragma once

#include <memory>
#include <string>

#include <gtkmm/box.h>

#include "ui/kit/icon.h"
#include "ui/kit/pressable.h"
#include "ui/kit/row_spinner.h"

namespace kovra {

// A 44-unit glass circle with a 22-unit icon in `text`. When the count is
// above 0, a red pill with the count in white bold digits sits on its top
// right corner. Hovering shows the tooltip, which is also its accessible
// name. While busy it shows a RowSpinner instead of the icon.
class GlassButton : public Pressable {
 public:
  static constexpr int kSize = 44;

  GlassButton(const std::string& icon, const Glib::ustring& tooltip, Action action = {}, int count = 0);

  void setIcon(const std::string& icon);
  void setTooltip(const Glib::ustring& tooltip);
  void setCount(int count);
  int count() const { return count_; }
  void setBusy(bool busy);
  bool busy() const { return busy_; }

  // The badge's text as drawn, empty when no badge shows.
  std::string badgeText() const;
  // Where the badge is drawn, in the button's coordinates (empty when none).
  Gdk::Rectangle badgeRect();

 protected:
  void paintUnder(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) override;
  void paintTop(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  Gtk::Box face_;
  Icon icon_;
  RowSpinner spinner_;
  void describeCount();

  int count_ = 0;
  bool busy_ = false;
};

}  // namespace kovra
