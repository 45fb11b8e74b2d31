// The light and dark style sheets built from the palette, and the one Theme
// object that installs them and tells custom-drawn controls to repaint.
#pragma once

#include <string>

#include <glibmm/refptr.h>
#include <sigc++/signal.h>

namespace Gtk {
class CssProvider;
}

namespace kovra {

// The style sheet for one brightness. Besides GTK's own widgets (windows,
// entries, text views, switches, spinners, progress bars, separators,
// tooltips, scroll bars) it styles these classes, which the toolkit's
// surfaces put on their widgets:
//   .kovra-page                        page background
//   .kovra-dialog / -title / -body     dialogs: `card`, radius 28, 19 semi-bold title, 15 body
//   .kovra-dialog-backdrop             dimming behind dialogs and sheets
//   .kovra-sheet                       bottom sheets: radius 38 on top, square bottom
//   .kovra-toast                       toasts: dark pill, white 15 text, radius 18
//   .kovra-text-button                 text buttons: `accent`, 16 semi-bold
//   .kovra-field (.focused)            the box around an OrvikField
//   .kovra-list-tile                   plain list rows: `accent` icons, `text` labels
//   .kovra-card                        scrolled lists inside a `card` surface
// Viewports paint the page background (sheet/dialog/card inside those).
// Never put an opaque class (.kovra-page, .kovra-sheet …) on the child of a
// viewport: GTK's viewport then trusts the child to cover everything and
// leaves the child's margins unpainted (black).
// Toast placement (inset 16 from the sides, 104 from the bottom) is a margin
// the toast's container gives it; the values are kToastInset*.
std::string buildTheme(bool dark);

inline constexpr int kToastInsetSide = 16;
inline constexpr int kToastInsetBottom = 104;

class Theme {
 public:
  static Theme& i();

  bool dark() const { return dark_; }

  // Loads the style sheet into a provider on the default screen (once). Needs
  // an open display; before it is called, setDark only changes the palette.
  void install();

  // Switches the palette, the style sheet and GTK's own dark preference, then
  // tells every listener. Does nothing when the brightness is unchanged.
  void setDark(bool dark);

  // Emitted after a switch with the new brightness.
  sigc::signal<void(bool)>& signalChanged() { return changed_; }

 private:
  Theme() = default;
  void load();

  bool dark_ = false;
  Glib::RefPtr<Gtk::CssProvider> provider_;
  sigc::signal<void(bool)> changed_;
};

}  // namespace kovra
