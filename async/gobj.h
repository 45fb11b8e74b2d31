// GObj<T>: an owning reference to a GObject (g_object_unref on release).
#pragma once

#include <glib-object.h>

#include <utility>

namespace kovra {

template <class T>
class GObj {
 public:
  GObj() = default;
  // Takes over a reference the caller owns (a "transfer full" return).
  static GObj adopt(T* p) {
    GObj g;
    g.p_ = p;
    return g;
  }
  // Adds a reference of its own.
  static GObj ref(T* p) {
    GObj g;
    g.p_ = p ? static_cast<T*>(g_object_ref(p)) : nullptr;
    return g;
  }
  GObj(const GObj& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  GObj(GObj&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObj& operator=(GObj o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GObj() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* release() { return std::exchange(p_, nullptr); }
  void reset() { GObj().swap(*this); }
  void swap(GObj& o) noexcept { std::swap(p_, o.p_); }

 private:
  T* p_ = nullptr;
};

}  // namespace kovra
