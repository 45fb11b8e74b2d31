#include "ui/kit/page_scaffold.h"

#include <cmath>

#include <gdk/gdkkeysyms.h>
#include <gtkmm/viewport.h>

#include "ui/kit/scroll_into_view.h"

namespace kovra {

namespace {
// How far (in wheel steps or touchpad units) the user must pull past the top.
constexpr double kPullThreshold = 3;
// A pause longer than this between pulls starts over.
constexpr guint32 kPullWindowMs = 700;
}  // namespace

PageScaffold::PageScaffold(Options options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      o_(std::move(options)),
      refresh_(std::move(o_.refresh)),
      column_(kMaxWidth),
      body_(Gtk::ORIENTATION_VERTICAL, 0),
      headerRow_(Gtk::ORIENTATION_HORIZONTAL, 8),
      actions_(Gtk::ORIENTATION_HORIZONTAL, 10),
      title_(o_.title),
      subtitle_(o_.subtitle, 15, 400, tint::dim),
      content_(Gtk::ORIENTATION_VERTICAL, 0),
      bottom_(Gtk::ORIENTATION_VERTICAL, 0) {
  get_style_context()->add_class("kovra-page");

  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_margin_top(6);
  spinner_.set_margin_bottom(6);
  spinnerReveal_.add(spinner_);
  spinnerReveal_.set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  spinnerReveal_.set_reveal_child(false);
  body_.pack_start(spinnerReveal_, false, false);

  for (Gtk::Widget* a : o_.actions) {
    a->set_valign(Gtk::ALIGN_CENTER);
    actions_.pack_start(*a, false, false);
  }
  actions_.set_valign(Gtk::ALIGN_CENTER);
  title_.set_hexpand(true);
  title_.set_no_show_all(true);
  subtitle_.set_no_show_all(true);
  subtitle_.set_line_wrap(true);
  subtitle_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);

  // Enough room above and beside floating controls for their shadows.
  body_.set_margin_start(16);
  body_.set_margin_end(16);
  body_.set_margin_top(14);

  const bool hasActions = !o_.actions.empty();
  // A title on a line of its own wraps rather than lose its end ("Отчёт в
  // поддержку" on a narrow window); beside actions it keeps to one line.
  if (!o_.backLabel.empty() || !hasActions) {
    title_.set_ellipsize(Pango::ELLIPSIZE_NONE);
    title_.set_line_wrap(true);
    title_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    title_.set_xalign(0);
  }
  if (!o_.backLabel.empty()) {
    back_ = std::make_unique<BackPill>(o_.backLabel);
    headerRow_.pack_start(*back_, false, false);
    headerRow_.pack_end(actions_, false, false);
    headerRow_.set_size_request(-1, 44);
    body_.pack_start(headerRow_, false, false);
    title_.set_margin_top(12);
    body_.pack_start(title_, false, false);
  } else if (hasActions) {
    headerRow_.pack_start(title_, true, true);
    headerRow_.pack_end(actions_, false, false);
    body_.pack_start(headerRow_, false, false);
  } else {
    body_.pack_start(title_, false, false);
  }
  subtitle_.set_margin_top(4);
  body_.pack_start(subtitle_, false, false);
  content_.set_margin_top(20);
  body_.pack_start(content_, false, false);
  bottom_.set_size_request(-1, kBottomSpace);
  body_.pack_start(bottom_, false, false);

  column_.add(body_);
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.set_kinetic_scrolling(true);
  scroll_.set_overlay_scrolling(true);
  scroll_.add(column_);
  if (auto* viewport = dynamic_cast<Gtk::Viewport*>(scroll_.get_child())) viewport->set_shadow_type(Gtk::SHADOW_NONE);
  // Keyboard focus moving down the page scrolls it into view, clear of the
  // controls that float over the page's bottom (the tab bar) — after GTK's
  // own scrolling, which only knows the window's edge.
  column_.set_focus_vadjustment(scroll_.get_vadjustment());
  column_.signal_set_focus_child().connect(
      [this](Gtk::Widget*) {
        if (Gtk::Widget* focus = deepestFocusChild(column_))
          scrollIntoView(scroll_.get_vadjustment(), column_, *focus, 12, kBottomSpace);
      },
      true);
  scroll_.set_vexpand(true);
  pack_start(scroll_, true, true);

  scroll_.add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK);
  scroll_.signal_scroll_event().connect(sigc::mem_fun(*this, &PageScaffold::onScroll), false);
  scroll_.signal_edge_overshot().connect([this](Gtk::PositionType pos) {
    if (pos == Gtk::POS_TOP) refresh();
  });

  show_all();
  spinnerReveal_.set_reveal_child(false);
  title_.set_visible(!o_.title.empty());
  subtitle_.set_visible(!o_.subtitle.empty());
}

void PageScaffold::addContent(Gtk::Widget& widget) {
  content_.pack_start(widget, false, false);
  widget.show();
}

void PageScaffold::setTitle(const Glib::ustring& title) {
  title_.set_text(title);
  title_.set_visible(!title.empty());
}

void PageScaffold::setSubtitle(const Glib::ustring& subtitle) {
  subtitle_.set_text(subtitle);
  subtitle_.set_visible(!subtitle.empty());
}

void PageScaffold::refresh() {
  if (!refresh_ || refreshing_) return;
  refreshing_ = true;
  spinnerReveal_.set_reveal_child(true);
  Refresh run = refresh_;
  // The page may have been closed while the refresh ran: only a live page
  // is touched, and not even through a member call before that is known.
  run([this, alive = alive_] {
    if (*alive) finishRefresh();
  });
}

void PageScaffold::finishRefresh() {
  if (!refreshing_) return;
  refreshing_ = false;
  pull_ = 0;
  spinnerReveal_.set_reveal_child(false);
}

bool PageScaffold::onScroll(GdkEventScroll* event) {
  auto adj = scroll_.get_vadjustment();
  const bool atTop = adj->get_value() <= adj->get_lower() + 0.5;
  double up = 0;
  if (event->direction == GDK_SCROLL_UP) up = 1;
  else if (event->direction == GDK_SCROLL_SMOOTH && event->delta_y < 0) up = -event->delta_y;
  if (!atTop || up <= 0) {
    pull_ = 0;
    return false;
  }
  if (event->time - lastPull_ > kPullWindowMs) pull_ = 0;
  lastPull_ = event->time;
  pull_ += up;
  if (pull_ >= kPullThreshold) {
    pull_ = 0;
    refresh();
  }
  return false;
}

bool PageScaffold::on_key_press_event(GdkEventKey* event) {
  const bool ctrl = (event->state & GDK_CONTROL_MASK) != 0;
  if (refresh_ && (event->keyval == GDK_KEY_F5 || (ctrl && (event->keyval == GDK_KEY_r || event->keyval == GDK_KEY_R)))) {
    refresh();
    return true;
  }
  return Gtk::Box::on_key_press_event(event);
}

}  // namespace kovra
