/*
 * Builds a screen as an overlay with its own messenger above the content, and opens links in a
 * coroutine on the page's scope. A link that fails, by exception or by a false result, ends in the
 * same message.
 */
#include "ui/toolkit/page.h"

#include <atkmm/object.h>
#include <glib.h>

#include <exception>

#include "ui/toolkit/window_control.h"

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
  // Takes out only the main child; the messenger, an overlay child, stays.
  if (content_) remove();
  content_ = &content;
  add(content);
  content.show();
}

Task<bool> Page::willPop() { co_return true; }

void Page::openLink(std::string url) { scope_.spawn(openLinkNow(std::move(url)), "open link"); }

// url is taken by value so that the coroutine owns it across the co_await.
Task<void> Page::openLinkNow(std::string url) {
  auto alive = scope_.alive();
  bool opened = false;
  try {
    opened = co_await launchUrl(url);
  } catch (const std::exception& e) {
    g_debug("link %s: %s", url.c_str(), e.what());
  }
  if (opened || !alive) co_return;
  g_debug("link not opened: %s", url.c_str());
  messenger_.show(kLinkNotOpenedText);
}

}  // namespace kovra
