#include "renderer_raster/solid_source.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <new>
#include <vector>

#include "renderer_core/base/thread_pools.hpp"

namespace renderer_raster {

namespace {

// The colour's four components bit for bit. Colours that differ in any bit
// get patterns of their own even where cairo rounds them alike: a second
// pattern costs memory, never a wrong colour.
struct ColorKey {
  std::uint64_t rg = 0, ba = 0;
  bool operator==(const ColorKey&) const = default;
};

ColorKey key_of(const common::Color& c) {
  auto bits = [](float v) { return std::uint64_t{std::bit_cast<std::uint32_t>(v)}; };
  return {bits(c.r) << 32 | bits(c.g), bits(c.b) << 32 | bits(c.a)};
}

// splitmix64's finaliser: every input bit reaches every output bit.
std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::uint64_t hash_of(const ColorKey& k) {
  return mix64(k.rg ^ mix64(k.ba));
}

// An open-addressed table of the thread's patterns, each holding one
// reference. The colours come from the scene, so the hash is no defence:
// instead a lookup looks at most kProbes slots, and a colour with no free
// slot among them is simply not kept (it is set the way cairo sets it).
// No choice of colours makes a lookup cost more than that.
class SolidPatterns final : public renderer_core::ThreadPool {
 public:
  SolidPatterns() : ThreadPool(Emptied::on_its_thread) { join(); }
  ~SolidPatterns() override {
    leave();
    clear();
  }

  void empty() override { clear(); }

  // The pattern of the colour, made when this thread has none and there is
  // room; null when there is no room, or cairo cannot make one.
  cairo_pattern_t* get(const common::Color& c) {
    if (stale_) clear();
    const ColorKey key = key_of(c);
    cairo_pattern_t* p = from_last_frame(key);
    if (p) {
      note(true);
    } else {
      p = look_up(key, c);
    }
    if (now_.size() < kMaxOrder) now_.push_back(Slot{key, p});
    return p;
  }

  void restart_order() {
    last_.swap(now_);
    now_.clear();
    next_ = 0;
  }

  std::size_t size() const { return count_; }
  std::size_t order_hits() const { return order_hits_; }

 private:
  struct Slot {
    ColorKey key;
    cairo_pattern_t* pattern = nullptr;  // null: free
  };
  static constexpr std::size_t kProbes = 32;
  static constexpr std::size_t kFirstSlots = 1024;
  static constexpr std::size_t kMaxOrder = 2 * kMaxSolidPatterns;
  // How far past the cursor a colour is looked for in the last frame's
  // order: over the colours of shapes this frame does not draw (those that
  // left the canvas), so that one such shape does not put every later
  // colour of the frame out of step.
  static constexpr std::size_t kResyncWindow = 16;

  // The colour's pattern where the last frame asked for it about now: at
  // the cursor or a few colours on, the cursor then moving past it. Null
  // otherwise, the cursor staying for the colours after one this frame
  // asks for in addition.
  cairo_pattern_t* from_last_frame(const ColorKey& key) {
    const std::size_t end = std::min(last_.size(), next_ + kResyncWindow);
    for (std::size_t i = next_; i < end; ++i) {
      if (last_[i].pattern && last_[i].key == key) {
        next_ = i + 1;
        ++order_hits_;
        return last_[i].pattern;
      }
    }
    return nullptr;
  }

  cairo_pattern_t* look_up(const ColorKey& key, const common::Color& c) {
    const std::uint64_t h = hash_of(key);
    if (Slot* s = find(key, h); s && s->pattern) {
      note(true);
      return s->pattern;
    }
    note(false);
    if (count_ >= kMaxSolidPatterns) return nullptr;
    if ((count_ + 1) * 2 > slots_.size()) grow();
    Slot* free_slot = find(key, h);
    if (!free_slot) return nullptr;
    cairo_pattern_t* made = cairo_pattern_create_rgba(c.r, c.g, c.b, c.a);
    if (cairo_pattern_status(made) != CAIRO_STATUS_SUCCESS) {
      cairo_pattern_destroy(made);
      return nullptr;
    }
    *free_slot = Slot{key, made};
    ++count_;
    return made;
  }

  // The colour's slot, else the first free slot on its way, else null.
  Slot* find(const ColorKey& key, std::uint64_t h) {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < kProbes; ++i) {
      Slot& s = slots_[(h + i) & mask];
      if (!s.pattern || s.key == key) return &s;
    }
    return nullptr;
  }

  // Twice the slots (at most two per pattern kept). A pattern with no room
  // within its probes in the new table is dropped.
  void grow() {
    std::vector<Slot> old(std::max(kFirstSlots, 2 * slots_.size()));
    old.swap(slots_);
    for (const Slot& s : old) {
      if (!s.pattern) continue;
      if (Slot* to = find(s.key, hash_of(s.key))) {
        *to = s;
      } else {
        cairo_pattern_destroy(s.pattern);
        --count_;
        forget_order();  // it may name the pattern
      }
    }
  }

  void forget_order() {
    last_.clear();
    now_.clear();
    next_ = 0;
  }

  void clear() {
    for (const Slot& s : slots_) {
      if (s.pattern) cairo_pattern_destroy(s.pattern);
    }
    std::vector<Slot>().swap(slots_);
    count_ = 0;
    forget_order();
    stale_ = false;
  }

  // Once the table is (nearly) full, every kMaxSolidPatterns lookups make
  // a window. A full table that served fewer than half of a window's
  // colours holds colours the thread no longer draws: it starts over. One
  // that serves more stays as it is, even when the thread draws more
  // colours than it holds: dropping patterns for newer colours would only
  // trade hits. (Nearly: towards the end some colours find no free slot
  // within their probes, so the count may stop short of the bound.)
  void note(bool hit) {
    if (count_ + count_ / 8 < kMaxSolidPatterns) return;
    ++lookups_;
    if (hit) ++hits_;
    if (lookups_ < kMaxSolidPatterns) return;
    // Emptied at the next lookup, once the pattern this one gives is the
    // context's.
    if (hits_ * 2 < lookups_) stale_ = true;
    hits_ = 0;
    lookups_ = 0;
  }

  std::vector<Slot> slots_;  // a power of two in size, or none
  std::size_t count_ = 0;
  // The colours asked for in the last frame and since this one began, in
  // order, with what the table gave for each (its patterns, not owned).
  // Frames of an animation mostly ask for the same colours in the same
  // order, so the next colour is looked for in the last frame's order first
  // (at `next_`), in memory read in order, where a table of many colours
  // would cost two cache misses a fill (the slot and the pattern; patterns
  // made in this order lie in it too).
  std::vector<Slot> last_, now_;
  std::size_t next_ = 0;
  std::size_t order_hits_ = 0;
  std::size_t lookups_ = 0, hits_ = 0;
  bool stale_ = false;
};

thread_local SolidPatterns t_patterns;

}  // namespace

void restart_solid_source_order() {
  t_patterns.restart_order();
}

void set_solid_source(cairo_t* cr, const common::Color& c) {
  cairo_pattern_t* pattern = nullptr;
  try {
    pattern = t_patterns.get(c);
  } catch (const std::bad_alloc&) {
    // No room to keep it: cairo's own way, which fails the same way.
  }
  if (pattern) {
    cairo_set_source(cr, pattern);
  } else {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
  }
}

std::size_t thread_solid_patterns() {
  return t_patterns.size();
}

std::size_t thread_solid_order_hits() {
  return t_patterns.order_hits();
}

}  // namespace renderer_raster
