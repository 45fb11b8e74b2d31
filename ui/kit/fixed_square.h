// The base of the kit's small drawn widgets that always take the same square.
#pragma once

#include <gtkmm/widget.h>

namespace kovra {

// A windowless widget that asks for exactly `side` units each way, whatever
// it is offered; subclasses only draw. A parent that gives it more space
// gets it centred by the subclass's on_draw.
class FixedSquare : public Gtk::Widget {
 public:
  int side() const { return side_; }

 protected:
  explicit FixedSquare(int side);

  // Changes the square and asks the parent for a new layout.
  void setSide(int side);

  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;

 private:
  int side_;
};

}  // namespace kovra
