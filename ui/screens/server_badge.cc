/*
 * Draws a server's badge and shows its latency, both from a "look" computed elsewhere from the
 * server. The widgets keep the last look, not the server, so a caller must hand the server over
 * again after it changes. The badge redraws only when the look differs, while the latency text
 * switches between a spinner, a label and nothing.
 */
#include "ui/screens/server_badge.h"

#include "ui/kit/country_flag.h"
#include "ui/kit/draw.h"
#include "ui/kit/icon.h"
#include "ui/kit/palette.h"

namespace kovra {

using serversview::BadgeLook;
using serversview::PingLook;

namespace {
// Shared by both plane badges, so the icon is tilted alike in the list and on the offer.
constexpr double kPlaneTurn = 0.785;
}

ServerBadge::ServerBadge(const Server* server, int size) : FixedSquare(size) {
  look_ = serversview::badgeLook(server);
  auto a = get_accessible();
  a->set_role(Atk::ROLE_IMAGE);
}

void ServerBadge::setServer(const Server* server) {
  auto next = serversview::badgeLook(server);
  if (next == look_) return;
  look_ = next;
  queue_draw();
}

bool ServerBadge::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  C::watch(*this);
  // The badge is laid out in Badge36 units and scaled to its real side; x and y centre it in a
  // larger allocation.
  const double k = side() / double(Badge36::kSize);
  const double x = (get_allocated_width() - side()) / 2.0;
  const double y = (get_allocated_height() - side()) / 2.0;
  // The flag takes its position and size in widget coordinates, so it is painted before the
  // scaling is set up.
  if (look_.kind == BadgeLook::Kind::Flag) {
    CountryFlag::paint(cr, look_.code, x, y, side());
    return false;
  }
  cr->save();
  cr->translate(x, y);
  cr->scale(k, k);
  constexpr double s = Badge36::kSize;
  draw::roundedRect(cr, 0, 0, s, s, s / 2);
  std::optional<Color> fill;
  std::string icon;
  int iconSize = 20;
  double turn = 0;
  switch (look_.kind) {
    case BadgeLook::Kind::Auto:
      fill = Color(serversview::kAutoOrange);
      icon = "bolt";
      break;
    case BadgeLook::Kind::Plane:
      fill = Color(serversview::kPlaneViolet);
      icon = "plane";
      turn = kPlaneTurn;
      break;
    case BadgeLook::Kind::Globe: icon = "globe"; break;
    // Kinds without an icon fall through to the letters below, on the neutral fill.
    default: break;
  }
  (fill ? *fill : C::fill()).apply(cr);
  cr->fill();
  const Color ink = fill ? C::white : C::text();
  // Icons are rasterised at the size they end up on screen, so they stay
  // sharp in the smaller badge.
  const int scale = get_scale_factor();
  if (!icon.empty()) {
    // The scaling is undone first because the icon gets its final size. With a kSize of 36 and a
    // side of 30, 20 becomes about 16.7 and is rasterised at 17.
    cr->restore();
    const double is = iconSize * k;
    Icon::paint(cr, icon, x + (side() - is) / 2.0, y + (side() - is) / 2.0, int(is + 0.5), ink, scale, turn);
    return false;
  }
  // Unlike an icon, the letters are drawn under the scaling, so their size of 12 shrinks with the
  // badge and they are centred in unscaled units.
  auto layout = draw::textLayout(*this, look_.code, 12, 700, 0.4);
  int tw = 0, th = 0;
  layout->get_pixel_size(tw, th);
  ink.apply(cr);
  cr->move_to((s - tw) / 2.0, (s - th) / 2.0);
  layout->show_in_cairo_context(cr);
  cr->restore();
  return false;
}

std::unique_ptr<ServerBadge> serverBadge(const Server* server) { return std::make_unique<ServerBadge>(server, 36); }

PlaneBadge::PlaneBadge()
    : Badge36(Options{.text = {},
                      .icon = "plane",
                      .color = Tint(serversview::kPlaneViolet),
                      .round = true,
                      .iconSize = 20,
                      .iconRotation = kPlaneTurn}) {}

PingText::PingText(const Server* server) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), label_("", 15, 600) {
  label_.setTabularDigits(true);
  pack_start(spinner_, false, false);
  pack_start(label_, false, false);
  set_valign(Gtk::ALIGN_CENTER);
  // Neither child follows a show_all on the row around it; otherwise the spinner and the label
  // could appear together.
  spinner_.set_no_show_all(true);
  label_.set_no_show_all(true);
  if (server) setServer(*server);
  else clear();
}

void PingText::setServer(const Server& server) {
  look_ = serversview::pingLook(server);
  spinner_.set_visible(look_.kind == PingLook::Kind::Spinner);
  // For a look that is neither a spinner nor text, both children end up hidden and the box takes
  // no width for them.
  label_.set_visible(look_.kind == PingLook::Kind::Text);
  if (look_.kind == PingLook::Kind::Text) {
    // A label re-measures on every set_text, even of the same text.
    if (label_.get_text().raw() != look_.text) label_.set_text(look_.text);
    label_.setTint(look_.tint);
  }
}

void PingText::clear() {
  look_ = {};
  spinner_.hide();
  label_.hide();
}

}  // namespace kovra
