/*
 * Draws a pill whose icon and label give way to a spinner while it is busy. Changes to the busy
 * state, icon or action end in sync(), which derives visibility, opacity and sensitivity from them
 * in one place. The background is painted before the children, so the label, icon or spinner lands
 * on top of it.
 */
#include "ui/kit/pill_button.h"

#include "ui/kit/draw.h"

namespace kovra {

PillButton::PillButton(const Glib::ustring& label, Action action, const std::string& icon, Tint fill, Tint ink,
                       Tint pressedOverlay)
    : Pressable(std::move(action), kHeight / 2.0),
      fill_(fill),
      pressedOverlay_(pressedOverlay),
      content_(Gtk::ORIENTATION_HORIZONTAL, 8),
      icon_(icon, 20, ink),
      label_(label, 17, 600, ink),
      spinner_(20, 2.5, ink) {
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  // Shown or hidden by sync(), whatever a parent's show_all() says.
  icon_.set_no_show_all(true);
  label_.set_no_show_all(true);
  spinner_.set_no_show_all(true);
  content_.set_halign(Gtk::ALIGN_CENTER);
  content_.set_valign(Gtk::ALIGN_CENTER);
  content_.set_margin_start(20);
  content_.set_margin_end(20);
  content_.pack_start(icon_, false, false);
  content_.pack_start(label_, false, false);
  content_.pack_start(spinner_, false, false);
  content_.show_all();
  add(content_);
  set_size_request(-1, kHeight);
  set_hexpand(true);
  setAccessibleName(label);
  // The action went straight to the base constructor without actionChanged(), so the first look is
  // set here.
  sync();
}

void PillButton::setLabel(const Glib::ustring& label) {
  label_.set_text(label);
  setAccessibleName(label);
}

void PillButton::setIcon(const std::string& icon) {
  icon_.setName(icon);
  sync();
}

void PillButton::setInk(Tint ink) {
  icon_.setTint(ink);
  label_.setTint(ink);
  spinner_.setTint(ink);
}

void PillButton::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  sync();
}

void PillButton::on_clicked() {
  // A busy button stays sensitive, so clicks still arrive here and are dropped.
  if (busy_) return;
  Pressable::on_clicked();
}

void PillButton::actionChanged() { sync(); }

void PillButton::sync() {
  icon_.set_visible(!busy_ && !icon_.name().empty());
  label_.set_visible(!busy_);
  spinner_.set_visible(busy_);
  // With no action and not busy the opacity is 0.45; with no action but busy it stays 1.0.
  set_opacity(faded() ? 0.45 : 1.0);
  // Without an action the button is out of use: skipped by Tab and shown as
  // disabled to assistive technology. A busy button keeps its focus.
  set_sensitive(!faded());
  queue_draw();
}

void PillButton::paintUnder(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
  // Half the height as radius makes the ends semicircles: 52 high gives 26.
  draw::roundedRect(cr, 0, 0, width, height, height / 2.0);
  fill_.get().apply(cr);
  // The path is kept so the pressed overlay can fill the same shape; begin_new_path() then drops
  // it before later drawing on this context.
  cr->fill_preserve();
  if (pressed() && !busy_ && hasAction()) {
    pressedOverlay_.get().apply(cr);
    cr->fill_preserve();
  }
  cr->begin_new_path();
}

PrimaryButton::PrimaryButton(const Glib::ustring& label, Action action, const std::string& icon)
    : PillButton(label, std::move(action), icon, tint::brand, tint::white, Tint(0x3DFFFFFF)) {}

void PrimaryButton::paintUnder(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
  // This call ends with an empty path, so the outline is built again for the focus overlay.
  PillButton::paintUnder(cr, width, height);
  if (focusShown()) {
    // Under the label, as an ink overlay, so the white label stays on top.
    draw::roundedRect(cr, 0, 0, width, height, height / 2.0);
    cr->set_source_rgba(1, 1, 1, 0.54);
    cr->fill();
  }
}

SecondaryButton::SecondaryButton(const Glib::ustring& label, Action action, const std::string& icon,
                                 Tint labelColor)
    : PillButton(label, std::move(action), icon, tint::fill, labelColor, tint::fill) {}

}  // namespace kovra
