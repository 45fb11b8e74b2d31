/*
 * Builds the head of a sheet: a painted grab handle above a row with the close button and the
 * title. The close action is looked up at each press, so setOnClose can supply it after
 * construction.
 */
#include "ui/kit/sheet_header.h"

#include "ui/kit/draw.h"

namespace kovra {

SheetHeader::SheetHeader(const Glib::ustring& title, Close onClose)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6),
      row_(Gtk::ORIENTATION_HORIZONTAL, 8),
      close_("close", "Закрыть"),
      title_(title, 17, 600),
      onClose_(std::move(onClose)) {
  handle_.set_size_request(36, 5);
  handle_.set_halign(Gtk::ALIGN_CENTER);
  handle_.set_margin_top(8);
  handle_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    C::watch(handle_);
    // Radius 2.5 is half the handle's height of 5, which makes its ends full half circles.
    draw::roundedRect(cr, 0, 0, handle_.get_allocated_width(), handle_.get_allocated_height(), 2.5);
    C::faint().apply(cr, 0.5);
    cr->fill();
    return true;
  });
  close_.setAction([this] {
    if (onClose_) {
      // Runs a copy, because the action may replace onClose_ or destroy this header, and a
      // std::function must not be destroyed while it runs.
      Close run = onClose_;
      run();
    }
  });
  title_.set_xalign(0.5);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.set_hexpand(true);
  blank_.set_size_request(GlassButton::kSize, GlassButton::kSize);
  row_.set_margin_start(16);
  row_.set_margin_end(16);
  row_.pack_start(close_, false, false);
  row_.pack_start(title_, true, true);
  row_.pack_start(blank_, false, false);
  pack_start(handle_, false, false);
  pack_start(row_, false, false);
  show_all();
}

void SheetHeader::setTitle(const Glib::ustring& title) { title_.set_text(title); }

void SheetHeader::setOnClose(Close onClose) { onClose_ = std::move(onClose); }

}  // namespace kovra
