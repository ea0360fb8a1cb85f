#include "renderer_core/text/glyph_pictures.hpp"

#include <utility>

#include "renderer_core/base/image_decode.hpp"

namespace renderer_core {

namespace {

// What an entry costs beside its pixels (also a picture that does not
// decode, so that many of them stay bounded too).
constexpr std::size_t kEntryBytes = 128;

}  // namespace

std::span<const std::uint8_t> GlyphPng::bytes() const {
  unsigned length = 0;
  const char* data = hb_blob_get_data(blob_, &length);
  return {reinterpret_cast<const std::uint8_t*>(data), length};
}

GlyphPixelsRef GlyphPictureCache::pixels(const GlyphPngRef& png) {
  if (!png) return nullptr;
  const std::span<const std::uint8_t> bytes = png->bytes();
  if (bytes.empty()) return nullptr;
  const std::uint8_t* key = bytes.data();
  {
    std::lock_guard lock(mutex_);
    if (auto it = by_key_.find(key); it != by_key_.end()) {
      entries_.splice(entries_.begin(), entries_, it->second);
      return it->second->pixels;
    }
  }
  // Decoded outside the lock: two threads that miss on one picture both
  // decode it, and the first to store it serves both from then on.
  GlyphPixelsRef made;
  if (auto decoded = decode_picture(bytes, kMaxPixels);
      decoded && decoded->width > 0 && decoded->height > 0) {
    made = std::make_shared<const ImagePixmap>(std::move(*decoded));
  }
  const std::size_t cost = kEntryBytes + (made ? made->data.size() : 0);
  // Released once the lock is given back: the last holder frees the pixels.
  List dropped;
  std::lock_guard lock(mutex_);
  ++decodes_;
  if (auto it = by_key_.find(key); it != by_key_.end()) {
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->pixels;
  }
  // The newest stays however large; the oldest go until the rest fit.
  while (!entries_.empty() && bytes_ + cost > budget_) {
    bytes_ -= entries_.back().bytes;
    by_key_.erase(entries_.back().key);
    dropped.splice(dropped.begin(), entries_, std::prev(entries_.end()));
  }
  entries_.push_front(Entry{key, png, made, cost});
  by_key_.emplace(key, entries_.begin());
  bytes_ += cost;
  return made;
}

std::size_t GlyphPictureCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::size_t GlyphPictureCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::uint64_t GlyphPictureCache::decodes() const {
  std::lock_guard lock(mutex_);
  return decodes_;
}

std::size_t GlyphPictureCache::set_budget(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  return std::exchange(budget_, bytes);
}

void GlyphPictureCache::clear() {
  List dropped;
  std::lock_guard lock(mutex_);
  by_key_.clear();
  dropped.swap(entries_);
  bytes_ = 0;
}

}  // namespace renderer_core
