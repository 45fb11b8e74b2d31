/*
 * Puts an icon or a spinner on a painted glass disc, with a count badge on top. Pressable takes
 * the action, while paintUnder and paintTop add the disc and the badge in the button's own
 * coordinates. The count is kept at 0 or more; badgeText, badgeRect and the accessible description
 * derive from it, so setCount refreshes the description and the drawing together.
 */
#include "ui/kit/glass_button.h"

#include <cmath>
#include <string>

#include "ui/kit/draw.h"
#include "ui/kit/glass.h"

namespace kovra {

namespace {
constexpr double kBadgeHeight = 18;
constexpr double kBadgeText = 11;
}  // namespace

GlassButton::GlassButton(const std::string& icon, const Glib::ustring& tooltip, Action action, int count)
    : Pressable(std::move(action), kSize / 2.0), icon_(icon, 22, tint::text), count_(std::max(0, count)) {
  face_.set_size_request(kSize, kSize);
  face_.set_halign(Gtk::ALIGN_CENTER);
  face_.set_valign(Gtk::ALIGN_CENTER);
  icon_.set_halign(Gtk::ALIGN_CENTER);
  icon_.set_valign(Gtk::ALIGN_CENTER);
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  face_.set_center_widget(icon_);
  face_.show_all();
  add(face_);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  setTooltip(tooltip);
  describeCount();
}

// The badge is only painted: a screen reader hears the count from the
// description.
void GlassButton::describeCount() {
  if (auto acc = get_accessible())
    acc->set_description(count_ > 0 ? "Непрочитанных: " + std::to_string(count_) : std::string());
}

void GlassButton::setIcon(const std::string& icon) { icon_.setName(icon); }

void GlassButton::setTooltip(const Glib::ustring& tooltip) {
  set_tooltip_text(tooltip);
  setAccessibleName(tooltip);
}

void GlassButton::setCount(int count) {
  // Clamped before the comparison, so a negative count on a button at 0 changes nothing.
  count = std::max(0, count);
  if (count == count_) return;
  count_ = count;
  describeCount();
  queue_resize();  // the badge widens the painted area
  queue_draw();
}

void GlassButton::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  face_.remove(busy ? static_cast<Gtk::Widget&>(icon_) : static_cast<Gtk::Widget&>(spinner_));
  // The spinner needs its own show: the constructor's show_all ran while only the icon was in
  // face_.
  face_.set_center_widget(busy ? static_cast<Gtk::Widget&>(spinner_) : static_cast<Gtk::Widget&>(icon_));
  (busy ? static_cast<Gtk::Widget&>(spinner_) : static_cast<Gtk::Widget&>(icon_)).show();
}

std::string GlassButton::badgeText() const { return count_ > 0 ? std::to_string(count_) : std::string(); }

Gdk::Rectangle GlassButton::badgeRect() {
  if (count_ <= 0) return {};
  auto layout = draw::textLayout(*this, badgeText(), kBadgeText, 700);
  int tw = 0, th = 0;
  layout->get_pixel_size(tw, th);
  // The pill is never narrower than it is high: text 7 wide gives 18, a circle, and text 14 wide
  // gives 24. On a 44-wide button the latter spans x from 24 to 48.
  const int w = std::max(int(kBadgeHeight), tw + 10);
  const int right = get_allocated_width() + 4;
  return Gdk::Rectangle(right - w, -4, w, int(kBadgeHeight));
}

void GlassButton::on_size_allocate(Gtk::Allocation& allocation) {
  Pressable::on_size_allocate(allocation);
  // The badge sticks out 4 units at the top and right, so it depends on this margin too.
  draw::extendClip(*this, Glass::shadowReach());
}

void GlassButton::paintUnder(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
  const double d = std::min(width, height);
  Glass::paint(cr, (width - d) / 2, (height - d) / 2, d, d, d / 2);
}

void GlassButton::paintTop(const Cairo::RefPtr<Cairo::Context>& cr, int, int) {
  if (count_ <= 0) return;
  Gdk::Rectangle r = badgeRect();
  cr->save();
  draw::roundedRect(cr, r.get_x(), r.get_y(), r.get_width(), r.get_height(), kBadgeHeight / 2);
  C::badgeRed.apply(cr);
  cr->fill();
  // Must match the text, size and weight measured in badgeRect, or the digits would not fit the
  // pill.
  auto layout = draw::textLayout(*this, badgeText(), kBadgeText, 700);
  int tw = 0, th = 0;
  layout->get_pixel_size(tw, th);
  C::white.apply(cr);
  cr->move_to(r.get_x() + (r.get_width() - tw) / 2.0, r.get_y() + (r.get_height() - th) / 2.0);
  layout->show_in_cairo_context(cr);
  cr->restore();
}

}  // namespace kovra
