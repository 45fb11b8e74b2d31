#include "ui/toolkit/modal.h"

#include <atkmm/object.h>
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

namespace kovra {

Modal::Modal(Placement placement, std::string accessibleName, bool dismissible)
    : placement_(placement),
      name_(std::move(accessibleName)),
      dismissible_(dismissible),
      card_(Gtk::ORIENTATION_VERTICAL) {
  get_style_context()->add_class("kovra-dialog-backdrop");
  set_visible_window(true);
  // The backdrop is not a control: Escape reaches it from the focused
  // control inside, as the key travels up to the window.
  set_can_focus(false);
  set_hexpand(true);
  set_vexpand(true);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::KEY_PRESS_MASK);
  card_.get_accessible()->set_name(name_);
  card_.get_accessible()->set_role(placement == Placement::Center ? Atk::ROLE_DIALOG
                                                                 : Atk::ROLE_PANEL);
  if (placement == Placement::Center) {
    card_.get_style_context()->add_class("kovra-dialog");
    card_.set_halign(Gtk::ALIGN_CENTER);
    card_.set_valign(Gtk::ALIGN_CENTER);
    card_.set_margin_start(24);
    card_.set_margin_end(24);
    card_.set_size_request(280, -1);
  } else {
    card_.get_style_context()->add_class("kovra-sheet");
    card_.set_halign(Gtk::ALIGN_FILL);
    card_.set_valign(Gtk::ALIGN_END);
  }
  add(card_);
}

Modal::~Modal() { done_.complete(); }

void Modal::close(std::any result) { done_.complete(std::move(result)); }

void Modal::dismiss() { done_.complete(); }

void Modal::focusFirst() {
  if (card_.child_focus(Gtk::DIR_TAB_FORWARD)) return;
  // Nothing to press inside: the card itself holds the focus, so that Escape
  // still has somewhere to start from and the page below keeps none.
  card_.set_can_focus(true);
  card_.grab_focus();
}

namespace {

void collectFocusable(Gtk::Widget& w, std::vector<Gtk::Widget*>& out) {
  if (!w.get_visible() || !w.get_child_visible() || !w.is_sensitive()) return;
  if (w.get_can_focus()) out.push_back(&w);
  // A text view's or a spin button's insides are not stops of their own.
  if (!GTK_IS_CONTAINER(w.gobj()) || GTK_IS_TEXT_VIEW(w.gobj())) return;
  std::vector<Gtk::Widget*> children;
  gtk_container_forall(
      GTK_CONTAINER(w.gobj()),
      [](GtkWidget* c, gpointer data) {
        static_cast<std::vector<Gtk::Widget*>*>(data)->push_back(Glib::wrap(c));
      },
      &children);
  for (auto* c : children) collectFocusable(*c, out);
}

}  // namespace

std::vector<Gtk::Widget*> Modal::focusable() {
  std::vector<Gtk::Widget*> out;
  collectFocusable(card_, out);
  return out;
}

bool Modal::on_button_press_event(GdkEventButton* e) {
  if (e->type != GDK_BUTTON_PRESS) return true;
  // Inside the card: the card's own controls had their chance already.
  Gtk::Allocation a = card_.get_allocation();
  int x = int(e->x), y = int(e->y);
  bool inside = x >= a.get_x() && x < a.get_x() + a.get_width() && y >= a.get_y() &&
                y < a.get_y() + a.get_height();
  if (!inside && dismissible_) dismiss();
  return true;  // the pages below never see clicks meant for the backdrop
}

bool Modal::on_key_press_event(GdkEventKey* e) {
  if (e->keyval == GDK_KEY_Escape) {
    if (dismissible_) dismiss();
    return true;
  }
  const bool tab = e->keyval == GDK_KEY_Tab || e->keyval == GDK_KEY_KP_Tab;
  const bool backTab = e->keyval == GDK_KEY_ISO_Left_Tab || (tab && (e->state & GDK_SHIFT_MASK));
  if (tab || backTab) {
    // Handled here, before the window's own Tab, which would go on to the
    // title bar or the backdrop: past the last control it comes round to
    // the first (and back the other way).
    if (card_.child_focus(backTab ? Gtk::DIR_TAB_BACKWARD : Gtk::DIR_TAB_FORWARD)) return true;
    auto stops = focusable();
    if (!stops.empty()) (backTab ? stops.back() : stops.front())->grab_focus();
    return true;
  }
  return Gtk::EventBox::on_key_press_event(e);
}

Dialog::Dialog(std::string title, std::string text, std::vector<Action> actions, bool dismissible)
    : Modal(Placement::Center, title, dismissible), actions_(Gtk::ORIENTATION_HORIZONTAL) {
  title_.set_text(title);
  title_.get_style_context()->add_class("kovra-dialog-title");
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  text_.set_text(text);
  text_.get_style_context()->add_class("kovra-dialog-body");
  text_.set_xalign(0);
  text_.set_line_wrap(true);
  text_.set_max_width_chars(34);
  body().set_spacing(16);
  body().pack_start(title_, Gtk::PACK_SHRINK);
  if (!text.empty()) body().pack_start(text_, Gtk::PACK_SHRINK);
  actions_.set_halign(Gtk::ALIGN_END);
  actions_.set_spacing(8);
  for (auto& a : actions) {
    auto b = std::make_unique<Gtk::Button>(a.label);
    b->get_style_context()->add_class("kovra-text-button");
    b->set_relief(Gtk::RELIEF_NONE);
    if (a.safe && !safe_) safe_ = b.get();
    b->signal_clicked().connect([this, r = std::move(a.result)] { close(r); });
    actions_.pack_start(*b, Gtk::PACK_SHRINK);
    buttons_.push_back(std::move(b));
  }
  body().pack_start(actions_, Gtk::PACK_SHRINK);
}

std::vector<Gtk::Button*> Dialog::buttons() {
  std::vector<Gtk::Button*> out;
  for (auto& b : buttons_) out.push_back(b.get());
  return out;
}

void Dialog::focusFirst() {
  if (safe_) safe_->grab_focus();
  else Modal::focusFirst();
}

BottomSheet::BottomSheet(std::string accessibleName, bool dismissible)
    : Modal(Placement::Bottom, std::move(accessibleName), dismissible) {
  body().set_size_request(-1, 120);
}

}  // namespace kovra
