#include "renderer_core/text/text_layout.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "font_dir_fixture.hpp"
#include "renderer_core/text/glyph_cache.hpp"
#include "renderer_core/text/thread_resources.hpp"
#include "support/render_context.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace renderer_core;
using text_test::kBoxFamily;
using text_test::span;
using text_test::span_child;

GlyphLayoutRef lay_out(const std::vector<RenderTextSpan>& spans) {
  SpanList refs;
  for (const auto& s : spans) refs.push_back(&s);
  auto tr = thread_resources(qm_test::fonts());
  return layout_spans(qm_test::render_context(), *tr, refs);
}

// The box font at size 10: a box advances 6 and spans x+0.5..x+5.5, y from
// the baseline up 7; lines are 10 high with the baseline at 8.
class BoxLayout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { text_test::load_box_font(); }
  static RenderTextSpan box(std::string text, double size = 10) {
    return span({.text = std::move(text), .family = kBoxFamily, .size = size});
  }
};

TEST(JoinSpanTexts, SeparatorsBelongToTheSpanBefore) {
  struct Case {
    std::vector<std::string> texts;
    std::string joined;
    std::vector<SpanRange> ranges;
  };
  const Case cases[] = {
      {{"a", "b", "c"}, "a\u200Cb\u200Cc", {{0, 4, 0}, {4, 8, 1}, {8, 9, 2}}},
      {{"only"}, "only", {{0, 4, 0}}},
      {{"", ""}, "\u200C", {{0, 3, 0}, {3, 3, 1}}},
      {{"ab", "", "c"}, "ab\u200C\u200Cc", {{0, 5, 0}, {5, 8, 1}, {8, 9, 2}}},
  };
  for (const auto& c : cases) {
    std::vector<RenderTextSpan> spans;
    for (const auto& t : c.texts) spans.push_back(span({.text = t}));
    SpanList refs;
    for (const auto& s : spans) refs.push_back(&s);
    JoinedText j = join_span_texts(refs);
    EXPECT_EQ(j.text, c.joined);
    EXPECT_EQ(j.ranges, c.ranges) << c.joined;
  }
}

TEST_F(BoxLayout, MetricsOfOneLine) {
  auto layout = lay_out({box("AB ")});
  EXPECT_FLOAT_EQ(layout->width, 12);  // the trailing space does not count
  EXPECT_FLOAT_EQ(layout->height, 10);
  ASSERT_EQ(layout->glyphs.size(), 3u);
  EXPECT_FLOAT_EQ(layout->glyphs[1].x, 6);
  const auto segs = text_test::placed(layout->glyphs[1]);
  ASSERT_EQ(segs.size(), 6u);  // move, four lines (the last back to the start), close
  EXPECT_EQ(std::get<seg::MoveTo>(segs[0]).p, (Point{6.5f, 8.0f}));
  EXPECT_EQ(std::get<seg::LineTo>(segs[1]).p, (Point{6.5f, 1.0f}));
  EXPECT_TRUE(std::holds_alternative<seg::Close>(segs[5]));
  EXPECT_EQ(layout->glyphs[2].shape, nullptr);  // the space
}

TEST_F(BoxLayout, LineFeedsStartLines) {
  struct Case {
    std::string text;
    float width, height;
    std::size_t glyphs;
  };
  const Case cases[] = {
      {"A\nBCD", 18, 20, 4},
      {"AB\r\nC", 12, 20, 3},
      {"A\n\nB", 6, 30, 2},
      {"A\n", 6, 20, 1},  // the text ends with a break: an empty last line
  };
  for (const auto& c : cases) {
    auto layout = lay_out({box(c.text)});
    EXPECT_FLOAT_EQ(layout->width, c.width) << c.text;
    EXPECT_FLOAT_EQ(layout->height, c.height) << c.text;
    EXPECT_EQ(layout->glyphs.size(), c.glyphs) << c.text;
  }
  // The second line's box lies 10 lower and starts again at x 0.
  auto layout = lay_out({box("A\nB")});
  ASSERT_EQ(layout->glyphs.size(), 2u);
  EXPECT_FLOAT_EQ(layout->glyphs[1].x, 0);
  EXPECT_EQ(std::get<seg::MoveTo>(text_test::placed(layout->glyphs[1])[0]).p, (Point{0.5f, 18.0f}));
  EXPECT_EQ(layout->glyphs[1].text_offset, 2u);
}

TEST_F(BoxLayout, SpanIndexAndTextOffsetAcrossSpans) {
  // Same style: one shaped run crossing the span boundary.
  auto layout = lay_out({box("AB"), box("CD"), box("E", 20)});
  struct Expect {
    std::uint64_t span;
    std::uint32_t offset;
    float x;
  };
  // A, B, the separator (no outline), C, D, separator, E (twice as large).
  const Expect expected[] = {{0, 0, 0},  {0, 1, 6},  {0, 2, 12}, {1, 5, 12},
                             {1, 6, 18}, {1, 7, 24}, {2, 10, 24}};
  ASSERT_EQ(layout->glyphs.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(layout->glyphs[i].span_index, expected[i].span) << i;
    EXPECT_EQ(layout->glyphs[i].text_offset, expected[i].offset) << i;
    EXPECT_FLOAT_EQ(layout->glyphs[i].x, expected[i].x) << i;
  }
  EXPECT_EQ(layout->glyphs[2].shape, nullptr);
  EXPECT_FLOAT_EQ(layout->width, 36);
  EXPECT_FLOAT_EQ(layout->height, 20);  // the larger span sets the line
}

TEST_F(BoxLayout, BoldPicksTheBoldFace) {
  auto bold = span({.text = "AA", .family = kBoxFamily, .size = 10, .weight = 700});
  EXPECT_FLOAT_EQ(lay_out({bold})->width, 16);  // the bold face advances 800
  auto semibold = span({.text = "AA", .family = kBoxFamily, .size = 10, .weight = 600});
  EXPECT_FLOAT_EQ(lay_out({semibold})->width, 16);
  auto light = span({.text = "AA", .family = kBoxFamily, .size = 10, .weight = 300});
  EXPECT_FLOAT_EQ(lay_out({light})->width, 12);
}

TEST_F(BoxLayout, EmptySpans) {
  auto& cache = qm_test::render_context().layouts();
  const std::size_t before = cache.size();
  auto empty = lay_out({box("")});
  EXPECT_EQ(empty->glyphs.size(), 0u);
  EXPECT_EQ(empty->width, 0);
  EXPECT_EQ(empty->height, 0);
  EXPECT_EQ(cache.size(), before);  // not cached
  EXPECT_NE(lay_out({box("")}).get(), empty.get());

  auto two = lay_out({box(""), box("")});  // just the separator
  EXPECT_FLOAT_EQ(two->height, 10);
  EXPECT_EQ(cache.size(), before + 1);
  EXPECT_EQ(lay_out({box(""), box("")}).get(), two.get());
}

TEST_F(BoxLayout, CacheIgnoresColoursButNotGeometry) {
  auto a = span({.text = "cache me", .family = kBoxFamily, .size = 10, .fill = {1, 0, 0, 1}});
  auto b = span({.text = "cache me",
                 .family = kBoxFamily,
                 .size = 10,
                 .fill = {0, 0, 1, 0.5f},
                 .stroke = {0, 1, 0, 1},
                 .stroke_width = 3,
                 .alpha = 0.2});
  auto first = lay_out({a});
  EXPECT_EQ(lay_out({b}).get(), first.get());

  // Sizes that round to one 32-bit value share a key; 0.0 and -0.0 do not.
  auto key = [](double size) {
    auto s = span({.text = "k", .size = size});
    const RenderTextSpan* refs[] = {&s};
    return qm_test::render_context().layouts().hashed(make_glyph_cache_key(refs, 1));
  };
  EXPECT_TRUE(key(10.0).key == key(10.0 + 1e-12).key);
  EXPECT_EQ(key(10.0).hash, key(10.0 + 1e-12).hash);
  EXPECT_FALSE(key(0.0).key == key(-0.0).key);
  EXPECT_FALSE(key(10.0).key == key(10.5).key);
}

TEST_F(BoxLayout, MeasureTextStacksBlocks) {
  std::vector<TextChild> children;
  children.push_back(span_child({.text = "AB", .family = kBoxFamily, .size = 10}));
  children.push_back(text_test::group_child(7, {}));  // no spans: no height
  children.push_back(
      text_test::group_child(8, {span_child({.text = "A\nBCD", .family = kBoxFamily, .size = 10})}));
  TextSize size = measure_text(qm_test::render_context(), children);
  EXPECT_FLOAT_EQ(size.width, 18);
  EXPECT_FLOAT_EQ(size.height, 30);

  std::vector<TextChild> none;
  none.push_back(text_test::group_child(1, {text_test::group_child(2, {})}));
  TextSize zero = measure_text(qm_test::render_context(), none);
  EXPECT_EQ(zero.width, 0);
  EXPECT_EQ(zero.height, 0);
}

// Every occurrence of a glyph of one font at one size places one shape,
// whichever layout or thread asks for it.
TEST_F(BoxLayout, GlyphsShareOneShapePerFontGlyphAndSize) {
  auto aab = lay_out({box("AAB")});
  auto ba = lay_out({box("BA")});
  ASSERT_EQ(aab->glyphs.size(), 3u);
  ASSERT_EQ(ba->glyphs.size(), 2u);
  EXPECT_EQ(aab->glyphs[0].shape, aab->glyphs[1].shape);
  EXPECT_EQ(aab->glyphs[0].shape, ba->glyphs[1].shape);
  EXPECT_EQ(aab->glyphs[2].shape, ba->glyphs[0].shape);
  EXPECT_NE(aab->glyphs[0].shape, aab->glyphs[2].shape);  // A and B are glyphs of their own
  EXPECT_EQ(aab->shapes.size(), 2u);
  // The shape is relative to the glyph's origin, which each glyph keeps.
  EXPECT_EQ(std::get<seg::MoveTo>(aab->glyphs[0].shape->segments[0]).p, (Point{0.5f, 0.0f}));
  EXPECT_FLOAT_EQ(aab->glyphs[1].x, 6);
  EXPECT_FLOAT_EQ(aab->glyphs[1].y, 8);

  auto larger = lay_out({box("A", 20)});
  EXPECT_NE(larger->glyphs[0].shape, aab->glyphs[0].shape);
  EXPECT_EQ(std::get<seg::MoveTo>(larger->glyphs[0].shape->segments[0]).p, (Point{1.0f, 0.0f}));

  GlyphLayoutRef elsewhere;
  std::thread([&] { elsewhere = lay_out({box("BBA A")}); }).join();
  EXPECT_EQ(elsewhere->glyphs[0].shape, aab->glyphs[2].shape);
  EXPECT_EQ(elsewhere->glyphs[4].shape, aab->glyphs[0].shape);
}

TEST_F(BoxLayout, AShapeLivesAsLongAsALayoutHoldsIt) {
  auto layout = lay_out({box("AAAA", 13)});
  const PathSegments drawn = text_test::placed(layout->glyphs[3]);
  std::weak_ptr<const GlyphShape> shape = layout->shapes.at(0);
  qm_test::render_context().layouts().clear();
  EXPECT_FALSE(shape.expired());  // the caller still holds the layout
  layout.reset();
  EXPECT_TRUE(shape.expired());
  // Laid out again, the glyph gets a shape made afresh, drawn the same.
  auto again = lay_out({box("AAAA", 13)});
  EXPECT_NE(again->shapes.at(0).get(), nullptr);
  EXPECT_EQ(text_test::placed(again->glyphs[3]), drawn);
}

// A long text holds a few dozen bytes a glyph, its shapes once each.
TEST(LayoutMemory, ALongTextHoldsItsShapesOnce) {
  std::string text;
  for (int i = 0; text.size() < 20000; ++i) text += "the quick brown fox jumps over the lazy dog\n";
  auto layout = lay_out({span({.text = text, .size = 15})});
  ASSERT_GT(layout->glyphs.size(), 15000u);
  EXPECT_LE(layout->shapes.size(), 30u);
  std::size_t shapes = 0;
  for (const auto& s : layout->shapes) shapes += s->bytes();
  EXPECT_EQ(layout->bytes(), sizeof(GlyphLayout) + layout->glyphs.capacity() * sizeof(GlyphOutline) +
                                 layout->shapes.capacity() * sizeof(GlyphShapeRef) + shapes);
  EXPECT_LT(layout->bytes(), 40 * layout->glyphs.size() + shapes);
}

TEST(CollectSpans, MarksTheTargetAndEverythingInsideIt) {
  auto tree = text_test::group_child(
      1, {span_child({.text = "a", .id = 2}),
          text_test::group_child(3, {span_child({.text = "b", .id = 4}), span_child({.text = "c", .id = 5})}),
          span_child({.text = "d", .id = 6})});
  SpanList plain;
  collect_spans(tree, plain);
  ASSERT_EQ(plain.size(), 4u);
  EXPECT_EQ(plain[3]->text.view(), "d");

  struct Case {
    std::uint64_t target;
    std::vector<bool> marked;
  };
  const Case cases[] = {{3, {false, true, true, false}},
                        {5, {false, false, true, false}},
                        {1, {true, true, true, true}},
                        {99, {false, false, false, false}}};
  for (const auto& c : cases) {
    std::vector<MarkedSpan> out;
    collect_spans_marked(tree, c.target, false, out);
    std::vector<bool> marked;
    for (const auto& m : out) marked.push_back(m.marked);
    EXPECT_EQ(marked, c.marked) << c.target;
  }
}

TEST(SystemFonts, FamiliesAndGenericsResolve) {
  auto width = [](const char* family, const char* text = "Hello") {
    return lay_out({span({.text = text, .family = family, .size = 40})})->width;
  };
  const float sans = width("DejaVu Sans");
  EXPECT_GT(sans, 50);
  EXPECT_NE(width("DejaVu Serif"), sans);
  EXPECT_EQ(width("sans-serif"), sans);  // fontconfig's sans-serif here
  EXPECT_EQ(width("'No Such Family', DejaVu Serif"), width("DejaVu Serif"));
  EXPECT_EQ(width("dejavu serif"), width("DejaVu Serif"));                  // names are matched without case
  EXPECT_EQ(width("\"sans-serif\", DejaVu Serif"), width("DejaVu Serif"));  // quoted: a family name

  // Hebrew gives a right-to-left line, right-aligned to the widest line.
  auto layout = lay_out({span({.text = "Hello world\n\u05E9\u05DC\u05D5\u05DD", .size = 20})});
  ASSERT_GE(layout->glyphs.size(), 4u);
  const auto& last = layout->glyphs.back();  // the visually last glyph is the first letter
  EXPECT_EQ(last.text_offset, 12u);
  EXPECT_GT(last.x, layout->glyphs[layout->glyphs.size() - 4].x);
}

// A thread that laid out text before a font directory was loaded sees the new
// family at its next layout, and the earlier layout is not served again.
TEST(FontChanges, ThreadSeesFontsLoadedLaterAndLayoutIsRedone) {
  std::mutex m;
  std::condition_variable cv;
  int phase = 0;
  float before = -1, after = -1;
  const char* family = "QM Late Family";
  auto late = span({.text = "AAAA", .family = family, .size = 10});
  std::thread worker([&] {
    before = lay_out({late})->width;
    {
      std::unique_lock lock(m);
      phase = 1;
      cv.notify_all();
      cv.wait(lock, [&] { return phase == 2; });
    }
    after = lay_out({late})->width;
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return phase == 1; });
  }
  text_test::TempDir dir;
  test_font::write_file(dir / "late.ttf", test_font::make_font({.family = family, .advance = 900}));
  qm_test::fonts().load_dirs(std::vector<std::filesystem::path>{dir.path()});
  {
    std::lock_guard lock(m);
    phase = 2;
    cv.notify_all();
  }
  worker.join();
  EXPECT_NE(before, 36);  // some fallback font
  EXPECT_FLOAT_EQ(after, 36);
}

}  // namespace

namespace {

// Threads laying out the same and different texts at once get the layouts
// one thread gets alone.
TEST(LayoutThreads, ConcurrentLayoutsMatchSerialOnes) {
  std::vector<std::string> texts;
  for (int i = 0; i < 24; ++i)
    texts.push_back("Thread text " + std::to_string(i % 6) + " \u00e9\u00df \u05e9\u05dc");
  auto summary = [](const GlyphLayout& l) {
    std::vector<float> v{l.width, l.height};
    for (const auto& g : l.glyphs) {
      v.push_back(g.x);
      v.push_back(g.y);
      v.push_back(static_cast<float>(g.shape ? g.shape->segments.size() : 0));
    }
    return v;
  };
  std::vector<std::vector<float>> serial;
  for (const auto& t : texts) serial.push_back(summary(*lay_out({span({.text = t, .size = 13})})));
  qm_test::render_context().layouts().clear();
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < texts.size(); ++i) {
        std::size_t k = (i + static_cast<std::size_t>(t) * 5) % texts.size();
        if (summary(*lay_out({span({.text = texts[k], .size = 13})})) != serial[k]) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Threads that miss on one key at once lay it out once: the others wait for
// that layout and get the very same one.
TEST(LayoutThreads, FirstLayoutsOfOneKeyAtOnceMakeItOnce) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 3; ++round) {
    std::string text = "single flight " + std::to_string(round) + " ";
    while (text.size() < 40000) text += "a fairly long text, so that its layout takes a while; ";
    std::vector<GlyphLayoutRef> got(kThreads);
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        auto s = span({.text = text, .size = 11});
        start.arrive_and_wait();
        got[t] = lay_out({s});
      });
    }
    for (auto& th : threads) th.join();
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(got[t].get(), got[0].get()) << round << " " << t;
  }
}

}  // namespace
