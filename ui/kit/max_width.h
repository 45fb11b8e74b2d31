// A container that keeps its child at most a given width, centred.
#pragma once

#include <gtkmm/bin.h>

namespace kovra {

// Gives its child the full width up to `maxWidth` and centres it in any extra
// space; heights follow the width the child really gets.
class MaxWidth : public Gtk::Bin {
 public:
  explicit MaxWidth(int maxWidth = 600);
  void setMaxWidth(int maxWidth);
  int maxWidth() const { return max_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  int max_;
};

}  // namespace kovra
