#pragma once
// RAII for GLib-family handles: GObject references, GError, g_free'd text.

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace quorvelin::framework {

template <typename T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference that the caller owns; a floating reference is sunk.
  static GRef adopt(T* object) {
    GRef ref;
    if (object != nullptr && g_object_is_floating(object)) g_object_ref_sink(object);
    ref.object_ = object;
    return ref;
  }
  // Adds a reference of its own.
  static GRef retain(T* object) {
    GRef ref;
    if (object != nullptr) g_object_ref_sink(object);
    ref.object_ = object;
    return ref;
  }
  GRef(const GRef& other) : object_(other.object_) {
    if (object_ != nullptr) g_object_ref(object_);
  }
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GRef() { reset(); }

  void reset() {
    if (auto* object = std::exchange(object_, nullptr)) g_object_unref(object);
  }
  [[nodiscard]] T* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

class GErrorBox {
 public:
  GErrorBox() = default;
  GErrorBox(const GErrorBox&) = delete;
  GErrorBox& operator=(const GErrorBox&) = delete;
  ~GErrorBox() {
    if (error_ != nullptr) g_error_free(error_);
  }
  GError** out() noexcept { return &error_; }
  explicit operator bool() const noexcept { return error_ != nullptr; }
  [[nodiscard]] std::string message() const {
    return error_ != nullptr && error_->message != nullptr ? error_->message : "unknown error";
  }

 private:
  GError* error_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const noexcept { g_free(p); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

// Casts between GLib's C types, kept in one place so the strict warnings stay
// quiet elsewhere.
template <typename To, typename From>
To* g_cast(From* from) noexcept {
  return reinterpret_cast<To*>(from);
}

template <typename F>
GCallback g_callback(F* function) noexcept {
  return reinterpret_cast<GCallback>(reinterpret_cast<void (*)()>(function));
}

}  // namespace quorvelin::framework
