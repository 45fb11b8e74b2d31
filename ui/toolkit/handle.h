// Handle<T>: a global way to reach one mounted widget (the root navigator,
// the root message area) from code that has no widget at hand.
//
// The widget attaches itself when it is built and detaches when it goes
// away, so current() is never a dangling pointer.
#pragma once

namespace kovra {

template <class T>
class Handle {
 public:
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  T* current() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  void attach(T* p) { p_ = p; }
  void detach(T* p) {
    if (p_ == p) p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace kovra
