/*
 * Makes pixmaps on buffers from pixel_buffers and wraps each buffer in a cairo image surface, so
 * cairo can draw into it while the words stay reachable directly. All three public constructors go
 * through make, which decides how the buffer's words start. The buffer is attached to the surface
 * as user data, so when cairo destroys the surface it hands the buffer back with its acquired
 * size. The readers flush cairo first, then repack the ARGB32 words as R, G, B, A bytes.
 */
#include "renderer_raster/pixmap.hpp"

#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>

#include "renderer_raster/pixel_buffers.hpp"
#include "renderer_raster/word_fill.hpp"

namespace renderer_raster {

namespace {

// The buffer and the size it was acquired with, because release must be given that same size.
struct BufferRef {
  void* data;
  std::size_t bytes;
};

// Cairo uses only this object's address as the key; its contents are never read.
const cairo_user_data_key_t kBufferKey{};

// Called by cairo when it destroys the surface's user data, and directly by make when the surface
// cannot take ownership. It also frees the BufferRef itself.
void release_buffer(void* ref) {
  auto* r = static_cast<BufferRef*>(ref);
  pixel_buffers::release(r->data, r->bytes);
  delete r;
}

}  // namespace

common::Result<Pixmap> Pixmap::create(std::uint32_t width, std::uint32_t height) {
  return make(width, height, Start::Clear, 0);
}

common::Result<Pixmap> Pixmap::create_filled(std::uint32_t width, std::uint32_t height, std::uint32_t word) {
  // A zero word is routed to Clear, so a fresh, already zeroed buffer is not filled again.
  return make(width, height, word == 0 ? Start::Clear : Start::Filled, word);
}

common::Result<Pixmap> Pixmap::create_for_overwrite(std::uint32_t width, std::uint32_t height) {
  return make(width, height, Start::Overwritten, 0);
}

common::Result<Pixmap> Pixmap::make(std::uint32_t width, std::uint32_t height, Start start,
                                    std::uint32_t word) {
  if (!pixmap_size_ok(width, height)) return common::Error("invalid scene dimensions");
  auto failed = [&] {
    return common::Error("failed to allocate a " + std::to_string(width) + "x" + std::to_string(height) +
                         " pixmap");
  };
  // pixmap_size_ok caps the size at 2^28 pixels, so this is at most 1 GiB. The stride is width * 4
  // with no padding, so 1920x1080 gives 8294400 bytes.
  std::size_t bytes = std::size_t{width} * height * 4;
  bool recycled = false;
  void* data = pixel_buffers::acquire(bytes, recycled);
  if (!data) return failed();
  // A fresh buffer comes zeroed; only a recycled one holds old pixels.
  if (start == Start::Filled) {
    fill_words(static_cast<std::uint32_t*>(data), std::size_t{width} * height, word);
  } else if (start == Start::Clear && recycled) {
    std::memset(data, 0, bytes);
  }
  cairo_surface_t* s = cairo_image_surface_create_for_data(
      static_cast<unsigned char*>(data), CAIRO_FORMAT_ARGB32, static_cast<int>(width),
      static_cast<int>(height), static_cast<int>(width * 4));
  auto* ref = new BufferRef{data, bytes};
  // In both failure cases the release callback was never registered, because the || skips
  // set_user_data after a bad status. The buffer is therefore released here exactly once.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(s, &kBufferKey, ref, release_buffer) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    release_buffer(ref);
    return failed();
  }
  return Pixmap(s, width, height);
}

common::Result<Pixmap> Pixmap::from_rgba_premultiplied(std::span<const std::uint8_t> rgba,
                                                       std::uint32_t width, std::uint32_t height) {
  // This compares pixel counts rather than bytes, so extra trailing bytes are ignored, and the
  // division keeps the check from overflowing.
  if (rgba.size() / 4 < std::uint64_t{width} * height)
    return common::Error("pixel data is shorter than the picture");
  QM_TRY(Pixmap p, create_for_overwrite(width, height));
  auto w = p.words();
  const std::uint8_t* s = rgba.data();
  // Every word is written here, so whatever the overwrite buffer held beforehand never shows.
  for (std::size_t i = 0; i < w.size(); ++i, s += 4) w[i] = rgba_to_word({s[0], s[1], s[2], s[3]});
  // Cairo is told that the words changed outside its own drawing.
  p.mark_dirty();
  return p;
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
  // The flush finishes any drawing cairo still has pending before the words are read or written
  // directly.
  cairo_surface_flush(surface_);
  return {reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface_)), pixel_count()};
}

std::span<const std::uint32_t> Pixmap::words() const {
  cairo_surface_flush(surface_);
  return {reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface_)), pixel_count()};
}

void Pixmap::mark_dirty() {
  cairo_surface_mark_dirty(surface_);
}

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
  words_to_rgba_straight(words(), out);
}

std::vector<std::uint8_t> Pixmap::rgba_straight() const {
  std::vector<std::uint8_t> out(pixel_count() * 4);
  rgba_straight(out);
  return out;
}

}  // namespace renderer_raster
