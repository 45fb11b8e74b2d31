// The top of every bottom sheet.
#pragma once

#include <functional>

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>

#include "ui/kit/glass_button.h"
#include "ui/kit/labels.h"

namespace kovra {

// A grab handle (36×5 rounded bar, `faint` at half opacity), then a row with
// a close glass button at the left ("Закрыть"), the centred title (17,
// semi-bold) and a blank of the button's width at the right so the title
// stays centred. The close button runs the close action, which the sheet
// host sets to dismiss the sheet.
class SheetHeader : public Gtk::Box {
 public:
  using Close = std::function<void()>;

  explicit SheetHeader(const Glib::ustring& title, Close onClose = {});

  void setTitle(const Glib::ustring& title);
  void setOnClose(Close onClose);
  GlassButton& closeButton() { return close_; }

 private:
  Gtk::DrawingArea handle_;
  Gtk::Box row_;
  GlassButton close_;
  StyledLabel title_;
  Gtk::Box blank_;
  Close onClose_;
};

}  // namespace kovra
