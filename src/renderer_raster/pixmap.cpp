#include "renderer_raster/pixmap.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace renderer_raster {

namespace {

// Frame-sized pixel buffers are kept for the next frame: a fresh allocation
// of that size comes from new pages, and faulting them in costs as much as
// drawing a simple frame. Only large buffers are kept, within a byte budget;
// a buffer goes back when cairo finalises its surface, so it is never
// reused while cairo still holds it.
class BufferPool {
 public:
  static constexpr std::size_t kMinBytes = std::size_t{1} << 20;
  static constexpr std::size_t kMaxBytes = std::size_t{128} << 20;
  static constexpr std::size_t kMaxBuffers = 16;

  // A buffer of exactly `bytes`; `recycled` tells whether it holds old
  // pixels (a new one is zeroed). Null when memory is exhausted.
  void* acquire(std::size_t bytes, bool& recycled) {
    if (bytes >= kMinBytes) {
      std::lock_guard lock(mu_);
      for (std::size_t i = 0; i < free_.size(); ++i) {
        if (free_[i].bytes == bytes) {
          void* p = free_[i].data;
          cached_ -= bytes;
          free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(i));
          recycled = true;
          return p;
        }
      }
    }
    recycled = false;
    return std::calloc(bytes, 1);
  }

  void release(void* data, std::size_t bytes) {
    if (bytes >= kMinBytes) {
      std::lock_guard lock(mu_);
      // Make room by dropping the oldest buffers.
      while (!free_.empty() && (cached_ + bytes > kMaxBytes || free_.size() >= kMaxBuffers)) {
        cached_ -= free_.front().bytes;
        std::free(free_.front().data);
        free_.erase(free_.begin());
      }
      if (cached_ + bytes <= kMaxBytes) {
        free_.push_back({data, bytes});
        cached_ += bytes;
        return;
      }
    }
    std::free(data);
  }

 private:
  struct Buffer {
    void* data;
    std::size_t bytes;
  };
  std::mutex mu_;
  std::vector<Buffer> free_;
  std::size_t cached_ = 0;
};

BufferPool& pool() {
  static BufferPool* p = new BufferPool();  // never destroyed: surfaces may outlive static teardown
  return *p;
}

struct BufferRef {
  void* data;
  std::size_t bytes;
};

const cairo_user_data_key_t kBufferKey{};

void release_buffer(void* ref) {
  auto* r = static_cast<BufferRef*>(ref);
  pool().release(r->data, r->bytes);
  delete r;
}

}  // namespace

common::Result<Pixmap> Pixmap::create(std::uint32_t width, std::uint32_t height) {
  return create_filled(width, height, 0);
}

common::Result<Pixmap> Pixmap::create_filled(std::uint32_t width, std::uint32_t height, std::uint32_t word) {
  if (!pixmap_size_ok(width, height)) return common::Error("invalid scene dimensions");
  auto failed = [&] {
    return common::Error("failed to allocate a " + std::to_string(width) + "x" + std::to_string(height) +
                         " pixmap");
  };
  std::size_t bytes = std::size_t{width} * height * 4;
  bool recycled = false;
  void* data = pool().acquire(bytes, recycled);
  if (!data) return failed();
  auto* words = static_cast<std::uint32_t*>(data);
  if (word != 0) {
    std::fill(words, words + std::size_t{width} * height, word);
  } else if (recycled) {
    std::memset(data, 0, bytes);
  }
  cairo_surface_t* s = cairo_image_surface_create_for_data(
      static_cast<unsigned char*>(data), CAIRO_FORMAT_ARGB32, static_cast<int>(width),
      static_cast<int>(height), static_cast<int>(width * 4));
  auto* ref = new BufferRef{data, bytes};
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
  if (rgba.size() / 4 < std::uint64_t{width} * height)
    return common::Error("pixel data is shorter than the picture");
  QM_TRY(Pixmap p, create_filled(width, height, 0));
  auto w = p.words();
  const std::uint8_t* s = rgba.data();
  for (std::size_t i = 0; i < w.size(); ++i, s += 4) w[i] = rgba_to_word({s[0], s[1], s[2], s[3]});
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

namespace {

// One premultiplied pixel that is not fully opaque.
inline void unpremultiply(std::uint32_t word, std::uint8_t* o) {
  const Rgba8 p = word_to_rgba(word);
  const unsigned a = p[3];
  if (a == 0) {
    o[0] = o[1] = o[2] = o[3] = 0;
    return;
  }
  for (int c = 0; c < 3; ++c) {
    const unsigned v = (p[c] * 255u + a / 2) / a;
    o[c] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
  }
  o[3] = static_cast<std::uint8_t>(a);
}

}  // namespace

void words_to_rgba_straight(std::span<const std::uint32_t> words, std::span<std::uint8_t> out) {
  static_assert(std::endian::native == std::endian::little);
  const std::size_t n = std::min(words.size(), out.size() / 4);
  const std::uint32_t* src = words.data();
  std::uint8_t* dst = out.data();
  // Rendered frames are mostly opaque: blocks whose pixels all have alpha
  // 255 only need their bytes reordered, in a loop the compiler vectorises;
  // the rare other blocks go pixel by pixel.
  constexpr std::size_t kBlock = 16;
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    std::uint32_t all_alpha = 0xFF000000u;
    for (std::size_t k = 0; k < kBlock; ++k) all_alpha &= src[i + k];
    if (all_alpha == 0xFF000000u) {
      std::uint32_t block[kBlock];  // local, so the loop needs no aliasing checks
      for (std::size_t k = 0; k < kBlock; ++k) {
        const std::uint32_t w = src[i + k];
        // ARGB word to the bytes R, G, B, A in memory order (little-endian).
        block[k] = (w & 0xFF00FF00u) | ((w >> 16) & 0xFFu) | ((w & 0xFFu) << 16);
      }
      std::memcpy(dst + i * 4, block, sizeof block);
    } else {
      for (std::size_t k = 0; k < kBlock; ++k) {
        const std::uint32_t w = src[i + k];
        if (w >> 24 == 255) {
          const Rgba8 p = word_to_rgba(w);
          std::memcpy(dst + (i + k) * 4, p.data(), 4);
        } else {
          unpremultiply(w, dst + (i + k) * 4);
        }
      }
    }
  }
  for (; i < n; ++i) {
    const std::uint32_t w = src[i];
    if (w >> 24 == 255) {
      const Rgba8 p = word_to_rgba(w);
      std::memcpy(dst + i * 4, p.data(), 4);
    } else {
      unpremultiply(w, dst + i * 4);
    }
  }
}

std::vector<std::uint8_t> Pixmap::rgba_straight() const {
  std::vector<std::uint8_t> out(pixel_count() * 4);
  rgba_straight(out);
  return out;
}

}  // namespace renderer_raster
