/*
 * Stacks rows on a rounded card with thin lines between them. The box's spacing leaves a one-unit
 * gap between visible rows, and on_draw asks dividers for those gaps on each draw, so showing,
 * hiding or removing a row needs no bookkeeping here.
 */
#include "ui/kit/group.h"

#include "ui/kit/draw.h"

namespace kovra {

Group::Group(int dividerIndent, std::optional<Tint> background)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 1), indent_(dividerIndent), background_(background) {
  // The box's spacing is only put between visible children: exactly the one
  // unit each divider needs.
  set_hexpand(true);
}

void Group::addRow(Gtk::Widget& row) { pack_start(row, false, false); }

void Group::removeRow(Gtk::Widget& row) { remove(row); }

void Group::clearRows() {
  // get_children returns a separate list, so removing rows does not disturb the loop.
  for (Gtk::Widget* w : get_children()) remove(*w);
}

std::vector<Gtk::Widget*> Group::rows() const {
  auto children = const_cast<Group*>(this)->get_children();
  return {children.begin(), children.end()};
}

void Group::setDividerIndent(int indent) {
  indent_ = indent;
  queue_draw();
}

void Group::setBackground(std::optional<Tint> background) {
  background_ = background;
  queue_draw();
}

std::vector<int> Group::dividers() const {
  std::vector<int> out;
  const Gtk::Allocation own = get_allocation();
  const Gtk::Widget* previous = nullptr;
  for (Gtk::Widget* w : rows()) {
    if (!w->get_visible()) continue;
    if (previous) {
      const Gtk::Allocation a = previous->get_allocation();
      // Rows are allocated in the same window coordinates as the group, so its own y is
      // subtracted: a group at y = 100 whose first row is 48 high gives 48.
      out.push_back(a.get_y() + a.get_height() - own.get_y());
    }
    previous = w;
  }
  return out;
}

bool Group::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  C::watch(*this);
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  cr->save();
  draw::roundedRect(cr, 0, 0, w, h, kRadius);
  // The clip stays on while the rows draw, so their corners are cut to the card's.
  cr->clip();
  (background_ ? background_->get() : C::card()).apply(cr);
  cr->paint();
  Gtk::Box::on_draw(cr);
  C::sep().apply(cr);
  for (int y : dividers()) {
    cr->rectangle(indent_, y, std::max(0.0, w - indent_), 1);
    cr->fill();
  }
  cr->restore();
  return false;
}

}  // namespace kovra
