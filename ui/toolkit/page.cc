#include "ui/toolkit/page.h"

#include <atkmm/object.h>

namespace kovra {

Page::Page(std::string name) : name_(std::move(name)), messenger_(Messenger::Mode::Queue) {
  get_style_context()->add_class("kovra-page");
  get_accessible()->set_name(name_);
  get_accessible()->set_role(Atk::ROLE_PANEL);
  add_overlay(messenger_);
  set_overlay_pass_through(messenger_, true);
  set_hexpand(true);
  set_vexpand(true);
}

Page::~Page() = default;

void Page::setContent(Gtk::Widget& content) {
  if (content_) remove();
  content_ = &content;
  add(content);
  content.show();
}

Task<bool> Page::willPop() { co_return true; }

}  // namespace kovra
