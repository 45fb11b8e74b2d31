/*
 * Draws the row of tabs and fades the highlight behind the chosen one. A press only runs the
 * callback given to the bar; the highlight moves when the owner calls setSelected, which hands
 * each item its new state. The item then animates shown_ from a frame-clock callback, and
 * paintUnder uses that value as the background's opacity.
 */
#include "ui/screens/tab_bar.h"

#include <gdkmm/frameclock.h>
#include <atkmm/stateset.h>

#include "ui/kit/draw.h"
#include "ui/kit/palette.h"

namespace kovra {

TabItem::TabItem(const Glib::ustring& label, std::string icon, std::string selectedIcon, Action action)
    : Pressable(std::move(action), 26),
      icon_(std::move(icon)),
      selectedIcon_(std::move(selectedIcon)),
      box_(Gtk::ORIENTATION_VERTICAL, 2),
      iconView_(icon_, 22, tint::text),
      label_(label, 11, 600) {
  iconView_.set_halign(Gtk::ALIGN_CENTER);
  label_.set_halign(Gtk::ALIGN_CENTER);
  box_.pack_start(iconView_, false, false);
  box_.pack_start(label_, false, false);
  box_.set_valign(Gtk::ALIGN_CENTER);
  add(box_);
  set_size_request(kWidth, kHeight);
  // Inside the item: the bar around it would cut a ring drawn outside, and
  // leave bits of it behind when the focus moves on.
  setRingInset(0);
  setAccessibleName(label);
  show_all();
}

void TabItem::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  iconView_.setName(selected ? selectedIcon_ : icon_);
  iconView_.setTint(selected ? tint::accent : tint::text);
  label_.setTint(selected ? tint::accent : tint::text);
  if (auto acc = get_accessible()) {
    // Screen readers hear which tab is current.
    acc->set_description(selected ? "выбрано" : "");
  }
  // The fade starts from the opacity on screen, so a reversal midway does not jump: an item
  // deselected at 0.4 goes from 0.4 to 0. A zero start_ makes the next tick take its own frame
  // time as the beginning.
  from_ = shown_;
  start_ = 0;
  // A callback that is already running is reused, as it reads the new from_, start_ and target. An
  // unmapped item takes its final opacity at once.
  if (!tickId_ && get_mapped()) {
    tickId_ = add_tick_callback(sigc::mem_fun(*this, &TabItem::tick));
  } else if (!get_mapped()) {
    shown_ = selected ? 1 : 0;
  }
  queue_draw();
}

bool TabItem::tick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  const gint64 now = clock->get_frame_time();
  if (!start_) start_ = now;
  // Frame times are in microseconds, hence the factor of 1000: 100,000 µs into the 200 ms fade
  // gives t = 0.5.
  const double t = std::min(1.0, (now - start_) / (TabBar::kDuration * 1000.0));
  const double target = selected_ ? 1 : 0;
  shown_ = from_ + (target - from_) * t;
  queue_draw();
  if (t >= 1) {
    tickId_ = 0;
    return false;
  }
  return true;
}

void TabItem::paintUnder(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
  C::watch(*this);
  if (shown_ <= 0) return;
  draw::roundedRect(cr, 0, 0, width, height, height / 2.0);
  C::fill().apply(cr, shown_);
  cr->fill();
}

TabBar::TabBar(std::function<void(int)> onSelect) : Glass(32, 6) {
  struct Def {
    const char* label;
    const char* icon;
    const char* selectedIcon;
  };
  const Def defs[3] = {{"VPN", "shield", "shield-fill"}, {"Серверы", "globe", "globe"}, {"Профиль", "person", "person-fill"}};
  auto& row = *Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  row.set_homogeneous(true);
  for (int i = 0; i < 3; ++i) {
    items_[i] = std::make_unique<TabItem>(defs[i].label, defs[i].icon, defs[i].selectedIcon,
                                          [onSelect, i] { onSelect(i); });
    row.pack_start(*items_[i], true, true);
  }
  pack_start(row, false, false);
  row.show();
  get_accessible()->set_role(Atk::ROLE_PAGE_TAB_LIST);
  get_accessible()->set_name("Вкладки");
}

// An index outside 0 to 2 leaves no item selected.
void TabBar::setSelected(int index) {
  selected_ = index;
  for (int i = 0; i < 3; ++i) items_[i]->setSelected(i == index);
}

}  // namespace kovra
