/*
 * Stacks three wrapped, left-aligned labels in a vertically centred box and makes that box the
 * page's content.
 */
#include "app/settings_error_page.h"

namespace kovra {

SettingsErrorPage::SettingsErrorPage(std::string error)
    : Page(kName),
      title_(kTitle, 22, 700),
      error_(error, 15, 400),
      hint_(kHint, 15, 400, tint::dim) {
  for (StyledLabel* l : {&title_, &error_, &hint_}) {
    l->set_line_wrap(true);
    l->set_xalign(0);
    // Caps the width a long message asks for, so it wraps instead of stretching the window.
    l->set_max_width_chars(60);
  }
  // The message is what gets pasted into a bug report.
  error_.set_selectable(true);
  box_.set_border_width(32);
  box_.set_valign(Gtk::ALIGN_CENTER);
  box_.pack_start(title_, Gtk::PACK_SHRINK);
  box_.pack_start(error_, Gtk::PACK_SHRINK);
  box_.pack_start(hint_, Gtk::PACK_SHRINK);
  box_.show_all();
  setContent(box_);
}

}  // namespace kovra
