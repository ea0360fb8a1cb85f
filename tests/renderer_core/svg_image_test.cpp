#include <cairo.h>
#include <gtest/gtest.h>

#include <thread>

#include "renderer_core/image/image_cache.hpp"
#include "renderer_core/image/svg_layers.hpp"
#include "support/cairo_canvas.hpp"
#include "support/image_nodes.hpp"
#include "support/zip_writer.hpp"

namespace {

using namespace renderer_core;

// 40 × 10: layer A red at x 0-10, layer B green at 10-20 (prefixed labels,
// B with a style of its own), an unlabelled group black at 20-30, a bare
// rectangle blue at 30-40, and a labelled group nested in the unlabelled one.
const char* kLayered = R"(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape"
     width="40" height="10">
  <g inkscape:label="A"><rect x="0" y="0" width="10" height="10" fill="#ff0000"/></g>
  <g inkscape:label="B" style="fill:#00ff00"><rect x="10" y="0" width="10" height="10"/></g>
  <g><rect x="20" y="0" width="10" height="10" fill="#000000"/>
     <g inkscape:label="nested"><rect x="20" y="0" width="5" height="5" fill="#ffff00"/></g></g>
  <rect x="30" y="0" width="10" height="10" fill="#0000ff"/>
</svg>)";

using test_support::expect_px;
using test_support::Rgba;
using test_support::Surface;

const Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlack{0, 0, 0, 255}, kBlue{0, 0, 255, 255},
    kYellow{255, 255, 0, 255}, kNone{0, 0, 0, 0};

// Draws the entry's drawing at scale 1 and checks the centre of each 10-unit column.
void expect_columns(const ImageRef& e, std::array<Rgba, 4> want, const std::string& what) {
  ASSERT_TRUE(e) << what;
  const auto* svg = std::get_if<image_content::Svg>(&e->content);
  ASSERT_TRUE(svg) << what;
  Surface c(40, 10);
  svg->tree->render(c.cr());
  for (int i = 0; i < 4; ++i) expect_px(c, i * 10 + 5, 7, want[i], what);
  expect_px(c, 22, 2, want[2].a ? kYellow : kNone, what + " (nested layer)");
}

class SvgImageTest : public test_support::ImageCacheFixture {};

TEST_F(SvgImageTest, LayersAreTheLabelledTopLevelGroups) {
  const std::string path = dir.write("layers.SVG", std::string(kLayered));
  ImageRef e = load_image(path);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->width, 40);
  EXPECT_EQ(e->height, 10);
  ASSERT_TRUE(e->layer_labels);
  EXPECT_EQ(*e->layer_labels, (LayerNames{common::SharedStr("A"), common::SharedStr("B")}));
  EXPECT_EQ(image_layer_names(path), e->layer_labels);  // the very list of the entry
  expect_columns(e, {kRed, kGreen, kBlack, kBlue}, "whole drawing");
  EXPECT_EQ(std::get<image_content::Svg>(e->content).source->size(), std::strlen(kLayered));
}

TEST_F(SvgImageTest, LayerVariantsHideEveryOtherLabelledGroup) {
  const std::string path = dir.write("layers.svg", std::string(kLayered));
  ImageRef a = load_svg_layer(path, "A");
  expect_columns(a, {kRed, kNone, kBlack, kBlue}, "layer A");
  EXPECT_FALSE(a->layer_labels);
  expect_columns(load_svg_layer(path, "B"), {kNone, kGreen, kBlack, kBlue}, "layer B");
  expect_columns(load_svg_layer(path, "C"), {kNone, kNone, kBlack, kBlue}, "unknown layer C");
  expect_columns(load_svg_layer(path, "a"), {kNone, kNone, kBlack, kBlue}, "labels compare case-sensitively");

  const std::string rewritten(std::get<image_content::Svg>(a->content).source->begin(),
                              std::get<image_content::Svg>(a->content).source->end());
  EXPECT_NE(rewritten.find(R"(style="fill:#00ff00;display:none")"), std::string::npos) << rewritten;
  EXPECT_EQ(rewritten.rfind("<?xml", 0), 0u) << rewritten;

  // Cached under path NUL layer: the file is no longer read.
  std::filesystem::remove(path);
  EXPECT_EQ(load_svg_layer(path, "A"), a);
  EXPECT_EQ(image_cache_size(), 5u);  // the drawing and four variants
}

TEST_F(SvgImageTest, RewriteKeepsReferencesQuotesAndText) {
  // An entity of the internal subset, character references, an ampersand
  // in a label and a double quote inside a single-quoted attribute.
  const std::string svg = R"(<?xml version="1.0"?>
<!DOCTYPE svg [ <!ENTITY red "#ff0000"> ]>
<svg xmlns="http://www.w3.org/2000/svg" width="40" height="10">
  <g label="R &amp; D"><rect x="0" width="10" height="10" fill="&red;"/></g>
  <g label="other" style='font-family:"DejaVu Sans"'><rect x="10" width="10" height="10" fill="&#x23;00ff00"/></g>
</svg>)";
  const auto bytes = test_support::bytes_of(svg);
  EXPECT_EQ(svg_layer_labels(bytes), (LayerNames{common::SharedStr("R & D"), common::SharedStr("other")}));
  const auto out = svg_showing_only_layer(bytes, "R & D");
  const std::string text(out.begin(), out.end());
  EXPECT_NE(text.find("<!ENTITY red"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(fill="&red;")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(label="R &amp; D")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(style="font-family:&quot;DejaVu Sans&quot;;display:none")"), std::string::npos)
      << text;

  const std::string path = dir.write("refs.svg", svg);
  ImageRef v = load_svg_layer(path, "R & D");
  ASSERT_TRUE(v);
  Surface c(40, 10);
  std::get<image_content::Svg>(v->content).tree->render(c.cr());
  expect_px(c, 5, 5, kRed, "entity fill");
  expect_px(c, 15, 5, kNone, "hidden layer");
}

TEST_F(SvgImageTest, SvgzLoadsWithoutLayers) {
  const std::string path = dir.write("layers.svgz", test_support::gzip(test_support::bytes_of(kLayered)));
  ImageRef e = load_image(path);
  ASSERT_TRUE(e);
  ASSERT_TRUE(e->layer_labels);
  EXPECT_TRUE(e->layer_labels->empty());
  expect_columns(e, {kRed, kGreen, kBlack, kBlue}, "svgz");
  expect_columns(load_svg_layer(path, "A"), {kRed, kGreen, kBlack, kBlue}, "svgz variant shows all");
}

TEST_F(SvgImageTest, SizesAndFailures) {
  const struct {
    const char* svg;
    float w, h;
  } sizes[] = {
      {R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 30 20"/>)", 30, 20},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" width="1in" height="48px"/>)", 96, 48},
      {R"(<svg xmlns="http://www.w3.org/2000/svg"/>)", 100, 100},
  };
  int i = 0;
  for (const auto& s : sizes) {
    const auto size = image_size(dir.write("s" + std::to_string(i++) + ".svg", std::string(s.svg)));
    ASSERT_TRUE(size) << s.svg;
    EXPECT_FLOAT_EQ(size->first, s.w) << s.svg;
    EXPECT_FLOAT_EQ(size->second, s.h) << s.svg;
  }
  EXPECT_FALSE(
      load_image(dir.write("bad.svg", std::string("<svg xmlns='http://www.w3.org/2000/svg'><rect"))));
  EXPECT_FALSE(load_image(dir.write("html.svg", std::string("<html/>"))));
  // A gzip bomb: more than 64 MiB of spaces inside an SVG, compressed.
  std::vector<std::uint8_t> bomb = test_support::bytes_of("<svg xmlns='http://www.w3.org/2000/svg'>");
  bomb.resize(bomb.size() + (65u << 20), ' ');
  const auto tail = test_support::bytes_of("</svg>");
  bomb.insert(bomb.end(), tail.begin(), tail.end());
  EXPECT_FALSE(load_image(dir.write("bomb.svgz", test_support::gzip(bomb, 1))));
  // A PNG is no base drawing for a layer.
  EXPECT_FALSE(load_svg_layer(dir.write("p.png", test_support::solid_png(1, 1, {0, 0, 0, 255})), "A"));
  EXPECT_FALSE(load_svg_layer(dir.file("missing.svg"), "A"));
}

TEST_F(SvgImageTest, ThreadsShareOneDrawing) {
  const std::string path = dir.write("shared.svg", std::string(kLayered));
  ImageRef e = load_image(path);
  ASSERT_TRUE(e);
  const auto& tree = *std::get<image_content::Svg>(e->content).tree;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 25; ++k) {
        Surface c(40, 10);
        tree.render(c.cr());
        const Rgba p = c.at(15, 5);
        if (p.g == 255 && p.a == 255) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 200);
  EXPECT_GE(tree.pooled_handles(), 1u);
  EXPECT_LE(tree.pooled_handles(), 8u);
}

}  // namespace
