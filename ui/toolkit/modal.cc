#include "ui/toolkit/modal.h"

#include <atkmm/object.h>
#include <gdk/gdkkeysyms.h>

namespace kovra {

Modal::Modal(Placement placement, std::string accessibleName, bool dismissible)
    : placement_(placement),
      name_(std::move(accessibleName)),
      dismissible_(dismissible),
      card_(Gtk::ORIENTATION_VERTICAL) {
  get_style_context()->add_class("kovra-dialog-backdrop");
  set_visible_window(true);
  set_can_focus(true);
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
  if (!card_.child_focus(Gtk::DIR_TAB_FORWARD)) grab_focus();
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

BottomSheet::BottomSheet(std::string accessibleName, bool dismissible)
    : Modal(Placement::Bottom, std::move(accessibleName), dismissible) {
  body().set_size_request(-1, 120);
}

}  // namespace kovra
