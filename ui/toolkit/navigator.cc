/*
 * Keeps pages in a Gtk::Stack and modals as overlay children above it. A page enters through
 * pages_ and showTop(); one that leaves goes through retire() into retired_ and lives there until
 * reap() finds no transition running. Each entry carries a completion, finished by retire() or by
 * the destructor. The coroutines hold a liveness token from scope_, because the navigator can be
 * gone when they resume.
 */
#include "ui/toolkit/navigator.h"

#include <glibmm/main.h>

#include "ui/toolkit/modal.h"

namespace kovra {

Navigator::Navigator(Handle<Navigator>* key) : key_(key) {
  stack_.set_transition_duration(kSlideMs);
  stack_.set_hhomogeneous(true);
  stack_.set_vhomogeneous(true);
  stack_.set_hexpand(true);
  stack_.set_vexpand(true);
  add(stack_);
  stack_.show();
  transitionConn_ = stack_.property_transition_running().signal_changed().connect([this] {
    if (!stack_.get_transition_running()) reap();
  });
  if (key_) key_->attach(this);
}

Navigator::~Navigator() {
  if (key_) key_->detach(this);
  // Awaiters see "dismissed"/"no result"; they check that we are alive
  // before they touch us again.
  transitionConn_.disconnect();
  for (auto& m : modals_) m->dismiss();
  for (auto& e : pages_) e.result.complete();
  modals_.clear();
  pages_.clear();
  retired_.clear();
}

Navigator* Navigator::of(Gtk::Widget& w, bool root) {
  Navigator* found = nullptr;
  // The walk starts at w itself, so a navigator passed in can be its own answer. With root it goes
  // on to the top and keeps the last match.
  for (Gtk::Widget* p = &w; p; p = p->get_parent()) {
    if (auto* n = dynamic_cast<Navigator*>(p)) {
      found = n;
      if (!root) break;
    }
  }
  return found;
}

Page* Navigator::current() const { return pages_.empty() ? nullptr : pages_.back().page.get(); }

std::vector<std::string> Navigator::pageNames() const {
  std::vector<std::string> out;
  for (auto& e : pages_) out.push_back(e.page->name());
  return out;
}

void Navigator::showTop(Gtk::StackTransitionType t) {
  Page* top = current();
  if (!top) return;
  stack_.set_transition_type(t);
  stack_.set_visible_child(*top);
  top->onShown();
  changed_.emit();
  // Without a running slide (not on screen, animations off) nothing tells
  // us when it ends.
  if (!stack_.get_transition_running()) reap();
}

Completion<std::any> Navigator::push(std::unique_ptr<Page> page) {
  Entry e{std::move(page), {}};
  // Copied before the entry moves into pages_; retire() later completes the entry's own.
  auto done = e.result;
  e.page->navigator_ = this;
  // nextId_ only grows, so a new page's child name differs from that of a retired page still in
  // the stack.
  stack_.add(*e.page, "page" + std::to_string(nextId_++));
  e.page->show();
  bool first = pages_.empty();
  pages_.push_back(std::move(e));
  showTop(first ? Gtk::STACK_TRANSITION_TYPE_NONE : Gtk::STACK_TRANSITION_TYPE_SLIDE_LEFT);
  return done;
}

void Navigator::retire(Entry e, std::optional<std::any> result) {
  e.page->onRemoved();
  if (result) e.result.complete(std::move(*result));
  // With no result this is what wakes the awaiter; after a result it comes second and counts on
  // the first value staying.
  e.result.complete();
  retired_.push_back(std::move(e.page));
}

void Navigator::replace(std::unique_ptr<Page> page) {
  if (pages_.empty()) {
    push(std::move(page));
    return;
  }
  // Taking out the only page leaves pages_ empty, so push() then shows the new one without a
  // slide.
  Entry old = std::move(pages_.back());
  pages_.pop_back();
  retire(std::move(old));
  push(std::move(page));
}

void Navigator::replaceAll(std::unique_ptr<Page> page) {
  std::vector<Entry> old = std::move(pages_);
  pages_.clear();
  for (auto& e : old) retire(std::move(e));
  Entry e{std::move(page), {}};
  e.page->navigator_ = this;
  stack_.add(*e.page, "page" + std::to_string(nextId_++));
  e.page->show();
  pages_.push_back(std::move(e));
  // old keeps its size after its entries were moved from, so empty() still tells whether there was
  // a page to slide away from.
  showTop(old.empty() ? Gtk::STACK_TRANSITION_TYPE_NONE : Gtk::STACK_TRANSITION_TYPE_SLIDE_LEFT);
}

bool Navigator::pop(std::optional<std::any> result) {
  if (pages_.size() < 2) return false;
  Entry e = std::move(pages_.back());
  pages_.pop_back();
  retire(std::move(e), std::move(result));
  showTop(Gtk::STACK_TRANSITION_TYPE_SLIDE_RIGHT);
  return true;
}

void Navigator::popToRoot() {
  if (pages_.size() < 2) return;
  // Only the final showTop() slides and emits: from depth 4, three pages retire with one
  // transition and one changed_ signal.
  while (pages_.size() > 1) {
    Entry e = std::move(pages_.back());
    pages_.pop_back();
    retire(std::move(e));
  }
  showTop(Gtk::STACK_TRANSITION_TYPE_SLIDE_RIGHT);
}

Task<bool> Navigator::maybePop() {
  Page* top = current();
  if (!top || pages_.size() < 2) co_return false;
  auto alive = scope_.alive();
  auto pageAlive = top->scope().alive();
  bool ok = co_await top->willPop();
  // willPop() may suspend while pages come and go. alive is tested first, since current() reads
  // this object; pageAlive catches a new page that happens to sit at the old address.
  if (!alive || !pageAlive || current() != top || !ok) co_return false;
  co_return pop();
}

// Retired pages leave once no slide shows them any more.
void Navigator::reap() {
  if (stack_.get_transition_running()) return;
  // The pages are destroyed when gone leaves scope, after the stack has let go of them.
  auto gone = std::move(retired_);
  retired_.clear();
  for (auto& p : gone) stack_.remove(*p);
}

void Navigator::updateSensitivity() {
  // Under a modal surface the pages take no input and no focus.
  stack_.set_sensitive(modals_.empty());
}

Task<std::optional<std::any>> Navigator::present(std::unique_ptr<Modal> modal) {
  auto alive = scope_.alive();
  Modal* m = modal.get();
  add_overlay(*m);
  modals_.push_back(std::move(modal));
  updateSensitivity();
  m->show_all();
  m->focusFirst();
  auto result = co_await m->completion();
  // Once the navigator is gone, so are modals_ and m; only the coroutine's own locals may be used.
  if (!alive) co_return result;
  // Searched by pointer, since a lower modal can close before the one above it. It leaves the
  // overlay before erase() destroys it.
  for (auto it = modals_.begin(); it != modals_.end(); ++it) {
    if (it->get() == m) {
      Gtk::Container::remove(*m);
      modals_.erase(it);
      break;
    }
  }
  updateSensitivity();
  if (auto* top = topModal()) top->focusFirst();
  co_return result;
}

}  // namespace kovra
