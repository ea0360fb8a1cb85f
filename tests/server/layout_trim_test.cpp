// Runs trim the layout cache between their frames: the frame jobs once a
// frame is drawn, the PDF documents between pages. What the next frames show
// again stays; what they do not gives way once the cache is over its budget.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/animdef.hpp"
#include "engine/eval.hpp"
#include "renderer_core/text/glyph_cache.hpp"
#include "renderer_core/text/thread_resources.hpp"
#include "renderer_pdf/render_pdf.hpp"
#include "server/render/frame_job.hpp"
#include "support/pdf_tools.hpp"
#include "support/render_context.hpp"

namespace {

namespace rc = renderer_core;

// Five frames, each with its own changing text; a run within budget therefore ends holding six
// layouts (five changing texts and the steady one).
constexpr int kFrames = 5;
// The second text node shows this on every frame, so its layout is reused by each frame.
constexpr const char* kSteady = "shown on every frame";

// The text of frame f: 3000 characters that no other frame shows.
std::string frame_text(int f) {
  // The prefix carries f, so no two frames share a text.
  std::string t = "frame " + std::to_string(f) + ":";
  // Appends numbers until the text reaches 3000 characters, so it can end slightly past that; for
  // frame 2 the numbers run 2, 7921, 15840, and so on.
  for (int i = 0; t.size() < 3000; ++i) t += ' ' + std::to_string(i * 7919 + f);
  return t;
}

// Emits two node objects: text node `id` with one child, span `span`. `text` is pasted in
// unquoted, so the caller must pass a JSON string or a values object.
std::string text_node(int id, int span, const std::string& text, int y) {
  const std::string style =
      R"("fill_color": "black", "stroke_color": "", "stroke_width": 0, "alpha": 1, "font": "DejaVu Sans", )"
      R"("font_size": 14, "font_weight": 400, "italic": false)";
  return R"({"id": )" + std::to_string(id) + R"(, "kind": "text", "x": 0, "y": )" + std::to_string(y) +
         R"(, "z_level": 0, )" + style + R"(, "children": [)" + std::to_string(span) + "]}, " + R"({"id": )" +
         std::to_string(span) + R"(, "kind": "t_span", "text": )" + text + ", " + style + "}";
}

std::shared_ptr<const engine::Animation> animation() {
  // The span's text becomes a keyframe object with one entry per frame, so frame f shows
  // frame_text(f).
  std::string changing = R"({"values": [)";
  for (int f = 0; f < kFrames; ++f) {
    if (f > 0) changing += ", ";
    changing += R"({"frame": )" + std::to_string(f) + R"(, "value": ")" + frame_text(f) + R"(", "tr": "S"})";
  }
  changing += "]}";
  // Text nodes 1 and 3 are the scene's children, with spans 2 and 4; the steady text sits 50 units
  // below the changing one.
  const std::string json = R"({"scene": {"name": "s", "frames": )" + std::to_string(kFrames) +
                           R"(, "fill_color": "white", "width": 320, "height": 120, "children": [1, 3]}, )"
                           R"("nodes": [)" +
                           text_node(1, 2, changing, 10) + ", " +
                           text_node(3, 4, std::string("\"") + kSteady + "\"", 60) + "]}";
  auto parsed = engine::parse_animation(json);
  EXPECT_TRUE(parsed.ok()) << parsed.error().message;
  // Yields nullptr when parsing fails, which the callers' ASSERT_TRUE(anim) turns into a test
  // failure.
  return parsed.ok() ? std::shared_ptr<const engine::Animation>(std::move(parsed).value()) : nullptr;
}

class LayoutTrim : public ::testing::Test {
 protected:
  // The cache belongs to the shared render context, so each test starts from empty for its byte
  // counts to mean one frame.
  void SetUp() override { cache().clear(); }
  void TearDown() override {
    // Puts back the default budget so a tightened one does not carry over into later tests that
    // use the same cache.
    cache().set_keep_bytes(rc::RenderBudgets{}.layout_bytes);
    cache().clear();
  }
  static rc::GlyphCache& cache() { return qm_test::render_context().layouts(); }

  // Whether the cache holds the layout of one span of `text`.
  static bool holds(const char* text) {
    // Builds a span styled as text_node styles it, so its key matches the one rendering made for
    // the steady text.
    rc::RenderTextSpan s;
    s.text = common::SharedStr(text);
    s.style.font_family = rc::Inheritable<common::SharedStr>::Set(common::SharedStr("DejaVu Sans"));
    s.style.font_size = rc::Inheritable<double>::Set(14);
    s.style.font_weight = rc::Inheritable<double>::Set(400);
    s.style.italic = rc::Inheritable<bool>::Set(false);
    const rc::RenderTextSpan* refs[] = {&s};
    const std::uint64_t generation = rc::thread_resources(qm_test::fonts())->sync_fonts();
    // A zero stamp is taken to mean that no entry exists for the key.
    return cache().stamp_of(cache().hashed(rc::make_glyph_cache_key(refs, generation))) != 0;
  }
};

TEST_F(LayoutTrim, FramesOfARunKeepTheCacheWithinItsBudget) {
  auto anim = animation();
  ASSERT_TRUE(anim);
  // The first frame alone sets the scale: the budget holds it and half again,
  // so every later frame must make room.
  ASSERT_TRUE(
      server::render_frame_png_bytes(qm_test::render_context(), *anim, 0, server::FrameDrawing{}).ok());
  // With an empty cache, this covers the two layouts of frame 0.
  const std::size_t one_frame = cache().bytes();
  // Checks that the 3000-character text dominates the size, so each later frame's layout alone is
  // large.
  ASSERT_GT(one_frame, 3000u * sizeof(rc::GlyphOutline));
  // Sets the budget to 1.5 times one frame, for example 150000 bytes if one frame took 100000;
  // each new changing layout then pushes out an older one.
  cache().set_keep_bytes(one_frame + one_frame / 2);
  for (std::uint32_t f = 1; f < kFrames; ++f) {
    ASSERT_TRUE(
        server::render_frame_png_bytes(qm_test::render_context(), *anim, f, server::FrameDrawing{}).ok())
        << f;
    EXPECT_LE(cache().bytes(), cache().keep_bytes()) << f;
    EXPECT_TRUE(holds(kSteady)) << f;  // every frame uses it: never the oldest
  }
}

TEST_F(LayoutTrim, ARunWithinItsBudgetKeepsEverything) {
  auto anim = animation();
  ASSERT_TRUE(anim);
  for (std::uint32_t f = 0; f < kFrames; ++f)
    ASSERT_TRUE(
        server::render_frame_png_bytes(qm_test::render_context(), *anim, f, server::FrameDrawing{}).ok())
        << f;
  // Without a lowered budget nothing is evicted: five changing layouts plus the steady one.
  EXPECT_EQ(cache().size(), std::size_t{kFrames} + 1);
}

TEST_F(LayoutTrim, PdfPagesKeepTheCacheWithinItsBudget) {
  auto anim = animation();
  ASSERT_TRUE(anim);
  std::vector<rc::RenderScene> pages;
  for (std::uint32_t f = 0; f < kFrames; ++f) {
    // Every page's scene is built up front, so the PDF renders below only lay out text.
    auto scene = engine::build_scene(qm_test::render_context(), *anim, f);
    ASSERT_TRUE(scene.ok()) << scene.error().message;
    pages.push_back(std::move(scene).value());
  }
  auto first =
      renderer_pdf::render_pdf(qm_test::render_context(), std::span<const rc::RenderScene>(pages.data(), 1));
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(qm_test::pdf_bytes_well_formed(*first));
  // The one-page document measures a single page, the same way one_frame measures a frame in the
  // first test.
  const std::size_t one_page = cache().bytes();
  cache().set_keep_bytes(one_page + one_page / 2);
  // All five pages go into one document, so staying under budget depends on trimming between
  // pages.
  auto all = renderer_pdf::render_pdf(qm_test::render_context(), std::span<const rc::RenderScene>(pages));
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(qm_test::pdf_bytes_well_formed(*all));
  EXPECT_LE(cache().bytes(), cache().keep_bytes());
  EXPECT_TRUE(holds(kSteady));
}

}  // namespace
