// The small pieces that show a server wherever one appears: its badge
// (flag, letters, globe, the automatic entry's lightning or the live
// servers' plane) and its latency text.
#pragma once

#include <memory>
#include <optional>

#include <gtkmm/box.h>

#include "service/server.h"
#include "ui/kit/badge36.h"
#include "ui/kit/fixed_square.h"
#include "ui/kit/labels.h"
#include "ui/kit/row_spinner.h"
#include "ui/screens/servers_view.h"

namespace kovra {

// The badge of a server (or of none), `size` units across: 36 beside the
// VPN tab's server card, 30 in the server list. Drawn as the kit's Badge36
// or CountryFlag would draw it, scaled.
class ServerBadge : public FixedSquare {
 public:
  explicit ServerBadge(const Server* server = nullptr, int size = 36);

  void setServer(const Server* server);
  const serversview::BadgeLook& look() const { return look_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  serversview::BadgeLook look_;
};

// serverBadge(server or none): the 36-unit badge.
std::unique_ptr<ServerBadge> serverBadge(const Server* server);

// The violet plane badge of the live servers.
class PlaneBadge : public Badge36 {
 public:
  PlaneBadge();
};

// A server's latency: a spinner while measured, nothing before the first
// measurement, "нет связи" in red for a failed one, else "N мс" coloured by
// how fast it is.
class PingText : public Gtk::Box {
 public:
  explicit PingText(const Server* server = nullptr);
  void setServer(const Server& server);
  void clear();

  const serversview::PingLook& look() const { return look_; }
  Glib::ustring text() const { return label_.get_text(); }

 private:
  serversview::PingLook look_;
  RowSpinner spinner_;
  StyledLabel label_;
};

}  // namespace kovra
