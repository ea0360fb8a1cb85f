// SVG text finds the fonts of loaded font directories through the SVG font
// database.

#include <gtest/gtest.h>

#include "font_dir_fixture.hpp"
#include "renderer_core/image/image_cache.hpp"
#include "support/cairo_canvas.hpp"
#include "support/image_fixtures.hpp"
#include "support/render_context.hpp"

namespace {

using namespace renderer_core;

// The number of inked pixels and a hash of them, for text in `family`.
std::pair<int, std::uint64_t> render_text(const test_support::TempDir& dir, const std::string& family) {
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'>"
      "<text x='10' y='80' font-size='60' font-family='" +
      family + "'>AB</text></svg>";
  ImageRef e = qm_test::load_image(dir.write(family + ".svg", svg));
  EXPECT_TRUE(e);
  if (!e) return {};
  test_support::Surface s(200, 100);
  std::get<image_content::Svg>(e->content).tree->render(s.cr());
  int ink = 0;
  std::uint64_t hash = 1469598103934665603ull;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) {
      const auto a = static_cast<std::uint64_t>(s.at(x, y).a);
      if (a) ++ink;
      hash = (hash ^ a) * 1099511628211ull;
    }
  return {ink, hash};
}

TEST(SvgFonts, TextUsesFontsOfLoadedDirectories) {
  text_test::load_box_font();
  qm_test::image_cache().clear();
  test_support::TempDir dir;
  const auto box = render_text(dir, text_test::kBoxFamily);
  const auto fallback = render_text(dir, "No Such Family QM");
  EXPECT_GT(box.first, 0);
  EXPECT_GT(fallback.first, 0);
  EXPECT_NE(box.second, fallback.second);  // the test font, not the fallback
  qm_test::image_cache().clear();
}

}  // namespace
