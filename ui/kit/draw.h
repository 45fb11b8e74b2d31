// Small cairo helpers shared by the custom-drawn controls.
#pragma once

#include <string>

#include <cairomm/context.h>
#include <gdkmm/rectangle.h>
#include <glibmm/ustring.h>
#include <pangomm/layout.h>

#include "ui/kit/color.h"
#include "ui/kit/palette.h"

namespace Gtk {
class Widget;
}

namespace kovra::draw {

// Adds a rounded rectangle to the path; the radius is clamped to half the
// shorter side, so radius >= h/2 gives a pill.
void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r);

// Paints a soft shadow of the rounded rectangle. The blur is approximated by
// nested shapes whose opacity adds up to the shadow colour in the middle and
// fades out linearly across the blur radius.
void shadow(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r,
            const Shadow& s);

// The 3-unit focus ring just outside (x, y, w, h): brand blue in light mode,
// white in dark mode.
void focusRing(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double radius);
inline constexpr double kRingWidth = 3;

// Lets a no-window widget paint `margin` units outside its allocation (for
// shadows, rings, badges). Call after the base class's size_allocate.
void extendClip(Gtk::Widget& widget, int margin);
void extendClip(Gtk::Widget& widget, int left, int top, int right, int bottom);

// A text layout in the widget's font with the given size (units = px),
// weight (400 regular … 700 bold) and letter spacing in px.
Glib::RefPtr<Pango::Layout> textLayout(Gtk::Widget& widget, const Glib::ustring& text, double size,
                                       int weight = 400, double letterSpacing = 0);

}  // namespace kovra::draw
