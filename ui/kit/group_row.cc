/*
 * Builds a list row from labels, an icon and two caller-supplied widgets inside one horizontal
 * box, and keeps its parts in step with its inputs. The constructor packs either the normal or the
 * centred layout, and that choice is fixed from then on. Changes to the subtitle, value, chevron
 * or action end in sync(), which decides what is visible, whether the row takes focus and what it
 * tells assistive technology. Painting adds a highlight under the children while the row is
 * pressed.
 */
#include "ui/kit/group_row.h"

namespace kovra {

GroupRow::GroupRow(const Glib::ustring& title, Action action) : GroupRow([&] {
  Options o;
  o.title = title;
  o.action = std::move(action);
  return o;
}()) {}

GroupRow::GroupRow(Options o)
    : Pressable(std::move(o.action), 14),
      centered_(o.centered),
      wantChevron_(o.chevron),
      row_(Gtk::ORIENTATION_HORIZONTAL, 12),
      texts_(Gtk::ORIENTATION_VERTICAL, 2),
      title_(o.title, 17, o.titleWeight.value_or(o.centered ? 500 : 400), o.titleTint),
      subtitle_(o.subtitle, 13, 400, tint::dim),
      value_(o.value, 17, 400, tint::dim),
      chevron_("chevron-right", 18, tint::faint) {
  // These come and go with the inputs; a parent's show_all() must not
  // bring them back.
  subtitle_.set_no_show_all(true);
  value_.set_no_show_all(true);
  chevron_.set_no_show_all(true);
  // The card clips its rows, so the ring goes inside the row's bounds.
  setRingInset(1);
  row_.set_margin_start(16);
  // Equal side margins keep a centred title in the true middle; the normal form ends closer to the
  // edge.
  row_.set_margin_end(centered_ ? 16 : 12);
  row_.set_margin_top(8);
  row_.set_margin_bottom(8);
  // A size request leaves out margins, so the 8 units above and below are taken off first: a
  // minimum of 52 asks for 36 here. A minimum under 16 becomes 0.
  row_.set_size_request(-1, std::max(0, o.minHeight - 16));

  title_.set_line_wrap(true);
  title_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // GTK applies the two-line limit only when wrapping and ellipsizing are both on.
  title_.set_lines(2);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  subtitle_.set_line_wrap(true);
  subtitle_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  value_.set_ellipsize(Pango::ELLIPSIZE_END);
  value_.set_single_line_mode(true);
  value_.set_xalign(1);
  value_.set_valign(Gtk::ALIGN_CENTER);
  chevron_.set_valign(Gtk::ALIGN_CENTER);

  texts_.set_valign(Gtk::ALIGN_CENTER);
  texts_.pack_start(title_, false, false);
  texts_.pack_start(subtitle_, false, false);

  if (centered_) {
    title_.set_xalign(0.5);
    title_.set_justify(Gtk::JUSTIFY_CENTER);
    row_.set_center_widget(texts_);
  } else {
    row_.pack_start(texts_, true, true);
    // Children packed at the end run from the right edge inwards, so the chevron goes in before
    // the value.
    row_.pack_end(chevron_, false, false);
    row_.pack_end(value_, false, false);
  }
  row_.show_all();
  add(row_);
  set_hexpand(true);
  setLeading(o.leading);
  setTrailing(o.trailing);
  // The base class took the action before this class was built, so the first visible state is
  // worked out here.
  sync();
}

void GroupRow::setTitle(const Glib::ustring& title) {
  title_.set_text(title);
  describe();
}

void GroupRow::setSubtitle(const Glib::ustring& subtitle) {
  subtitle_.set_text(subtitle);
  sync();
}

void GroupRow::setValue(const Glib::ustring& value) {
  value_.set_text(value);
  sync();
}

void GroupRow::setTitleTint(Tint tint) { title_.setTint(tint); }

void GroupRow::setChevron(bool chevron) {
  wantChevron_ = chevron;
  sync();
}

void GroupRow::setLeading(Gtk::Widget* leading) {
  // The row keeps a plain pointer, so the widget must stay alive while it is set here.
  if (leading == leading_) return;
  if (leading_) row_.remove(*leading_);
  leading_ = leading;
  if (leading_ && !centered_) {
    leading_->set_valign(Gtk::ALIGN_CENTER);
    row_.pack_start(*leading_, false, false);
    row_.reorder_child(*leading_, 0);
    leading_->show();
  }
}

void GroupRow::setTrailing(Gtk::Widget* trailing) {
  if (trailing == trailing_) return;
  if (trailing_) row_.remove(*trailing_);
  trailing_ = trailing;
  if (trailing_ && !centered_) {
    trailing_->set_valign(Gtk::ALIGN_CENTER);
    // pack_end children are laid out from the right: the chevron stays last.
    row_.pack_end(*trailing_, false, false);
    auto kids = row_.get_children();
    int chevronAt = 0;
    for (int i = 0; i < int(kids.size()); ++i)
      if (kids[i] == &chevron_) chevronAt = i;
    row_.reorder_child(*trailing_, chevronAt + 1);
    trailing_->show();
  }
}

void GroupRow::setMinHeight(int height) { row_.set_size_request(-1, std::max(0, height - 16)); }

void GroupRow::actionChanged() { sync(); }

void GroupRow::sync() {
  subtitle_.set_visible(!centered_ && !subtitle_.get_text().empty());
  value_.set_visible(!centered_ && !value_.get_text().empty());
  chevron_.set_visible(!centered_ && wantChevron_ && hasAction());
  // A row without an action is not a control: no focus, no press.
  set_can_focus(hasAction());
  if (auto acc = get_accessible()) acc->set_role(hasAction() ? Atk::ROLE_PUSH_BUTTON : Atk::ROLE_LIST_ITEM);
  describe();
  queue_draw();
}

void GroupRow::describe() {
  setAccessibleName(title_.get_text());
  Glib::ustring more = subtitle_.get_text();
  // A subtitle "Wi-Fi" and a value "On" read as "Wi-Fi, On"; when one is empty there is no stray
  // comma.
  if (!value_.get_text().empty()) more += (more.empty() ? "" : ", ") + value_.get_text();
  if (auto acc = get_accessible()) acc->set_description(more);
}

void GroupRow::paintUnder(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
  if (!hasAction() || !pressed()) return;
  C::fill().apply(cr);
  cr->rectangle(0, 0, width, height);
  cr->fill();
}

}  // namespace kovra
