/*
 * Turns a style sheet template into GTK CSS for the light or dark palette and keeps it applied to
 * the whole screen. buildTheme fills the template, install puts a single provider on the default
 * screen, and load refills that provider whenever the brightness changes. setDark is the way in
 * for a switch: it updates the flag, the palette and the sheet, and only then emits the signal. It
 * may be called before install, which then loads the sheet for the brightness already chosen.
 */
#include "ui/kit/theme.h"

#include <map>

#include <gdkmm/screen.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/settings.h>
#include <gtkmm/stylecontext.h>

#include "ui/kit/palette.h"

namespace kovra {

namespace {

// Placeholders in braces are replaced by palette values of one brightness.
constexpr const char* kSheet = R"css(
window.background, .kovra-page {
  background-color: {bg};
  color: {text};
}
/* A viewport has a window of its own, so nothing behind it shows through:
   it paints the surface it sits on. */
viewport { background-color: {bg}; }
.kovra-sheet viewport { background-color: {sheetBg}; }
.kovra-dialog viewport, .kovra-card viewport { background-color: {card}; }

/* Text fields: filled with the card colour, no outline at rest, a 1.5-unit
   accent outline while focused. The kit's OrvikField draws the box; the
   entry inside it is bare. */
.kovra-field {
  background-color: {card};
  border-radius: 16px;
  padding: 10px 16px;
  border: none;
  box-shadow: none;
}
.kovra-field.focused { box-shadow: inset 0 0 0 1.5px {accent}; }
.kovra-field.disabled { opacity: 0.55; }
.kovra-field .kovra-field-label { color: {hint}; font-size: 12px; }
.kovra-field .kovra-field-counter { color: {hint}; font-size: 12px; }
.kovra-field entry,
.kovra-field textview,
.kovra-field textview text {
  background: none;
  background-color: transparent;
  border: none;
  border-radius: 0;
  box-shadow: none;
  outline: none;
  padding: 0;
  margin: 0;
  min-height: 0;
  color: {text};
  caret-color: {accent};
}
.kovra-field.bare { background-color: transparent; padding: 0; }
.kovra-field.bare.focused { box-shadow: none; }
entry {
  background-color: {card};
  color: {text};
  caret-color: {accent};
  border-radius: 16px;
  border-color: transparent;
  box-shadow: none;
}
entry:focus { box-shadow: inset 0 0 0 1.5px {accent}; border-color: transparent; }
entry image { color: {hint}; }
textview, textview text { background-color: {card}; color: {text}; }
selection, entry selection, textview text selection, label selection,
*:selected {
  background-color: {accentSel};
  color: {text};
}

/* Focus of GTK's own widgets; the kit's controls draw their own ring. */
*:focus { outline-color: {focus}; outline-style: solid; outline-width: 2px; }
/* A kit field shows its focus once, with its own rounded outline: neither
   the plain entry's square inset nor GTK's dotted outline inside it. */
.kovra-field entry:focus,
.kovra-field textview:focus,
.kovra-field textview text:focus {
  box-shadow: none;
  outline: none;
  border-color: transparent;
}

/* The title bar goes with the program's brightness, not the desktop
   theme's: a light bar over a dark window (or the reverse) looks broken. */
headerbar, headerbar:backdrop,
.titlebar, .titlebar:backdrop {
  background-image: none;
  background-color: {bg};
  color: {text};
  border-color: {sep};
  box-shadow: inset 0 -1px {sep};
  text-shadow: none;
}
headerbar .title, headerbar .subtitle, .titlebar .title { color: {text}; }
headerbar:backdrop .title, .titlebar:backdrop .title { color: {hint}; }
headerbar button, headerbar button:backdrop,
.titlebar button, .titlebar button:backdrop {
  background-image: none;
  background-color: transparent;
  border-color: transparent;
  box-shadow: none;
  text-shadow: none;
  -gtk-icon-shadow: none;
  color: {text};
}
headerbar button:hover, .titlebar button:hover { background-color: {fill}; }
headerbar button:active, .titlebar button:active { background-color: {sep}; }

/* The kit's tap target: a button with every look of a button removed. */
button.kovra-pressable,
button.kovra-pressable:hover,
button.kovra-pressable:active,
button.kovra-pressable:checked,
button.kovra-pressable:focus,
button.kovra-pressable:disabled,
button.kovra-pressable:backdrop {
  background: none;
  border: none;
  border-radius: 0;
  box-shadow: none;
  text-shadow: none;
  -gtk-icon-shadow: none;
  outline: none;
  padding: 0;
  margin: 0;
  min-width: 0;
  min-height: 0;
  color: {text};
  transition: none;
}

/* Dialogs drawn by the toolkit over the page. */
.kovra-dialog {
  background-color: {card};
  border-radius: 28px;
  padding: 24px;
}
.kovra-dialog-title { color: {text}; font-size: 19px; font-weight: 600; }
.kovra-dialog-body { color: {text}; font-size: 15px; }
.kovra-dialog-backdrop { background-color: rgba(0,0,0,{backdrop}); }

/* Bottom sheets: rounded on top, square at the bottom; the kit's
   SheetHeader draws the grab handle. */
.kovra-sheet {
  background-color: {sheetBg};
  border-radius: 38px 38px 0 0;
  color: {text};
}

/* Toasts: a short message floating at the bottom of the window. */
.kovra-toast {
  background-color: {toastBg};
  border-radius: 18px;
  padding: 14px 18px;
  color: #ffffff;
  font-size: 15px;
}
.kovra-toast label { color: #ffffff; font-size: 15px; }

/* Text buttons: no fill, accent label. */
button.kovra-text-button,
button.kovra-text-button:backdrop {
  background: none;
  border: none;
  box-shadow: none;
  text-shadow: none;
  color: {accent};
  font-size: 16px;
  font-weight: 600;
  padding: 6px 12px;
  border-radius: 12px;
}
button.kovra-text-button label { color: {accent}; }
button.kovra-text-button:hover { background-color: {fill}; }
button.kovra-text-button:active { background-color: {fill}; }
button.kovra-text-button:disabled label { color: {hint}; }
button.kovra-text-button.kovra-destructive label { color: {red}; }

/* Plain list rows. */
.kovra-list-tile { color: {text}; }
.kovra-list-tile image { color: {accent}; }

/* Progress indicators. */
spinner { color: {accent}; }
progressbar progress, levelbar block.filled {
  background-color: {accent};
  border-color: {accent};
}
progressbar trough, levelbar trough { background-color: {fill}; border-color: transparent; }

/* Dividers. */
separator {
  background-color: {sep};
  min-width: 1px;
  min-height: 1px;
}

/* Switches take the theme's primary colour when on. */
switch {
  background-color: {fill};
  background-image: none;
  border: none;
  border-radius: 16px;
  color: transparent;
  font-size: 0;
}
switch:checked { background-color: {brand}; }
/* On/off switches of list rows (connection mode, programs) are green when on. */
switch.kovra-green:checked { background-color: {green}; }
switch slider {
  background-color: #ffffff;
  background-image: none;
  border: none;
  border-radius: 50%;
  box-shadow: 0 1px 3px rgba(0,0,0,0.25);
  min-width: 26px;
  min-height: 26px;
  margin: 2px;
}
switch image { color: transparent; }

tooltip, tooltip.background {
  background-color: {toastBg};
  border-radius: 8px;
  color: #ffffff;
}
tooltip label { color: #ffffff; }

scrolledwindow undershoot.top, scrolledwindow undershoot.bottom { background: none; }
)css";

// Replaces each {key} in the text with its value, working on a copy so the template stays whole. A
// placeholder without a key in the map is left in the text as it is, and GTK's CSS parser can't
// read that as a value. A new placeholder in the template therefore needs an entry in buildTheme
// too.
std::string fill(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    // The closing brace is part of the mark, so "accent" does not match the start of {accentSel}.
    // The braces of ordinary CSS blocks don't match either, as they hold more than a bare key.
    const std::string mark = "{" + key + "}";
    // The search goes on behind the inserted value, so a value is not searched again for its own
    // mark. In "color: {bg};" the mark is at 7; a value of 7 characters moves the search on to 14,
    // the semicolon.
    for (auto pos = text.find(mark); pos != std::string::npos; pos = text.find(mark, pos + value.size()))
      text.replace(pos, mark.size(), value);
  }
  return text;
}

}  // namespace

// Depends on its argument and the tints, not on the brightness currently set in the palette, so
// either sheet can be built at any time.
std::string buildTheme(bool dark) {
  // Asks a tint for its colour at the given brightness, as CSS text.
  auto v = [dark](Tint t) { return t.get(dark).css(); };
  // Most keys carry a plain tint. accentSel and focus are the accent at 30% and 50% opacity, so
  // text stays readable under a selection. backdrop is a bare number because the template sets it
  // inside rgba(): dark gives rgba(0,0,0,0.6), light rgba(0,0,0,0.35).
  return fill(kSheet, {
                          {"bg", v(tint::bg)},
                          {"card", v(tint::card)},
                          {"text", v(tint::text)},
                          {"hint", v(tint::hint)},
                          {"fill", v(tint::fill)},
                          {"accent", v(tint::accent)},
                          {"green", v(tint::green)},
                          {"red", v(tint::red)},
                          {"accentSel", tint::accent.get(dark).withOpacity(0.3).css()},
                          {"focus", tint::accent.get(dark).withOpacity(0.5).css()},
                          {"sep", v(tint::sep)},
                          {"brand", v(tint::brand)},
                          {"sheetBg", v(tint::sheetBg)},
                          {"toastBg", v(tint::toastBg)},
                          {"backdrop", dark ? "0.6" : "0.35"},
                      });
}

Theme& Theme::i() {
  // Built at the first call and kept until the program exits, so references to it and to its
  // signal stay valid while the program runs.
  static Theme theme;
  return theme;
}

void Theme::install() {
  // The provider doubles as the mark that the sheet is installed. A second call ends here, so the
  // screen never gets two copies from this object.
  if (provider_) return;
  auto screen = Gdk::Screen::get_default();
  // Without a display provider_ is still null at this point, so a later call can try again.
  if (!screen) return;
  provider_ = Gtk::CssProvider::create();
  // Application priority places these rules above the desktop theme and GTK's settings, but below
  // the user's own CSS file. The provider is added once; later switches change its contents, and
  // GTK restyles the widgets by itself.
  Gtk::StyleContext::add_provider_for_screen(screen, provider_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // Uses the present dark_, so a setDark made before installation takes effect here.
  load();
}

void Theme::load() {
  // Before install there is no sheet to refill. setDark still gets this far then, and its choice
  // waits in dark_.
  if (!provider_) return;
  // Loading replaces all that the provider held, so no rule of the other brightness stays behind.
  provider_->load_from_data(buildTheme(dark_));
  // GTK's own widgets that the sheet does not restyle follow the same side.
  // Only a change is written: any write makes GTK parse its whole theme
  // again, which would double the start-up's styling work for nothing.
  if (auto settings = Gtk::Settings::get_default()) {
    // This is a proxy for the setting, not a copy: get_value reads it and the assignment below
    // writes it back to GTK. With both sides false at start-up, nothing is written.
    auto preferDark = settings->property_gtk_application_prefer_dark_theme();
    if (preferDark.get_value() != dark_) preferDark = dark_;
  }
}

void Theme::setDark(bool dark) {
  // The starting value is light, so setDark(false) on a fresh object does nothing. The check also
  // ends the recursion if a listener passes the same brightness back.
  if (dark == dark_) return;
  // Must precede load, which reads dark_ for both the sheet and GTK's preference.
  dark_ = dark;
  // Keeps the palette used by custom drawing on the same side as the CSS; without it those
  // controls would paint in the old colours.
  C::setDark(dark);
  load();
  // Comes last and runs the listeners before setDark returns, so each of them finds dark(), the
  // palette and the sheet already switched.
  changed_.emit(dark);
}

}  // namespace kovra
