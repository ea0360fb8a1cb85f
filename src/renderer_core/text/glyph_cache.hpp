#pragma once
// The process-wide layout cache: span lists (text, font family, size, weight,
// italic) plus the font generation they were laid out with, to shared
// layouts. Keys are hashed before any lock is taken; the entries are spread
// over shards by hash, each behind its own mutex held only for a lookup or a
// store (a prune holds them all), so that threads laying out different texts
// rarely meet. Stamps come from one counter shared by all shards.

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
  // Pruning keeps this many of the most recently used entries.
  static constexpr std::size_t kKeep = 2048;

  GlyphCache();  // draws a random hash key
  GlyphCache(std::uint64_t k0, std::uint64_t k1);
  GlyphCache(const GlyphCache&) = delete;
  GlyphCache& operator=(const GlyphCache&) = delete;

  static GlyphCache& global();

  HashedKey hashed(GlyphCacheKey key) const;
  // Refreshes the entry's stamp on a hit. Emits "glyph cache hit" or "glyph
  // cache miss".
  GlyphLayoutRef lookup(const HashedKey& key);
  // Inserts or, when another thread stored the key meanwhile, replaces that
  // entry's layout (last writer wins). Emits "glyph cache store".
  void store(HashedKey key, GlyphLayoutRef layout);
  // With more than kKeep entries, drops all but the kKeep most recently used.
  PruneResult prune();

  std::size_t size() const;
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
  };

  using Map = std::unordered_map<HashedKey, Entry, KeyHash, KeyEq>;
  struct Shard {
    mutable std::mutex mutex;
    Map entries;
  };
  static constexpr std::size_t kShards = 16;
  Shard& shard_of(const HashedKey& k) { return shards_[k.hash >> 60]; }
  const Shard& shard_of(const HashedKey& k) const { return shards_[k.hash >> 60]; }

  std::uint64_t k0_, k1_;
  std::array<Shard, kShards> shards_;
  std::atomic<std::uint64_t> use_counter_{0};
  std::atomic<std::size_t> size_{0};
};

// Prunes the process-wide cache; call after a job's frames.
void prune_glyph_cache();

}  // namespace renderer_core
