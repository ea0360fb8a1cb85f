/*
 * Maps span-list keys to shared layouts over 16 shards, each with its own mutex, picked by the top
 * four bits of a keyed SipHash. Callers hash a key with hashed() before taking any lock, then call
 * lookup() or store(). Every hit and every store takes a fresh stamp from one shared counter, and
 * the atomics size_ and bytes_ are kept beside the maps. prune() and trim() lock all shards and
 * hand the work to prune_locked, which keeps the newest entries by stamp; removed layouts are
 * released only after the locks.
 */
#include "renderer_core/text/glyph_cache.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "common/log.hpp"

namespace renderer_core {

namespace {

constexpr const char* kTarget = "renderer_core::glyph_cache";

std::uint32_t bits(float f) {
  return std::bit_cast<std::uint32_t>(f);
}

bool same_str(const SharedStr& a, const SharedStr& b) {
  return a.same_object(b) || (a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// What an entry holds: its layout, its key with the texts the key keeps
// alive (shared with the scene while it lives, the cache's alone after), and
// the map's node around them.
std::size_t entry_bytes(const GlyphCacheKey& key, const GlyphLayout* layout) {
  constexpr std::size_t kNode = 64;  // node, bucket slot, allocator headers
  // Capacity, not size, counts the span vector's allocation. One span with 10 bytes of text and a
  // 5-byte family costs 64 + sizeof(HashedKey) + sizeof(SpanKey) + the layout's bytes + 15.
  std::size_t n = kNode + sizeof(HashedKey) + key.spans.capacity() * sizeof(SpanKey);
  if (layout) n += layout->bytes();
  for (const SpanKey& s : key.spans) n += s.text.size() + s.font_family.size();
  return n;
}

}  // namespace

bool operator==(const GlyphCacheKey& a, const GlyphCacheKey& b) {
  // The generation and span count are compared first, so most mismatches end before any string is
  // compared.
  if (a.font_generation != b.font_generation || a.spans.size() != b.spans.size()) return false;
  for (std::size_t i = 0; i < a.spans.size(); ++i) {
    const SpanKey& x = a.spans[i];
    const SpanKey& y = b.spans[i];
    // Comparing bit patterns also lets a NaN size equal itself, so such a key can still hit.
    if (bits(x.font_size) != bits(y.font_size) || bits(x.font_weight) != bits(y.font_weight) ||
        x.italic != y.italic || !same_str(x.text, y.text) || !same_str(x.font_family, y.font_family)) {
      return false;
    }
  }
  return true;
}

GlyphCacheKey make_glyph_cache_key(std::span<const RenderTextSpan* const> spans,
                                   std::uint64_t font_generation) {
  GlyphCacheKey key;
  key.font_generation = font_generation;
  key.spans.reserve(spans.size());
  for (const RenderTextSpan* s : spans) {
    key.spans.push_back(SpanKey{s->text, s->style.font_family.value,
                                static_cast<float>(s->style.font_size.value),
                                static_cast<float>(s->style.font_weight.value), s->style.italic.value});
  }
  return key;
}

void hash_span_key(const GlyphCacheKey& key, common::SipHasher13& h) {
  // Writing the count first keeps lists that differ only in how spans are split apart from one
  // another.
  h.write_u64(key.spans.size());
  for (const SpanKey& s : key.spans) {
    h.write(s.text.data(), s.text.size());
    // The 0xFF after each string keeps text "ab" with family "c" apart from "a" with "bc".
    h.write_u8(0xFF);
    h.write(s.font_family.data(), s.font_family.size());
    h.write_u8(0xFF);
    std::uint32_t fs = bits(s.font_size), fw = bits(s.font_weight);
    h.write(&fs, 4);
    h.write(&fw, 4);
    h.write_u8(s.italic ? 1 : 0);
  }
  h.write_u64(key.font_generation);
}

GlyphCache::GlyphCache(const RenderBudgets& budgets)
    : keep_entries_(budgets.layout_entries), keep_bytes_(budgets.layout_bytes) {
  // The random key makes bucket and shard placement depend on this cache's key as well as on the
  // texts.
  const common::SipKey key = common::random_sip_key();
  k0_ = key.k0;
  k1_ = key.k1;
  // Each shard reserves four times its even share. With 1600 layout_entries that is 400 slots
  // against 100, so uneven shards can grow for a while without rehashing.
  for (Shard& sh : shards_) sh.entries.reserve(4 * keep_entries_ / kShards);
}

// This constructor uses a fixed hash key, so shard placement is reproducible. The count limit
// keeps its default.
GlyphCache::GlyphCache(std::uint64_t k0, std::uint64_t k1, std::size_t keep_bytes)
    : k0_(k0), k1_(k1), keep_bytes_(keep_bytes) {
  for (Shard& sh : shards_) sh.entries.reserve(4 * keep_entries_ / kShards);
}

HashedKey GlyphCache::hashed(GlyphCacheKey key) const {
  common::SipHasher13 h(k0_, k1_);
  hash_span_key(key, h);
  std::uint64_t v = h.finish();
  return HashedKey{std::move(key), v};
}

GlyphLayoutRef GlyphCache::lookup(const HashedKey& key) {
  Shard& sh = shard_of(key);
  std::lock_guard lock(sh.mutex);
  // The +1 keeps every stamp above 0, which stamp_of reserves for an absent key. Each fetch_add
  // yields a distinct value, so no two entries ever share a stamp.
  const std::uint64_t stamp = use_counter_.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::size_t n = size_.load(std::memory_order_relaxed);
  auto it = sh.entries.find(key);
  if (it != sh.entries.end()) {
    it->second.stamp = stamp;
    QM_TRACE(kTarget, "glyph cache hit", common::log::field("cache_size", n));
    return it->second.layout;
  }
  QM_TRACE(kTarget, "glyph cache miss", common::log::field("cache_size", n));
  return nullptr;
}

void GlyphCache::store(HashedKey key, GlyphLayoutRef layout) {
  // The map node is made before the lock is taken, so that no allocation
  // happens while other threads wait.
  const std::size_t bytes = entry_bytes(key.key, layout.get());
  Map staging;
  staging.emplace(std::move(key), Entry{std::move(layout), 0, bytes});
  Map::node_type node = staging.extract(staging.begin());
  Shard& sh = shard_of(node.key());
  GlyphLayoutRef replaced;  // released after the lock
  std::lock_guard lock(sh.mutex);
  // The stamp is taken under the shard's lock, so within one shard stamps follow the order in
  // which operations hold it.
  node.mapped().stamp = use_counter_.fetch_add(1, std::memory_order_relaxed) + 1;
  auto result = sh.entries.insert(std::move(node));
  // On a duplicate, insert hands the node back in result.node. The count stays the same, and only
  // the byte total swaps the old entry's bytes for the new one's.
  if (result.inserted) {
    size_.fetch_add(1, std::memory_order_relaxed);
    bytes_.fetch_add(bytes, std::memory_order_relaxed);
  } else {
    Entry& existing = result.position->second;
    // replaced is declared before the lock guard, so the old layout is released after the mutex is
    // unlocked.
    replaced = std::move(existing.layout);
    bytes_.fetch_sub(existing.bytes, std::memory_order_relaxed);
    bytes_.fetch_add(bytes, std::memory_order_relaxed);
    existing = std::move(result.node.mapped());
  }
  QM_TRACE(kTarget, "glyph cache store",
           common::log::field("cache_size", size_.load(std::memory_order_relaxed)));
}

PruneResult GlyphCache::prune() {
  std::vector<GlyphLayoutRef> dropped;  // released after the locks
  std::array<std::unique_lock<std::mutex>, kShards> locks;
  // Both prune() and trim() lock the shards in index order.
  for (std::size_t i = 0; i < kShards; ++i) locks[i] = std::unique_lock(shards_[i].mutex);
  return prune_locked(keep_entries_, dropped);
}

PruneResult GlyphCache::trim() {
  // While the cache fits, this returns without locking anything. remaining then comes from size_,
  // which may lag behind concurrent stores.
  if (bytes_.load(std::memory_order_relaxed) <= keep_bytes())
    return PruneResult{0, size_.load(std::memory_order_relaxed)};
  std::vector<GlyphLayoutRef> dropped;  // released after the locks
  std::array<std::unique_lock<std::mutex>, kShards> locks;
  for (std::size_t i = 0; i < kShards; ++i) locks[i] = std::unique_lock(shards_[i].mutex);
  // Passing the largest size_t switches off the count rule, leaving the byte rule alone.
  return prune_locked(std::numeric_limits<std::size_t>::max(), dropped);
}

PruneResult GlyphCache::prune_locked(std::size_t max_entries, std::vector<GlyphLayoutRef>& dropped) {
  std::size_t before = 0;
  for (const Shard& sh : shards_) before += sh.entries.size();
  const std::size_t budget = keep_bytes();
  if (before <= max_entries && bytes_.load(std::memory_order_relaxed) <= budget)
    return PruneResult{0, before};
  // Newest first: keep entries while both rules allow, at least the newest.
  std::vector<std::pair<std::uint64_t, std::size_t>> by_age;  // (stamp, bytes)
  by_age.reserve(before);
  for (const Shard& sh : shards_) {
    for (const auto& [k, e] : sh.entries) by_age.emplace_back(e.stamp, e.bytes);
  }
  std::sort(by_age.begin(), by_age.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // Stamps sorted newest first. With a budget of 100 and bytes 60, 30, 20, the sum reaches 90 at
  // i=1 and would reach 110 at i=2, so keep is 2. Index 0 is kept even when it alone exceeds the
  // budget.
  std::size_t keep = std::min(before, max_entries);
  std::size_t kept_bytes = 0;
  for (std::size_t i = 0; i < keep; ++i) {
    if (i > 0 && kept_bytes + by_age[i].second > budget) {
      keep = i;
      break;
    }
    kept_bytes += by_age[i].second;
  }
  if (keep == before) return PruneResult{0, before};
  // Stamps are distinct: everything at or below the newest dropped one goes.
  const std::uint64_t threshold = by_age[keep].first;
  dropped.reserve(before - keep);
  std::size_t after = 0, freed = 0;
  for (Shard& sh : shards_) {
    for (auto it = sh.entries.begin(); it != sh.entries.end();) {
      if (it->second.stamp <= threshold) {
        freed += it->second.bytes;
        dropped.push_back(std::move(it->second.layout));
        it = sh.entries.erase(it);
      } else {
        ++it;
      }
    }
    after += sh.entries.size();
  }
  // Under every lock, size_ is set from the real count. bytes_ is lowered by what was freed rather
  // than recomputed.
  size_.store(after, std::memory_order_relaxed);
  bytes_.fetch_sub(freed, std::memory_order_relaxed);
  PruneResult r{before - after, after};
  QM_DEBUG(kTarget, "glyph cache pruned", common::log::field("removed", r.removed),
           common::log::field("remaining", r.remaining));
  return r;
}

// The shards are locked one at a time, so with concurrent writers the total can mix different
// moments.
std::size_t GlyphCache::size() const {
  std::size_t n = 0;
  for (const Shard& sh : shards_) {
    std::lock_guard lock(sh.mutex);
    n += sh.entries.size();
  }
  return n;
}

void GlyphCache::clear() {
  for (Shard& sh : shards_) {
    Map old;
    {
      std::lock_guard lock(sh.mutex);
      old.swap(sh.entries);
      // The swapped-in map is empty, so its reservation is restored here.
      sh.entries.reserve(4 * keep_entries_ / kShards);
      // The counters are lowered for each shard under that shard's lock. The old entries are freed
      // when old leaves scope, after the unlock.
      size_.fetch_sub(old.size(), std::memory_order_relaxed);
      for (const auto& [k, e] : old) bytes_.fetch_sub(e.bytes, std::memory_order_relaxed);
    }
  }
}

std::uint64_t GlyphCache::stamp_of(const HashedKey& key) const {
  const Shard& sh = shard_of(key);
  std::lock_guard lock(sh.mutex);
  auto it = sh.entries.find(key);
  // 0 is never a real stamp, because the counter hands out values starting at 1.
  return it == sh.entries.end() ? 0 : it->second.stamp;
}

void prune_glyph_cache(GlyphCache& cache) {
  cache.prune();
}

}  // namespace renderer_core
