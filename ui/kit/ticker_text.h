// A line of text that changes every second or so (the connection's clock).
#pragma once

#include <gtkmm/widget.h>
#include <pangomm/layout.h>

#include "ui/kit/color.h"
#include "ui/kit/palette.h"

namespace kovra {

// Draws one line in the kit's type (size in units, weight, palette colour,
// optional tabular digits) like a StyledLabel, but a new text costs a redraw
// only: the window is laid out again only when the text's size changes
// (a label re-measures itself and every container above it on each
// set_text). A size request (set_size_request) gives the text a slot: a
// text that still fits it costs a redraw only, even when its own width
// changes (the speeds). Read by screen readers as a label with the text as
// its name.
class TickerText : public Gtk::Widget {
 public:
  explicit TickerText(const Glib::ustring& text = {}, double size = 17, int weight = 400, Tint tint = tint::text);

  void setText(const Glib::ustring& text);
  Glib::ustring text() const { return text_; }
  void setTabularDigits(bool on);
  // Where the text sits in a wider allocation: 0 at the start, 0.5 centred.
  void setXAlign(double xalign);

  // The size the text takes, in pixels.
  int textWidth() const { return width_; }
  int textHeight() const { return height_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_style_updated() override;
  void on_screen_changed(const Glib::RefPtr<Gdk::Screen>& previous) override;

 private:
  // Lays the text out again; a new size queues a resize, else a redraw.
  void relayout(bool restyle);

  Glib::ustring text_;
  double size_;
  int weight_;
  Tint tint_;
  bool tabular_ = false;
  double xalign_ = 0.5;
  Glib::RefPtr<Pango::Layout> layout_;
  int width_ = 0, height_ = 0;
};

}  // namespace kovra
