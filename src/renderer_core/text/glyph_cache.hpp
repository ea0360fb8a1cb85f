#pragma once
// The layout cache, `GlyphCache` (so named by the system's design, though
// what it holds are laid-out texts, not glyphs), one per render context
// (render_context.hpp): span lists (text, font family, size, weight, italic)
// plus the font generation they were laid out with, to shared layouts. Keys are hashed before any lock is
// taken; the entries are spread over shards by hash, each behind its own mutex held only for a lookup or a
// store (a prune holds them all), so that threads laying out different texts
// rarely meet. Stamps come from one counter shared by all shards.
//
// The cache is bounded twice, both times by recency (its budgets:
// base/render_budgets.hpp): a prune after a job keeps the most recently
// used entries up to a count, and every prune (also the trims that runs do
// between frames) keeps only the most recently used entries whose bytes
// (their layouts and the key texts they hold) fit in the byte budget. A
// text far longer than the others holds far more.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "common/shared_str.hpp"
#include "common/sip_hash.hpp"
#include "renderer_core/base/render_budgets.hpp"
#include "renderer_core/scene/scene.hpp"
#include "renderer_core/text/text_layout.hpp"

namespace renderer_core {

struct SpanKey {
  SharedStr text;         // shared with the span
  SharedStr font_family;  // shared with the span
  float font_size = 0;
  float font_weight = 0;
  bool italic = false;
};

struct GlyphCacheKey {
  std::vector<SpanKey> spans;
  // Every font registration and alias change increments the generation, so a
  // layout made before a font change is not served after it.
  std::uint64_t font_generation = 0;
};

// Sizes and weights compare by bit pattern (0.0 and -0.0 differ); strings by
// identity, else by content.
bool operator==(const GlyphCacheKey& a, const GlyphCacheKey& b);

GlyphCacheKey make_glyph_cache_key(std::span<const RenderTextSpan* const> spans,
                                   std::uint64_t font_generation);

// Feeds the key: the span count, then per span the text and 0xFF, the family
// and 0xFF, the bits of size and weight, italic as one byte; then the font
// generation.
void hash_span_key(const GlyphCacheKey& key, common::SipHasher13& state);

struct HashedKey {
  GlyphCacheKey key;
  std::uint64_t hash = 0;
};

struct PruneResult {
  std::size_t removed = 0;
  std::size_t remaining = 0;
};

class GlyphCache {
 public:
  // With a random hash key; pruning keeps `budgets.layout_entries` of the
  // most recently used entries, and of those only as many, newest first, as
  // fit in `budgets.layout_bytes`.
  explicit GlyphCache(const RenderBudgets& budgets = {});
  GlyphCache(std::uint64_t k0, std::uint64_t k1, std::size_t keep_bytes = RenderBudgets{}.layout_bytes);
  GlyphCache(const GlyphCache&) = delete;
  GlyphCache& operator=(const GlyphCache&) = delete;

  HashedKey hashed(GlyphCacheKey key) const;
  // Refreshes the entry's stamp on a hit. Emits "glyph cache hit" or "glyph
  // cache miss".
  GlyphLayoutRef lookup(const HashedKey& key);
  // Inserts or, when another thread stored the key meanwhile, replaces that
  // entry's layout (last writer wins). Emits "glyph cache store".
  void store(HashedKey key, GlyphLayoutRef layout);
  // Over the count it keeps, drops all but that many of the most recently
  // used; then, over the byte budget, the oldest of the rest until the
  // others fit. Emits "glyph cache pruned" when it removes anything.
  PruneResult prune();
  // The byte rule alone, for runs between their frames: what later frames
  // hit stays, however many entries that is. Costs an atomic load while the
  // cache fits.
  PruneResult trim();

  std::size_t size() const;
  // The bytes the entries hold, as the budget counts them.
  std::size_t bytes() const { return bytes_.load(std::memory_order_relaxed); }
  // The entries a prune keeps at most.
  std::size_t keep_entries() const { return keep_entries_; }
  // The byte budget of the prunes (the context's unless set; tests lower it).
  std::size_t keep_bytes() const { return keep_bytes_.load(std::memory_order_relaxed); }
  void set_keep_bytes(std::size_t bytes) { keep_bytes_.store(bytes, std::memory_order_relaxed); }
  void clear();
  // The stamp of an entry, or 0 when the key is absent (for tests).
  std::uint64_t stamp_of(const HashedKey& key) const;

 private:
  struct KeyHash {
    std::size_t operator()(const HashedKey& k) const noexcept { return static_cast<std::size_t>(k.hash); }
  };
  struct KeyEq {
    bool operator()(const HashedKey& a, const HashedKey& b) const noexcept {
      return a.hash == b.hash && a.key == b.key;
    }
  };
  struct Entry {
    GlyphLayoutRef layout;
    std::uint64_t stamp = 0;
    std::size_t bytes = 0;
  };

  using Map = std::unordered_map<HashedKey, Entry, KeyHash, KeyEq>;
  struct Shard {
    mutable std::mutex mutex;
    Map entries;
  };
  static constexpr std::size_t kShards = 16;
  Shard& shard_of(const HashedKey& k) { return shards_[k.hash >> 60]; }
  const Shard& shard_of(const HashedKey& k) const { return shards_[k.hash >> 60]; }

  // Under every shard's lock: removes all but the newest `max_entries`
  // entries and, of those, the ones past the byte budget, handing their
  // layouts to `dropped` for the caller to release once it has unlocked.
  PruneResult prune_locked(std::size_t max_entries, std::vector<GlyphLayoutRef>& dropped);

  std::uint64_t k0_, k1_;
  std::size_t keep_entries_ = RenderBudgets{}.layout_entries;
  std::atomic<std::size_t> keep_bytes_;
  std::array<Shard, kShards> shards_;
  std::atomic<std::uint64_t> use_counter_{0};
  std::atomic<std::size_t> size_{0};
  std::atomic<std::size_t> bytes_{0};
};

// Prunes the cache (GlyphCache::prune); RenderContext::end_job does it after
// a job's frames.
void prune_glyph_cache(GlyphCache& cache);

}  // namespace renderer_core
