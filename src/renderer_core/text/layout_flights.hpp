#pragma once
// Layouts being made: a thread that misses in the layout cache on a key
// another thread is laying out waits for that layout instead of shaping the
// same text again (layout_spans, text_layout.hpp). One table per render
// context, beside its layout cache.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "renderer_core/text/glyph_cache.hpp"

namespace renderer_core {

// One layout in flight.
struct LayoutFlight {
  GlyphCacheKey key;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  GlyphLayoutRef layout;  // null when the maker failed: the waiter makes its own
};

class LayoutFlights {
 public:
  // The layout in flight under `key`, or null after registering the
  // caller's own (returned in `own`).
  std::shared_ptr<LayoutFlight> join(const HashedKey& key, std::shared_ptr<LayoutFlight>& own);
  // Ends the caller's own flight with `layout` and wakes its waiters.
  void finish(std::uint64_t hash, const std::shared_ptr<LayoutFlight>& own, GlyphLayoutRef layout);

 private:
  std::mutex mutex_;
  std::unordered_multimap<std::uint64_t, std::shared_ptr<LayoutFlight>> entries_;
};

}  // namespace renderer_core
