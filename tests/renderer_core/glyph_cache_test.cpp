/*
 * Exercises GlyphCache, which maps hashed span keys to shared GlyphLayout results. Store and
 * lookup stamp entries by recency, prune cuts the cache down to an entry bound and a byte budget,
 * and trim applies only the byte budget. The helpers always hash a key with the same cache they
 * then query through store, lookup or stamp_of. Logging is checked by capturing stdout under a
 * filter, and layouts already handed out stay readable after the cache drops them.
 */
#include "renderer_core/text/glyph_cache.hpp"

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace renderer_core;

// Each key is one span at generation 1, so two calls with the same text give equal keys and the
// text alone tells entries apart.
HashedKey key_for(const GlyphCache& cache, const std::string& text) {
  auto s = text_test::span({.text = text});
  const RenderTextSpan* refs[] = {&s};
  return cache.hashed(make_glyph_cache_key(refs, 1));
}

GlyphLayoutRef layout_of_width(float w) {
  auto l = std::make_shared<GlyphLayout>();
  l->width = w;
  return l;
}

// Stores t0 first, so stamps rise with i and t0 starts as the least recently used; each layout's
// width is its index, which later checks read back.
void fill(GlyphCache& cache, int n) {
  for (int i = 0; i < n; ++i) cache.store(key_for(cache, "t" + std::to_string(i)), layout_of_width(i));
}

class LogCapture {
 public:
  explicit LogCapture(const char* filter) {
    common::log::install({filter, false});
    testing::internal::CaptureStdout();
  }
  // GetCapturedStdout ends the capture begun in the constructor, so call take once per LogCapture,
  // before another capture starts.
  std::string take() {
    std::string out = testing::internal::GetCapturedStdout();
    common::log::set_filter("");
    return out;
  }
};

TEST(GlyphCachePrune, KeepsTheMostRecentlyUsed) {
  struct Case {
    int entries;
    std::size_t removed, remaining;
  };
  // These cases imply an entry bound of 2048: 5000 entries lose 5000 − 2048 = 2952, while 10 and
  // 2048 entries lose none.
  const Case cases[] = {{2048, 0, 2048}, {2049, 1, 2048}, {5000, 2952, 2048}, {10, 0, 10}};
  for (const auto& c : cases) {
    GlyphCache cache(1, 2);
    fill(cache, c.entries);
    PruneResult r = cache.prune();
    EXPECT_EQ(r.removed, c.removed) << c.entries;
    EXPECT_EQ(r.remaining, c.remaining) << c.entries;
    EXPECT_EQ(cache.size(), c.remaining);
  }
}

TEST(GlyphCachePrune, RemovesTheLeastRecentlyUsedAndLogsOnlyWhenItRemoves) {
  GlyphCache cache(3, 4);
  fill(cache, 2049);
  // A hit refreshes t0, so t1 is now the oldest entry.
  GlyphLayoutRef held = cache.lookup(key_for(cache, "t0"));
  ASSERT_TRUE(held);
  // Looking up t1 before t2..t2048 and then t0 again leaves t1 with the oldest stamp; holding its
  // layout lets the test read it after eviction.
  GlyphLayoutRef oldest = cache.lookup(key_for(cache, "t1"));
  for (int i = 2; i < 2049; ++i) cache.lookup(key_for(cache, "t" + std::to_string(i)));
  cache.lookup(key_for(cache, "t0"));

  LogCapture log("renderer_core::glyph_cache=debug");
  cache.prune();
  cache.prune();  // 2048 left: nothing to do, nothing logged
  std::string out = log.take();
  EXPECT_NE(out.find("glyph cache pruned removed=1 remaining=2048"), std::string::npos) << out;
  // A second "pruned" after the first would mean the prune with nothing to remove still logged.
  EXPECT_EQ(out.find("pruned", out.find("pruned") + 1), std::string::npos) << out;

  EXPECT_TRUE(cache.lookup(key_for(cache, "t0")));
  EXPECT_FALSE(cache.lookup(key_for(cache, "t1")));
  EXPECT_FLOAT_EQ(oldest->width, 1);  // a holder keeps its layout after the prune
}

TEST(GlyphCacheStore, LaterStoreOfTheSameKeyWinsAndStampsAreFresh) {
  GlyphCache cache(5, 6);
  LogCapture log("renderer_core::glyph_cache=trace");
  EXPECT_FALSE(cache.lookup(key_for(cache, "x")));
  cache.store(key_for(cache, "x"), layout_of_width(1));
  const std::uint64_t first = cache.stamp_of(key_for(cache, "x"));
  GlyphLayoutRef earlier = cache.lookup(key_for(cache, "x"));
  // The second store replaces the entry rather than adding one, hence size 1 and a newer stamp.
  cache.store(key_for(cache, "x"), layout_of_width(2));  // a second thread's store
  std::string out = log.take();

  EXPECT_EQ(cache.size(), 1u);
  EXPECT_FLOAT_EQ(cache.lookup(key_for(cache, "x"))->width, 2);
  EXPECT_FLOAT_EQ(earlier->width, 1);
  EXPECT_GT(cache.stamp_of(key_for(cache, "x")), first);
  for (const char* line :
       {"glyph cache miss cache_size=0", "glyph cache store cache_size=1", "glyph cache hit cache_size=1"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

// A layout whose glyph records take `kib` KiB.
GlyphLayoutRef layout_of_kib(std::size_t kib) {
  auto l = std::make_shared<GlyphLayout>();
  // Integer division can round the glyph count down, so an entry may count slightly under kib KiB,
  // which the 64–65 KiB window in the byte test allows.
  l->glyphs.resize(kib * 1024 / sizeof(GlyphOutline));
  return l;
}

TEST(GlyphCacheBytes, EachEntryCountsWhatItHoldsOnce) {
  GlyphCache cache(9, 10);
  cache.store(key_for(cache, "a"), layout_of_kib(64));
  const std::size_t one = cache.bytes();
  EXPECT_GE(one, std::size_t{64} * 1024);
  EXPECT_LT(one, std::size_t{65} * 1024);
  cache.store(key_for(cache, "a"), layout_of_kib(64));  // replaces the entry
  EXPECT_EQ(cache.bytes(), one);
  cache.store(key_for(cache, "b"), layout_of_kib(64));
  EXPECT_EQ(cache.bytes(), 2 * one);
  // The key's texts count too: the cache keeps them alive.
  cache.store(key_for(cache, std::string(4096, 'c')), layout_of_kib(64));
  // The long key text has 4096 bytes against one for "a" or "b", so it adds 4095 on top of a third
  // ordinary entry.
  EXPECT_EQ(cache.bytes(), 3 * one + 4095);
  cache.prune();  // under both bounds: nothing goes
  EXPECT_EQ(cache.size(), 3u);
  cache.clear();
  EXPECT_EQ(cache.bytes(), 0u);
}

TEST(GlyphCacheBytes, PrunesAndTrimsKeepTheNewestThatFitTheBudget) {
  struct Case {
    const char* what;
    int entries;       // of 64 KiB each, t0 oldest
    bool refresh_t0;   // a hit on t0 after the stores
    bool huge_newest;  // one more entry, larger than the whole budget
    bool trim;         // trim, else prune
    std::size_t removed;
    std::vector<const char*> kept, gone;
  };
  // With four entries fitting, 7 entries lose the oldest 3; a hit on t0 makes t1–t3 the oldest
  // instead; one entry larger than the budget stays and every other entry goes.
  const Case cases[] = {
      {"fits", 4, false, false, true, 0, {"t0", "t3"}, {}},
      {"oldest go", 7, false, false, true, 3, {"t3", "t6"}, {"t0", "t2"}},
      {"a hit keeps", 7, true, false, true, 3, {"t0", "t4", "t6"}, {"t1", "t3"}},
      {"prune too", 7, false, false, false, 3, {"t3", "t6"}, {"t2"}},
      {"the newest stays alone", 3, false, true, true, 3, {"huge"}, {"t0", "t2"}},
  };
  for (const auto& c : cases) {
    // The probe measures one entry under a two-character key, the same length as every t-key, so
    // each stored entry in a case costs exactly one.
    GlyphCache probe(1, 1);
    probe.store(key_for(probe, "t0"), layout_of_kib(64));
    const std::size_t one = probe.bytes();
    // Four entries fit, a fifth does not.
    GlyphCache cache(11, 12, 4 * one + one / 2);
    for (int i = 0; i < c.entries; ++i)
      cache.store(key_for(cache, "t" + std::to_string(i)), layout_of_kib(64));
    if (c.refresh_t0) cache.lookup(key_for(cache, "t0"));
    if (c.huge_newest) cache.store(key_for(cache, "huge"), layout_of_kib(2048));
    LogCapture log("renderer_core::glyph_cache=debug");
    const PruneResult r = c.trim ? cache.trim() : cache.prune();
    const std::string out = log.take();
    EXPECT_EQ(r.removed, c.removed) << c.what;
    EXPECT_EQ(cache.size(), r.remaining) << c.what;
    if (c.removed > 0) {
      EXPECT_NE(out.find("glyph cache pruned removed=" + std::to_string(c.removed)), std::string::npos)
          << out;
    } else {
      EXPECT_EQ(out.find("pruned"), std::string::npos) << out;
    }
    // The huge entry alone exceeds the budget, so the bytes bound cannot hold in that case.
    if (!c.huge_newest) {
      EXPECT_LE(cache.bytes(), cache.keep_bytes()) << c.what;
    }
    for (const char* k : c.kept) EXPECT_NE(cache.stamp_of(key_for(cache, k)), 0u) << c.what << " " << k;
    for (const char* k : c.gone) EXPECT_EQ(cache.stamp_of(key_for(cache, k)), 0u) << c.what << " " << k;
  }
}

TEST(GlyphCacheBytes, TrimsLeaveTheEntryCountToThePruneAfterTheRun) {
  GlyphCache cache(13, 14);
  fill(cache, 5000);
  EXPECT_EQ(cache.trim().removed, 0u);  // far under the byte budget
  EXPECT_EQ(cache.size(), 5000u);
  // Only prune applies the entry bound, bringing 5000 entries down to the default layout_entries.
  EXPECT_EQ(cache.prune().remaining, renderer_core::RenderBudgets{}.layout_entries);
}

TEST(GlyphCacheKey, StringsCompareByContentAndGenerationsDiffer) {
  GlyphCache cache(7, 8);
  auto a = text_test::span({.text = "same"});
  auto b = text_test::span({.text = "same"});  // another allocation
  const RenderTextSpan* ra[] = {&a};
  const RenderTextSpan* rb[] = {&b};
  EXPECT_TRUE(make_glyph_cache_key(ra, 1) == make_glyph_cache_key(rb, 1));
  EXPECT_EQ(cache.hashed(make_glyph_cache_key(ra, 1)).hash, cache.hashed(make_glyph_cache_key(rb, 1)).hash);
  // The same spans under generations 1 and 2 must not compare equal.
  EXPECT_FALSE(make_glyph_cache_key(ra, 1) == make_glyph_cache_key(ra, 2));
  // The key shares the span's strings.
  EXPECT_TRUE(make_glyph_cache_key(ra, 1).spans[0].text.same_object(a.text));

  // Span boundaries are part of the key: "ab" differs from "a" + "b".
  auto ab = text_test::span({.text = "ab"});
  auto s1 = text_test::span({.text = "a"});
  auto s2 = text_test::span({.text = "b"});
  const RenderTextSpan* one[] = {&ab};
  const RenderTextSpan* two[] = {&s1, &s2};
  // One span "ab" and two spans "a" and "b" must hash apart, or joined and split text would share
  // an entry.
  EXPECT_NE(cache.hashed(make_glyph_cache_key(one, 1)).hash, cache.hashed(make_glyph_cache_key(two, 1)).hash);
}

}  // namespace
