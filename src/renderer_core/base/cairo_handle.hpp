#pragma once
// Owned cairo objects: a context, a surface or a pattern, destroyed when the
// handle goes (cairo's own reference counting does the rest).
//
//   CairoContext cr(cairo_create(surface.get()));
//   draw(cr.get());
//
// A cairo object that failed to be made is still an object (in an error
// state) and is destroyed the same way; check cairo_status on it.

#include <cairo.h>

#include <utility>

namespace renderer_core {

template <class T, void (*Destroy)(T*)>
class CairoHandle {
 public:
  CairoHandle() = default;
  explicit CairoHandle(T* object) noexcept : object_(object) {}
  CairoHandle(CairoHandle&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  CairoHandle& operator=(CairoHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  CairoHandle(const CairoHandle&) = delete;
  CairoHandle& operator=(const CairoHandle&) = delete;
  ~CairoHandle() { reset(); }

  [[nodiscard]] T* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  // Destroys the object held (if any) and holds `object` instead.
  void reset(T* object = nullptr) noexcept {
    if (object_) Destroy(object_);
    object_ = object;
  }
  // Gives up ownership without destroying.
  [[nodiscard]] T* release() noexcept { return std::exchange(object_, nullptr); }

 private:
  T* object_ = nullptr;
};

using CairoContext = CairoHandle<cairo_t, cairo_destroy>;
using CairoSurface = CairoHandle<cairo_surface_t, cairo_surface_destroy>;
using CairoPattern = CairoHandle<cairo_pattern_t, cairo_pattern_destroy>;

}  // namespace renderer_core
