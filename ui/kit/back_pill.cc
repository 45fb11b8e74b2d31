/*
 * Builds the pill by nesting the chevron and label in a row, the row in the glass and the glass in
 * the pressable base, which receives the action.
 */
#include "ui/kit/back_pill.h"

#include "ui/kit/draw.h"

namespace kovra {

BackPill::BackPill(const Glib::ustring& label, Action action)
    : Pressable(std::move(action), 20),
      glass_(20, 0),
      row_(Gtk::ORIENTATION_HORIZONTAL, 2),
      chevron_("chevron-left", 20, tint::text),
      label_(label, 17, 500) {
  row_.pack_start(chevron_, false, false);
  row_.pack_start(label_, false, false);
  glass_.setChild(row_);
  row_.set_margin_start(8);
  row_.set_margin_end(14);
  row_.set_margin_top(9);
  row_.set_margin_bottom(9);
  glass_.show_all();
  add(glass_);
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
  setAccessibleName(label);
}

void BackPill::setLabel(const Glib::ustring& label) {
  label_.set_text(label);
  // The accessible name is stored apart from the visible text, so both must change together.
  setAccessibleName(label);
}

void BackPill::on_size_allocate(Gtk::Allocation& allocation) {
  Pressable::on_size_allocate(allocation);
  // Makes room for the glass's shadow, which reaches outside the allocation.
  draw::extendClip(*this, Glass::shadowReach());
}

}  // namespace kovra
