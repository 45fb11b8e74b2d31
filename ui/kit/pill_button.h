// The two full-width buttons of the kit.
#pragma once

#include <string>

#include <gtkmm/box.h>

#include "ui/kit/icon.h"
#include "ui/kit/labels.h"
#include "ui/kit/pressable.h"
#include "ui/kit/row_spinner.h"

namespace kovra {

// What PrimaryButton and SecondaryButton share: a full-width pill 52 high
// with an optional icon before a 17 semi-bold label, a busy state that shows
// a small spinner in their place and ignores activation, and a faded look
// without an action.
class PillButton : public Pressable {
 public:
  static constexpr int kHeight = 52;

  void setLabel(const Glib::ustring& label);
  Glib::ustring label() const { return label_.get_text(); }
  void setIcon(const std::string& icon);
  void setBusy(bool busy);
  bool busy() const { return busy_; }
  // Drawn at 45 % opacity: there is no action and it is not busy.
  bool faded() const { return !hasAction() && !busy_; }
  bool spinnerShown() const { return spinner_.get_visible(); }

 protected:
  PillButton(const Glib::ustring& label, Action action, const std::string& icon, Tint fill, Tint ink,
             Tint pressedOverlay);

  void on_clicked() override;
  void actionChanged() override;
  void paintUnder(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) override;
  void setInk(Tint ink);
  Tint fill_;
  Tint pressedOverlay_;

 private:
  void sync();

  bool busy_ = false;
  Gtk::Box content_;
  Icon icon_;
  StyledLabel label_;
  RowSpinner spinner_;
};

// Brand blue with a white label and icon. Pressing shows a white 24 %
// highlight; keyboard focus a white 54 % overlay instead of a ring.
class PrimaryButton : public PillButton {
 public:
  explicit PrimaryButton(const Glib::ustring& label, Action action = {}, const std::string& icon = {});

 protected:
  void paintUnder(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) override;
  bool wantsRing() const override { return false; }
};

// Filled with `fill`; the label (and leading icon) in `accent` unless another
// colour is given.
class SecondaryButton : public PillButton {
 public:
  explicit SecondaryButton(const Glib::ustring& label, Action action = {}, const std::string& icon = {},
                           Tint labelColor = tint::accent);
  void setLabelColor(Tint color) { setInk(color); }
};

}  // namespace kovra
