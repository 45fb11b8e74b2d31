// The VPN tab's power block: the soft halo and the large round button whose
// look follows the connection state (off, connecting, connected, error),
// changing over 300 ms.
#pragma once

#include <gtkmm/box.h>

#include "ui/kit/color.h"
#include "ui/kit/icon.h"
#include "ui/kit/pressable.h"
#include "ui/kit/row_spinner.h"
#include "ui/screens/vpn_tab_view.h"

namespace kovra {

// The round glow behind the button; takes no clicks.
class Halo : public Gtk::Widget {
 public:
  static constexpr int kDiameter = 360;
  explicit Halo(int height);
  void setConnected(bool connected);
  bool connected() const { return connected_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  int height_;
  bool connected_ = false;
};

class PowerButton : public Pressable {
 public:
  static constexpr int kDiameter = 196;
  static constexpr int kRing = 14;
  // Around the outer ring: the keyboard focus ring and a gap.
  static constexpr int kFocusRoom = 6;
  static constexpr int kAnimationMs = 300;

  explicit PowerButton(Action action);
  ~PowerButton() override;

  void setLook(vpnview::Power look);
  vpnview::Power look() const { return look_; }
  bool spinnerShown() const { return spinner_.get_visible(); }

  // The colours of a look, resolved now: fill, outer ring and extra shadow.
  struct Paint {
    Color fill, ring, shadow;
    double shadowSpread = 0, shadowBlur = 18, shadowDy = 3;
  };
  static Paint paintOf(vpnview::Power look, bool dark);

 protected:
  void paintUnder(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  bool tick(const Glib::RefPtr<Gdk::FrameClock>& clock);

  vpnview::Power look_ = vpnview::Power::Off;
  vpnview::Power from_ = vpnview::Power::Off;
  double t_ = 1;  // progress from from_ to look_
  gint64 start_ = 0;
  guint tickId_ = 0;
  Gtk::Box face_;
  Icon icon_;
  RowSpinner spinner_;
};

}  // namespace kovra
