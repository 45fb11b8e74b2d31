// Navigator: a stack of pages with the horizontal slide (a new page comes
// in from the right, a popped one leaves to the right), and the host of the
// modal surfaces shown over its pages.
//
// Pages are owned by the navigator. A popped page stays alive until its
// slide has finished, then it is destroyed (and its Scope cancels its work).
#pragma once

#include <any>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/overlay.h>
#include <gtkmm/stack.h>

#include "async/scope.h"
#include "async/task.h"
#include "async/completion.h"
#include "ui/toolkit/handle.h"
#include "ui/toolkit/page.h"

namespace kovra {

class Modal;

class Navigator : public Gtk::Overlay {
 public:
  static constexpr unsigned kSlideMs = 300;

  // Attaches itself to `key` (when given) for as long as it exists.
  explicit Navigator(Handle<Navigator>* key = nullptr);
  ~Navigator() override;

  // The navigator `w` is in (the innermost one, or the outermost with
  // root = true); none when it is in none.
  static Navigator* of(Gtk::Widget& w, bool root = false);

  // Pushes `page`; the returned completion gets the value the page is
  // popped with (none for a plain pop or when it is removed otherwise).
  Completion<std::any> push(std::unique_ptr<Page> page);
  // Replaces the top page (no result for the old one).
  void replace(std::unique_ptr<Page> page);
  // Replaces the whole stack with `page`.
  void replaceAll(std::unique_ptr<Page> page);
  // Closes the top page unless it is the only one.
  bool pop(std::optional<std::any> result = std::nullopt);
  void popToRoot();
  // A back request: asks the top page's willPop() first. True when popped.
  Task<bool> maybePop();

  Page* current() const;
  std::size_t depth() const { return pages_.size(); }
  bool canPop() const { return pages_.size() > 1; }
  std::vector<std::string> pageNames() const;

  // Shows `modal` over the pages and waits until it is closed; none when it
  // was dismissed (or the navigator went away).
  Task<std::optional<std::any>> present(std::unique_ptr<Modal> modal);
  std::size_t modalCount() const { return modals_.size(); }
  Modal* topModal() const { return modals_.empty() ? nullptr : modals_.back().get(); }

  // Emitted when the top page changes.
  sigc::signal<void()>& signalChanged() { return changed_; }

 private:
  struct Entry {
    std::unique_ptr<Page> page;
    Completion<std::any> result;
  };
  void showTop(Gtk::StackTransitionType t);
  void retire(Entry e, std::optional<std::any> result = std::nullopt);
  void reap();
  void updateSensitivity();

  Handle<Navigator>* key_;
  Gtk::Stack stack_;
  std::vector<Entry> pages_;
  std::vector<std::unique_ptr<Page>> retired_;
  std::vector<std::unique_ptr<Modal>> modals_;
  unsigned nextId_ = 0;
  sigc::connection transitionConn_;
  sigc::signal<void()> changed_;
  Scope scope_;
};

}  // namespace kovra
