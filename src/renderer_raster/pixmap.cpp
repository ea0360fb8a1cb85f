#include "renderer_raster/pixmap.hpp"

#include <algorithm>
#include <string>

namespace renderer_raster {

common::Result<Pixmap> Pixmap::create(std::uint32_t width, std::uint32_t height) {
  if (!pixmap_size_ok(width, height)) return common::Error("invalid scene dimensions");
  // cairo allocates zeroed memory and reports a failed allocation in the
  // surface's status instead of ending the process.
  cairo_surface_t* s =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
      cairo_image_surface_get_stride(s) != static_cast<int>(width * 4)) {
    cairo_surface_destroy(s);
    return common::Error("failed to allocate a " + std::to_string(width) + "x" + std::to_string(height) +
                         " pixmap");
  }
  return Pixmap(s, width, height);
}

Pixmap& Pixmap::operator=(Pixmap&& o) noexcept {
  if (this != &o) {
    if (surface_) cairo_surface_destroy(surface_);
    surface_ = o.surface_;
    width_ = o.width_;
    height_ = o.height_;
    o.surface_ = nullptr;
  }
  return *this;
}

Pixmap::~Pixmap() {
  if (surface_) cairo_surface_destroy(surface_);
}

std::span<std::uint32_t> Pixmap::words() {
  cairo_surface_flush(surface_);
  return {reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface_)), pixel_count()};
}

std::span<const std::uint32_t> Pixmap::words() const {
  cairo_surface_flush(surface_);
  return {reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface_)), pixel_count()};
}

void Pixmap::mark_dirty() { cairo_surface_mark_dirty(surface_); }

Rgba8 Pixmap::pixel(std::uint32_t x, std::uint32_t y) const {
  return word_to_rgba(words()[std::size_t{y} * width_ + x]);
}

std::vector<std::uint8_t> Pixmap::rgba_premultiplied() const {
  auto src = words();
  std::vector<std::uint8_t> out(src.size() * 4);
  std::uint8_t* o = out.data();
  for (std::uint32_t w : src) {
    Rgba8 p = word_to_rgba(w);
    o[0] = p[0];
    o[1] = p[1];
    o[2] = p[2];
    o[3] = p[3];
    o += 4;
  }
  return out;
}

void Pixmap::rgba_straight(std::span<std::uint8_t> out) const {
  auto src = words();
  std::size_t n = std::min(src.size(), out.size() / 4);
  std::uint8_t* o = out.data();
  for (std::size_t i = 0; i < n; ++i, o += 4) {
    Rgba8 p = word_to_rgba(src[i]);
    unsigned a = p[3];
    if (a == 255) {
      o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = 255;
    } else if (a == 0) {
      o[0] = o[1] = o[2] = o[3] = 0;
    } else {
      for (int c = 0; c < 3; ++c) {
        unsigned v = (p[c] * 255u + a / 2) / a;
        o[c] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
      }
      o[3] = static_cast<std::uint8_t>(a);
    }
  }
}

std::vector<std::uint8_t> Pixmap::rgba_straight() const {
  std::vector<std::uint8_t> out(pixel_count() * 4);
  rgba_straight(out);
  return out;
}

}  // namespace renderer_raster
