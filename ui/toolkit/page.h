// Page: one screen on a navigator's stack.
//
// A page owns a Scope: work it starts (scope().spawn) is cancelled when the
// page goes away, and code after a co_await checks scope().alive() before
// touching the page again. It also has its own messenger, which queues.
//
// The page's name is its accessible name, so a screen reader (and the
// end-to-end tests) can tell which screen is showing.
#pragma once

#include <string>

#include <gtkmm/overlay.h>

#include "async/scope.h"
#include "async/task.h"
#include "ui/toolkit/messenger.h"

namespace kovra {

class Navigator;

class Page : public Gtk::Overlay {
 public:
  explicit Page(std::string name);
  ~Page() override;

  const std::string& name() const { return name_; }
  Scope& scope() { return scope_; }
  Messenger& messenger() { return messenger_; }
  // The navigator the page is on, or none before it is pushed.
  Navigator* navigator() const { return navigator_; }

  // Puts the page's content in place (replacing earlier content).
  void setContent(Gtk::Widget& content);

  // Opens `url` in the browser. When nothing takes it (no browser, no URL
  // opener, a URL the opener refuses) the page says so rather than leave the
  // press unanswered.
  void openLink(std::string url);
  static constexpr const char* kLinkNotOpenedText = "Не удалось открыть ссылку в браузере";

  // Asked before a back request closes the page; false keeps it. The
  // default lets it go.
  virtual Task<bool> willPop();
  // The page became the top of its navigator (pushed, or uncovered by a pop).
  virtual void onShown() {}
  // The page has left its navigator's stack (popped or replaced); it stays
  // alive until its slide has ended. Runs before the awaiter of its push
  // hears of it.
  virtual void onRemoved() {}

 private:
  friend class Navigator;
  Task<void> openLinkNow(std::string url);

  std::string name_;
  Scope scope_;
  Messenger messenger_;
  Gtk::Widget* content_ = nullptr;
  Navigator* navigator_ = nullptr;
};

}  // namespace kovra
