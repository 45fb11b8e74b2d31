// The "back" control at the top left of pushed pages.
#pragma once

#include <gtkmm/box.h>

#include "ui/kit/glass.h"
#include "ui/kit/icon.h"
#include "ui/kit/labels.h"
#include "ui/kit/pressable.h"

namespace kovra {

// A glass pill with a left chevron and the label (17, medium). Activating it
// runs the action, which the page host sets to close the current page
// through the navigator (so the page's guard against closing is asked).
class BackPill : public Pressable {
 public:
  explicit BackPill(const Glib::ustring& label, Action action = {});

  void setLabel(const Glib::ustring& label);
  Glib::ustring label() const { return label_.get_text(); }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  Glass glass_;
  Gtk::Box row_;
  Icon chevron_;
  StyledLabel label_;
};

}  // namespace kovra
