/*
 * Paints the round power button and the soft halo behind it, and fades the button from one
 * connection look to the next. Setting a look switches the icon or spinner at once and restarts
 * the fade; a frame callback then moves the progress from 0 to 1 and asks for a redraw each time.
 * Painting blends the old and new looks by that progress. Colours are looked up anew on every
 * draw, so a theme change takes effect even in the middle of a fade.
 */
#include "ui/screens/power_button.h"

#include <gdkmm/frameclock.h>
#include <cmath>

#include "ui/kit/draw.h"
#include "ui/kit/palette.h"

namespace kovra {

using vpnview::Power;

namespace {

// Blends each channel, alpha included, in a straight line: 100 towards 200 at t = 0.25 gives 125.
// `t` must lie in 0 to 1, as the mask would wrap a channel that leaves its byte.
Color mix(Color a, Color b, double t) {
  auto ch = [t](int x, int y) { return std::uint32_t(std::lround(x + (y - x) * t)) & 0xFF; };
  return Color((ch(a.alpha8(), b.alpha8()) << 24) | (ch(a.red8(), b.red8()) << 16) | (ch(a.green8(), b.green8()) << 8) |
               ch(a.blue8(), b.blue8()));
}

// Slow at both ends, with the two halves meeting at 0.5: 0.25 gives 0.125 and 0.75 gives 0.875.
double ease(double t) { return t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2; }

}  // namespace

// ---------------------------------------------------------------- halo

Halo::Halo(int height) : height_(height) {
  set_has_window(false);
  get_accessible()->set_role(Atk::ROLE_FILLER);
}

void Halo::setConnected(bool connected) {
  if (connected == connected_) return;
  connected_ = connected;
  queue_draw();
}

Gtk::SizeRequestMode Halo::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }
void Halo::get_preferred_width_vfunc(int& minimum, int& natural) const {
  // At the least the button with its ring must fit; the glow may be cut at the sides in a narrow
  // window, as it is drawn at full diameter whatever the width.
  minimum = PowerButton::kDiameter + 2 * PowerButton::kRing;
  natural = kDiameter;
}
void Halo::get_preferred_height_vfunc(int& minimum, int& natural) const { minimum = natural = height_; }
void Halo::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const { minimum = natural = height_; }
void Halo::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

bool Halo::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  C::watch(*this);
  const double cx = get_allocated_width() / 2.0, cy = get_allocated_height() / 2.0;
  const double r = kDiameter / 2.0;
  const Color c = vpnview::haloColor(connected_, C::dark());
  // Strong under the button, fading out well inside the halo's edge so that
  // a block lower than the halo never shows a cut.
  auto g = Cairo::RadialGradient::create(cx, cy, 0, cx, cy, r);
  g->add_color_stop_rgba(0, c.r(), c.g(), c.b(), c.a());
  g->add_color_stop_rgba(0.62, c.r(), c.g(), c.b(), c.a() * 0.45);
  g->add_color_stop_rgba(0.85, c.r(), c.g(), c.b(), 0);
  cr->set_source(g);
  cr->arc(cx, cy, r, 0, 2 * M_PI);
  cr->fill();
  return false;
}

// ---------------------------------------------------------------- button

PowerButton::PowerButton(Action action)
    : Pressable(std::move(action), kDiameter / 2.0 + kRing + kFocusRoom),
      face_(Gtk::ORIENTATION_VERTICAL, 0),
      icon_("power", 76, tint::accent),
      spinner_(56, 3, tint::white) {
  face_.set_halign(Gtk::ALIGN_CENTER);
  face_.set_valign(Gtk::ALIGN_CENTER);
  face_.pack_start(icon_, false, false);
  face_.pack_start(spinner_, false, false);
  // Neither the spinner nor the icon follows a parent's show_all(), which would otherwise show
  // both at once; setLook() picks one.
  spinner_.set_no_show_all(true);
  icon_.set_no_show_all(true);
  icon_.show();
  add(face_);
  face_.show();
  // The button sits in an overlay, which cuts whatever is drawn outside it:
  // the focus ring gets room of its own around the face, inside.
  set_size_request(kDiameter + 2 * (kRing + kFocusRoom), kDiameter + 2 * (kRing + kFocusRoom));
  setRingInset(0);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  setLook(Power::Off);
  // A new button starts at rest, without a fade into its first look.
  t_ = 1;
}

PowerButton::~PowerButton() {
  // The callback points at this object, so one still running must not outlive it.
  if (tickId_) remove_tick_callback(tickId_);
}

PowerButton::Paint PowerButton::paintOf(Power look, bool dark) {
  const Color fill = tint::fill.get(dark);
  const Color shadow = tint::shadow.get(dark);
  switch (look) {
    case Power::Connected: {
      const Color green = tint::greenFill.get(dark);
      // The glow takes its colour from the same function as the halo, so the two agree when
      // connected.
      return {green, green.withOpacity(0.18), vpnview::haloColor(true, dark), 6, 44, 0};
    }
    case Power::Connecting: return {C::brand, fill, shadow};
    case Power::Error:
    // An error is painted like the off state; only the red icon tells them apart.
    case Power::Off: break;
  }
  return {tint::card.get(dark), fill, shadow};
}

void PowerButton::setLook(Power look) {
  Tint ink = look == Power::Error ? tint::red : look == Power::Off ? tint::accent : tint::white;
  icon_.setTint(ink);
  icon_.set_visible(look != Power::Connecting);
  spinner_.set_visible(look == Power::Connecting);
  // Checked only after the icon and spinner are set, so the constructor's call puts them right
  // even if the look is unchanged.
  if (look == look_) return;
  from_ = look_;
  look_ = look;
  t_ = 0;
  // Zero tells tick() to take its next frame as the start of the fade.
  start_ = 0;
  if (get_mapped()) {
    // A callback still running from an earlier fade is reused, so there is never more than one.
    if (!tickId_) tickId_ = add_tick_callback(sigc::mem_fun(*this, &PowerButton::tick));
  } else {
    // An unmapped button has nobody to show a fade to, so it goes straight to the end.
    t_ = 1;
  }
  queue_draw();
}

bool PowerButton::tick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  const gint64 now = clock->get_frame_time();
  if (!start_) start_ = now;
  // Frame time is in microseconds, hence the factor of 1000. The first frame gives 0, and a late
  // one is held at 1.
  t_ = std::min(1.0, (now - start_) / (kAnimationMs * 1000.0));
  queue_draw();
  if (t_ >= 1) {
    // Returning false removes the callback, so its id is forgotten first: the destructor must not
    // remove it again, and the next look must add a new one.
    tickId_ = 0;
    return false;
  }
  return true;
}

void PowerButton::on_size_allocate(Gtk::Allocation& allocation) {
  Pressable::on_size_allocate(allocation);
  // Room for the connected glow (spread 6, blur 44).
  draw::extendClip(*this, 56);
}

void PowerButton::paintUnder(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
  C::watch(*this);
  const bool dark = C::dark();
  const Paint a = paintOf(from_, dark), b = paintOf(look_, dark);
  const double t = ease(t_);
  const double cx = width / 2.0, cy = height / 2.0, r = kDiameter / 2.0;

  // The extra shadow, blended by fading one look out and the other in.
  for (auto [p, k] : {std::pair{a, 1 - t}, std::pair{b, t}}) {
    // At rest t is 1, so only the current look's shadow is drawn. At t_ = 0.25 the eased value is
    // 0.125, and the old shadow gets 0.875 and the new one 0.125.
    if (k <= 0) continue;
    // A square of side 2s with corner radius s is a circle, wider than the face by the spread.
    const double s = r + p.shadowSpread;
    draw::shadow(cr, cx - s, cy - s + p.shadowDy, 2 * s, 2 * s, s, Shadow{0, 0, p.shadowBlur, p.shadow.withOpacity(k)});
  }
  // The outer ring, then the button's face over it.
  mix(a.ring, b.ring, t).apply(cr);
  cr->arc(cx, cy, r + kRing, 0, 2 * M_PI);
  cr->fill();
  // The pressed tint lies over the ring but under the face, so where the face is opaque it shows
  // on the ring alone.
  if (pressed()) {
    C::fill().apply(cr);
    cr->arc(cx, cy, r + kRing, 0, 2 * M_PI);
    cr->fill();
  }
  mix(a.fill, b.fill, t).apply(cr);
  cr->arc(cx, cy, r, 0, 2 * M_PI);
  cr->fill();
}

}  // namespace kovra
