// Value streams: Broadcast<T> (events, delivered asynchronously) and
// Notifier<T> (an observable current value, delivered at once).
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace kovra {

// Keeps a listener registered for as long as it exists.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  // Exchanging leaves the source empty for certain, which a plain move of a std::function does not
  // promise; otherwise both objects could unregister.
  Subscription(Subscription&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      // The listener held so far is unregistered before the other one is taken over.
      cancel();
      cancel_ = std::exchange(o.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }
  void cancel() {
    // Emptied before the call, so a second or re-entrant cancel() finds nothing to run.
    if (cancel_) std::exchange(cancel_, nullptr)();
  }

 private:
  std::function<void()> cancel_;
};

// Every value added reaches the listeners registered at that moment, each
// value in order, from a later main-loop iteration (never inside add()).
// Nothing is kept for listeners that come later.
template <class T>
class Broadcast {
 public:
  using Listener = std::function<void(const T&)>;

  Broadcast() : s_(std::make_shared<State>()) {}
  ~Broadcast() {
    // A listener may destroy the Broadcast during dispatch(), which holds its own reference to the
    // state and stops once it sees this flag.
    s_->closed = true;
    if (s_->idle) g_source_remove(s_->idle);
  }
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;

  [[nodiscard]] Subscription listen(Listener fn) {
    auto id = s_->nextId++;
    s_->listeners.emplace(id, std::make_shared<Listener>(std::move(fn)));
    // Weak, so a Subscription may outlive the Broadcast; cancelling then does nothing.
    std::weak_ptr<State> weak = s_;
    return Subscription([weak, id] {
      if (auto s = weak.lock()) s->listeners.erase(id);
    });
  }

  void add(T value) {
    if (s_->listeners.empty()) return;
    std::vector<std::uint64_t> ids;
    // Recipients are fixed now, by id. If 1 and 2 are listening and 3 joins before delivery, this
    // value still goes to 1 and 2 alone.
    for (auto& [id, fn] : s_->listeners) ids.push_back(id);
    s_->queue.push_back({std::move(value), std::move(ids)});
    // One idle source drains the whole queue, so further values added before it runs need no
    // source of their own.
    if (!s_->idle) {
      auto* hold = new std::weak_ptr<State>(s_);
      s_->idle = g_idle_add_full(G_PRIORITY_DEFAULT, &Broadcast::dispatch, hold,
                                 [](gpointer p) { delete static_cast<std::weak_ptr<State>*>(p); });
    }
  }

  std::size_t listenerCount() const { return s_->listeners.size(); }

 private:
  struct Item {
    T value;
    std::vector<std::uint64_t> to;
  };
  struct State {
    std::map<std::uint64_t, std::shared_ptr<Listener>> listeners;
    std::deque<Item> queue;
    std::uint64_t nextId = 1;
    guint idle = 0;
    bool closed = false;
  };

  static gboolean dispatch(gpointer p) {
    auto s = static_cast<std::weak_ptr<State>*>(p)->lock();
    if (!s) return G_SOURCE_REMOVE;
    // Cleared before listeners run, so the destructor does not try to remove this running source
    // and add() can schedule a new one.
    s->idle = 0;
    while (!s->queue.empty() && !s->closed) {
      Item item = std::move(s->queue.front());
      s->queue.pop_front();
      for (auto id : item.to) {
        auto it = s->listeners.find(id);
        // Unsubscribed between add() and delivery: the value is skipped for it.
        if (it == s->listeners.end()) continue;
        auto fn = it->second;  // the listener may unsubscribe itself
        (*fn)(item.value);
        if (s->closed) break;
      }
    }
    return G_SOURCE_REMOVE;
  }

  std::shared_ptr<State> s_;
};

// An observable value. Listeners are called synchronously by set() when the
// value changes (and by notify()).
template <class T>
class Notifier {
 public:
  using Listener = std::function<void(const T&)>;

  explicit Notifier(T initial = T{}) : value_(std::move(initial)), s_(std::make_shared<State>()) {}
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  const T& value() const { return value_; }
  const T& operator()() const { return value_; }

  void set(T v) {
    // Setting an equal value is silent; notify() announces it regardless.
    if (v == value_) return;
    value_ = std::move(v);
    notify();
  }

  void notify() {
    auto keep = s_;
    // Calls go through a copy, so listeners may subscribe or unsubscribe meanwhile. They receive
    // the current value_: if A answers set(1) with set(2), the inner round gives B 2, and the
    // outer round then gives B 2 again, never 1.
    std::vector<std::shared_ptr<Listener>> fns;
    for (auto& [id, fn] : s_->listeners) fns.push_back(fn);
    for (auto& fn : fns) (*fn)(value_);
  }

  [[nodiscard]] Subscription listen(Listener fn) {
    auto id = s_->nextId++;
    s_->listeners.emplace(id, std::make_shared<Listener>(std::move(fn)));
    std::weak_ptr<State> weak = s_;
    return Subscription([weak, id] {
      if (auto s = weak.lock()) s->listeners.erase(id);
    });
  }

 private:
  struct State {
    std::map<std::uint64_t, std::shared_ptr<Listener>> listeners;
    std::uint64_t nextId = 1;
  };
  T value_;
  std::shared_ptr<State> s_;
};

}  // namespace kovra
