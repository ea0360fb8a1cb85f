/*
 * Tests SVG loading in the image cache. A whole drawing records its labelled top-level groups as
 * layers. load_svg_layer returns a variant that shows one layer, and it is cached under the path
 * and the layer name. Variants draw from one prepared document, and where possible from one parse
 * shared by all of them. Other tests cover how hiding rewrites the XML, svgz files, size fallbacks
 * and load failures, pixel equality with a document whose other layers are hidden, memory use with
 * many layers, and drawing from several threads at once. ImageCacheFixture supplies the temporary
 * directory dir that each test writes files into.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "renderer_core/font_resources.hpp"
#include "renderer_core/image/image_cache.hpp"
#include "renderer_core/image/svg_layers.hpp"
#include "support/cairo_canvas.hpp"
#include "support/image_nodes.hpp"
#include "support/render_context.hpp"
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

// These are the pixel values expect_px compares against; kNone is fully transparent, meaning
// nothing was painted there.
const Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlack{0, 0, 0, 255}, kBlue{0, 0, 255, 255},
    kYellow{255, 255, 0, 255}, kNone{0, 0, 0, 0};

// Draws the entry's drawing at scale 1 and checks the centre of each 10-unit column.
void expect_columns(const ImageRef& e, std::array<Rgba, 4> want, const std::string& what) {
  // An ASSERT inside this void helper only returns from the helper, so the calling test keeps
  // running after a failure.
  ASSERT_TRUE(e) << what;
  const auto* svg = std::get_if<image_content::Svg>(&e->content);
  ASSERT_TRUE(svg) << what;
  Surface c(40, 10);
  svg->tree->render(c.cr());
  // The columns are sampled at y 7, below the nested yellow square (20–25 × 0–5), so column 2
  // reads the unlabelled group's black.
  for (int i = 0; i < 4; ++i) expect_px(c, i * 10 + 5, 7, want[i], what);
  // The point (22, 2) lies inside the nested labelled group. It is yellow whenever the unlabelled
  // group is drawn, because a nested labelled group is never treated as a layer and is never
  // hidden.
  expect_px(c, 22, 2, want[2].a ? kYellow : kNone, what + " (nested layer)");
}

class SvgImageTest : public test_support::ImageCacheFixture {};

TEST_F(SvgImageTest, LayersAreTheLabelledTopLevelGroups) {
  // The upper-case extension must still load as an SVG with layers.
  const std::string path = dir.write("layers.SVG", std::string(kLayered));
  ImageRef e = qm_test::load_image(path);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->width, 40);
  EXPECT_EQ(e->height, 10);
  ASSERT_TRUE(e->layer_labels);
  // Only A and B are layers; the unlabelled group and the group nested inside it are not.
  EXPECT_EQ(*e->layer_labels, (LayerNames{common::SharedStr("A"), common::SharedStr("B")}));
  // Both calls must return the same shared list, not an equal copy.
  EXPECT_EQ(qm_test::image_layer_names(path), e->layer_labels);  // the very list of the entry
  expect_columns(e, {kRed, kGreen, kBlack, kBlue}, "whole drawing");
  // The whole drawing keeps the file's bytes unchanged, so its length equals the literal's length.
  EXPECT_EQ(std::get<image_content::Svg>(e->content).source->size(), std::strlen(kLayered));
}

TEST_F(SvgImageTest, LayerVariantsHideEveryOtherLabelledGroup) {
  const std::string path = dir.write("layers.svg", std::string(kLayered));
  // Variant A hides B but still draws the unlabelled group and the bare rectangle.
  ImageRef a = qm_test::image_cache().load_svg_layer(path, "A");
  expect_columns(a, {kRed, kNone, kBlack, kBlue}, "layer A");
  // A variant carries no layer list of its own.
  EXPECT_FALSE(a->layer_labels);
  expect_columns(qm_test::image_cache().load_svg_layer(path, "B"), {kNone, kGreen, kBlack, kBlue}, "layer B");
  // A name that matches no label hides every layer and leaves only the unlabelled content.
  expect_columns(qm_test::image_cache().load_svg_layer(path, "C"), {kNone, kNone, kBlack, kBlue},
                 "unknown layer C");
  expect_columns(qm_test::image_cache().load_svg_layer(path, "a"), {kNone, kNone, kBlack, kBlue},
                 "labels compare case-sensitively");

  // Every variant draws from one document: the source with an id for each
  // top-level element.
  const auto& a_svg = std::get<image_content::Svg>(a->content);
  // Separate variants point at one shared source buffer.
  EXPECT_EQ(std::get<image_content::Svg>(qm_test::image_cache().load_svg_layer(path, "B")->content).source,
            a_svg.source);
  const std::string prepared(a_svg.source->begin(), a_svg.source->end());
  // rfind(x, 0) == 0 checks that the prepared document still begins with the XML declaration.
  EXPECT_EQ(prepared.rfind("<?xml", 0), 0u) << prepared;
  ASSERT_TRUE(a_svg.tree->elements());
  // B is left out of A's element list, leaving three top-level elements to draw.
  EXPECT_EQ(a_svg.tree->elements()->size(), 3u);  // A, the unlabelled group, the rectangle

  // Cached under path NUL layer: the file is no longer read.
  std::filesystem::remove(path);
  // Once the file is gone, a repeated request must be answered from the cache with the same entry.
  EXPECT_EQ(qm_test::image_cache().load_svg_layer(path, "A"), a);
  // The cache holds the base drawing plus the variants A, B, C and a.
  EXPECT_EQ(qm_test::image_cache().entries(), 5u);  // the drawing and four variants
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
  // Labels here use an unprefixed label attribute, and entities are decoded when read: "R &amp; D"
  // comes back as "R & D".
  const auto bytes = test_support::bytes_of(svg);
  EXPECT_EQ(svg_layer_labels(bytes), (LayerNames{common::SharedStr("R & D"), common::SharedStr("other")}));
  // The variant is requested by the decoded label.
  const auto out = svg_showing_only_layer(bytes, "R & D");
  const std::string text(out.begin(), out.end());
  // The rewrite must keep the internal subset, the entity reference and the encoded ampersand
  // exactly as written.
  EXPECT_NE(text.find("<!ENTITY red"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(fill="&red;")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(label="R &amp; D")"), std::string::npos) << text;
  // The hidden group's single-quoted style is rewritten in double quotes with its inner quotes
  // escaped, and display:none is added after a semicolon.
  EXPECT_NE(text.find(R"(style="font-family:&quot;DejaVu Sans&quot;;display:none")"), std::string::npos)
      << text;

  const std::string path = dir.write("refs.svg", svg);
  ImageRef v = qm_test::image_cache().load_svg_layer(path, "R & D");
  ASSERT_TRUE(v);
  Surface c(40, 10);
  std::get<image_content::Svg>(v->content).tree->render(c.cr());
  // Red at x 5 shows that the entity defined in the internal subset was resolved when drawing.
  expect_px(c, 5, 5, kRed, "entity fill");
  expect_px(c, 15, 5, kNone, "hidden layer");
}

TEST_F(SvgImageTest, SvgzLoadsWithoutLayers) {
  // The same layered document is stored gzip-compressed.
  const std::string path = dir.write("layers.svgz", test_support::gzip(test_support::bytes_of(kLayered)));
  ImageRef e = qm_test::load_image(path);
  ASSERT_TRUE(e);
  // A compressed drawing gets an empty but present layer list.
  ASSERT_TRUE(e->layer_labels);
  EXPECT_TRUE(e->layer_labels->empty());
  expect_columns(e, {kRed, kGreen, kBlack, kBlue}, "svgz");
  // Because of that, a layer request on an svgz file hides nothing.
  expect_columns(qm_test::image_cache().load_svg_layer(path, "A"), {kRed, kGreen, kBlack, kBlue},
                 "svgz variant shows all");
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
    const auto size = qm_test::image_size(dir.write("s" + std::to_string(i++) + ".svg", std::string(s.svg)));
    ASSERT_TRUE(size) << s.svg;
    EXPECT_FLOAT_EQ(size->first, s.w) << s.svg;
    EXPECT_FLOAT_EQ(size->second, s.h) << s.svg;
  }
  // Truncated XML fails to load, as does a document whose root is not svg.
  EXPECT_FALSE(qm_test::load_image(
      dir.write("bad.svg", std::string("<svg xmlns='http://www.w3.org/2000/svg'><rect"))));
  EXPECT_FALSE(qm_test::load_image(dir.write("html.svg", std::string("<html/>"))));
  // A gzip bomb: more than 64 MiB of spaces inside an SVG, compressed.
  std::vector<std::uint8_t> bomb = test_support::bytes_of("<svg xmlns='http://www.w3.org/2000/svg'>");
  // 65 << 20 is 68,157,440 bytes, which is 65 MiB of spaces and more than the 64 MiB the comment
  // above names.
  bomb.resize(bomb.size() + (65u << 20), ' ');
  const auto tail = test_support::bytes_of("</svg>");
  bomb.insert(bomb.end(), tail.begin(), tail.end());
  EXPECT_FALSE(qm_test::load_image(dir.write("bomb.svgz", test_support::gzip(bomb, 1))));
  // A PNG is no base drawing for a layer.
  EXPECT_FALSE(qm_test::image_cache().load_svg_layer(
      dir.write("p.png", test_support::solid_png(1, 1, {0, 0, 0, 255})), "A"));
  // Both a PNG base file and a missing file give a null variant instead of throwing.
  EXPECT_FALSE(qm_test::image_cache().load_svg_layer(dir.file("missing.svg"), "A"));
}

// What a layer shows, drawn by its elements from the one parse all layers
// share, is exactly what the document with every other layer hidden shows.
TEST_F(SvgImageTest, LayersShowAsTheDocumentWithTheOtherLayersHidden) {
  // This editor-style drawing mixes a style sheet, defs, a use reference, text, an element outside
  // any layer and a layer hidden from the start.
  const std::string editor = R"svg(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"
     xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape"
     xmlns:sodipodi="http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd" width="40" height="20" viewBox="0 0 80 40">
  <sodipodi:namedview id="view"/>
  <style>.ink { fill: #204a87; } g > .ink { stroke: #fce94f; stroke-width: 2; fill-opacity: 0.8 }</style>
  <defs id="defs"><linearGradient id="grad"><stop offset="0" stop-color="#f00"/><stop offset="1" stop-color="#00f" stop-opacity="0.5"/></linearGradient></defs>
  <rect id="paper" width="80" height="40" fill="#eeeeec"/>
  <g id="layer1" inkscape:label="shapes" inkscape:groupmode="layer" style="display:inline" transform="translate(2 1)">
    <circle id="dot" cx="20" cy="20" r="14" fill="url(#grad)" opacity="0.7"/>
    <rect id="box" class="ink" x="30" y="6" width="20" height="20" transform="rotate(10 40 16)"/>
  </g>
  <g id="layer2" inkscape:label="copy" style="display:inline">
    <use id="again" xlink:href="#dot" x="36"/>
    <text id="words" x="4" y="37" font-family="DejaVu Sans" font-size="9">Layers</text>
  </g>
  <path id="line" d="M0 30 C20 20 60 40 80 30" fill="none" stroke="#4e9a06" stroke-width="3"/>
  <g id="layer3" inkscape:label="hidden" style="display:none"><rect width="80" height="40"/></g>
</svg>)svg";
  // Here the root's own opacity applies to the whole drawing, so each variant is expected to get a
  // parse of its own (one_parse false).
  const std::string root_opacity =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="10" opacity="0.6">
  <g label="A"><rect width="25" height="10" fill="#f00"/></g>
  <rect x="15" width="10" height="10" fill="#00f"/>
  <g label="B"><rect x="20" width="20" height="10" fill="#0f0"/></g>
</svg>)";
  const struct {
    const char* what;
    std::string svg;
    // one_parse says whether a variant draws elements of the shared parse (shared set, elements
    // present) or parses a separate document.
    bool one_parse;
  } docs[] = {
      {"unnamed elements beside the layers", kLayered, true},
      {"an editor's drawing with its own ids", editor, true},
      {"a root with an opacity of its own", root_opacity, false},
  };
  int n = 0;
  for (const auto& doc : docs) {
    SCOPED_TRACE(doc.what);
    const std::string path = dir.write("doc" + std::to_string(n++) + ".svg", doc.svg);
    const ImageRef whole = qm_test::load_image(path);
    ASSERT_TRUE(whole);
    LayerNames names = *whole->layer_labels;
    // "none of them" matches no label, which checks the case where every layer is hidden.
    names.emplace_back("none of them");
    const auto bytes = test_support::bytes_of(doc.svg);
    for (const common::SharedStr& name : names) {
      SCOPED_TRACE(std::string(name.view()));
      const ImageRef v = qm_test::image_cache().load_svg_layer(path, name.view());
      ASSERT_TRUE(v);
      const auto& svg = std::get<image_content::Svg>(v->content);
      EXPECT_EQ(svg.shared, doc.one_parse);
      EXPECT_EQ(svg.tree->elements() != nullptr, doc.one_parse);
      const auto hidden = svg_showing_only_layer(bytes, name.view());
      // The reference is the rewritten document, parsed and drawn on its own.
      const auto expected = SvgDrawing::parse(*qm_test::had(qm_test::render_context().svg()), hidden,
                                              qm_test::fonts().svg_config());
      ASSERT_TRUE(expected.ok());
      // Each drawing is rendered under an offset and an unequal scale, so differences in
      // transforms or sub-pixel placement show up; the raw bytes of all 32 rows are compared.
      auto draw = [&](const SvgDrawing& d) {
        Surface c(64, 32);
        cairo_translate(c.cr(), 1.3, 2.6);
        cairo_scale(c.cr(), 1.45, 1.2);
        d.render(c.cr());
        cairo_surface_flush(c.surface());
        const auto* data = cairo_image_surface_get_data(c.surface());
        return std::vector<unsigned char>(data, data + cairo_image_surface_get_stride(c.surface()) * 32);
      };
      const auto shown = draw(*svg.tree);
      EXPECT_TRUE(shown == draw(**expected));
      // Requiring some non-zero byte stops two blank images from passing as equal.
      EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](unsigned char b) { return b != 0; }));
    }
  }
}

// A hundred layers cost one parse of the document and the memory of one:
// layer Ln is a column of blue dashes at x = n.
TEST_F(SvgImageTest, EveryLayerSharesOneParse) {
  std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)";
  for (int i = 0; i < 100; ++i) {
    // Groups have labels but no ids, so every layer element gets a generated id.
    svg += "<g label='L" + std::to_string(i) + "'>";
    for (int k = 0; k < 20; ++k) {
      svg += "<rect x='" + std::to_string(i) + "' y='" + std::to_string(k * 5) +
             "' width='1' height='4' fill='#0000ff'/>";
    }
    svg += "</g>";
  }
  svg += "</svg>";
  const std::string path = dir.write("hundred.svg", svg);
  const ImageRef whole = qm_test::load_image(path);
  ASSERT_TRUE(whole);
  // This is the cache's byte count with only the whole drawing loaded.
  const std::uint64_t one = qm_test::image_cache().bytes();
  std::vector<ImageRef> layers;
  for (const common::SharedStr& name : *whole->layer_labels) {
    // Drops the leading "L", so for example "L42" becomes "42".
    const std::string n(name.view().substr(1));
    SCOPED_TRACE(n);
    layers.push_back(qm_test::image_cache().load_svg_layer(path, name.view()));
    ASSERT_TRUE(layers.back());
    const auto& s = std::get<image_content::Svg>(layers.back()->content);
    EXPECT_EQ(s.source, std::get<image_content::Svg>(layers.front()->content).source);  // one document
    ASSERT_TRUE(s.tree->elements());
    // A variant draws exactly one element. The generated id ends in the group's position among the
    // top-level elements, so L42 draws the element ending in -42.
    EXPECT_EQ(*s.tree->elements(), SvgDrawing::ElementIds{"quillmote-layer-element-" + n});
    Surface c(100, 100);
    s.tree->render(c.cr());
    const int x = std::stoi(n);
    expect_px(c, x, 2, kBlue, "its own column");
    // Layer 99 checks column 0, since (99 + 1) % 100 is 0.
    expect_px(c, (x + 1) % 100, 2, kNone, "the next layer's");
  }
  EXPECT_EQ(layers.size(), 100u);
  // Each of the 100 variants may add fewer than 256 bytes, which rules out a copy of the document
  // per layer.
  EXPECT_LT(qm_test::image_cache().bytes(), one + 100 * 256);
}

TEST_F(SvgImageTest, ThreadsShareOneDrawing) {
  const std::string path = dir.write("shared.svg", std::string(kLayered));
  ImageRef e = qm_test::load_image(path);
  ASSERT_TRUE(e);
  const auto& tree = *std::get<image_content::Svg>(e->content).tree;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  // 8 threads each draw 25 times; all 200 renders must show B's green at (15, 5).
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
  // The shared drawing pools its render handles: at least one, and at most one per thread.
  EXPECT_GE(tree.pooled_handles(), 1u);
  EXPECT_LE(tree.pooled_handles(), 8u);
}

}  // namespace
