// What a probe finds in an SVG document (the transforms its text is laid
// out under, whether colour fonts supply it, the canvas-sized pictures its
// filters and masks make) and the route a drawing then takes onto a frame
// or a PDF page: straight wherever nothing calls for another.

#include "renderer_core/image/svg_probe.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <span>
#include <string>

#include "font_dir_fixture.hpp"
#include "renderer_core/image/svg_drawing.hpp"
#include "support/emoji_font.hpp"
#include "support/render_context.hpp"
#include "svg_renderer/svg_renderer.hpp"

namespace {

using namespace renderer_core;

// Every matrix built here carries the translation (7, -3), so each case also shows that `uniform`
// and `canvas_pixels` look only at the linear part.
cairo_matrix_t linear(double xx, double yx, double xy, double yy) {
  cairo_matrix_t m;
  cairo_matrix_init(&m, xx, yx, xy, yy, 7, -3);  // the offset does not count
  return m;
}

// The test expects a matrix to count as uniform when it is one scale times a rotation or
// reflection, within a small tolerance: a y scale of 1 + 2^-18 passes, 1.001 does not, and a flat
// matrix (determinant 0) never does.
TEST(SvgProbe, UniformIsOneScaleTimesARotationOrReflection) {
  const double c = std::cos(0.3), s = std::sin(0.3);
  const struct {
    const char* what;
    cairo_matrix_t m;
    bool uniform;
  } cases[] = {
      {"identity", linear(1, 0, 0, 1), true},
      {"enlarged", linear(2.5, 0, 0, 2.5), true},
      {"turned and shrunk", linear(0.4 * c, 0.4 * s, -0.4 * s, 0.4 * c), true},
      {"mirrored", linear(-1, 0, 0, 1), true},
      {"upside down", linear(1, 0, 0, -1), true},
      {"a quarter turn", linear(0, 3, -3, 0), true},
      {"off by less than 2^-16", linear(1, 0, 0, 1 + 1.0 / (1 << 18)), true},
      {"off by 1/1000", linear(1, 0, 0, 1.001), false},
      {"stretched", linear(3.5, 0, 0, 2), false},
      {"squeezed", linear(0.5, 0, 0, 2), false},
      {"sheared", linear(1, 0, 0.2, 1), false},
      {"turned and stretched", linear(2 * c, 2 * s, -s, c), false},
      {"flat", linear(1, 0, 0, 0), false},
  };
  // SCOPED_TRACE puts the case's name on any failure, so one loop can cover every case.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(uniform(k.m), k.uniform);
  }
}

// The expected counts trace the rounding: 10.2 × 10.5 becomes 11 × 11 = 121; a 45° turn of a 10 ×
// 10 canvas has bounds of about 14.14 on each side, so 15 × 15 = 225; and 1e6 · 1e12 squared is
// about 1e36, beyond 64 bits, so the count is expected to stop at UINT64_MAX.
TEST(SvgProbe, CanvasPixelsAreTheBoundsOfTheTransformedCanvasOnWholePixels) {
  const struct {
    const char* what;
    cairo_matrix_t m;
    double width, height;
    std::uint64_t pixels;
  } cases[] = {
      {"as it is", linear(1, 0, 0, 1), 100, 50, 5000},
      {"enlarged", linear(2, 0, 0, 3), 100, 50, 200 * 150},
      {"fractions round up", linear(1, 0, 0, 1), 10.2, 10.5, 11 * 11},
      {"mirrored", linear(-1, 0, 0, -1), 10, 20, 200},
      {"a quarter turn", linear(0, 1, -1, 0), 10, 20, 200},
      {"turned by 45 degrees", linear(M_SQRT1_2, M_SQRT1_2, -M_SQRT1_2, M_SQRT1_2), 10, 10, 15 * 15},
      {"beyond any count", linear(1e12, 0, 0, 1e12), 1e6, 1e6, UINT64_MAX},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(canvas_pixels(k.m, k.width, k.height), k.pixels);
  }
}

// The root is always 200 × 50, the same size that `probe` passes to probe_svg and that the route
// test passes to canvas_pixels.
std::string svg(const std::string& body) {
  return "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='50'>" + body + "</svg>";
}

// A parse failure is recorded here and yields nullptr, so callers can stop with ASSERT_TRUE on the
// result.
std::shared_ptr<const SvgDrawing> drawing(const std::string& xml) {
  auto d = SvgDrawing::parse(*qm_test::had(qm_test::render_context().svg()),
                             std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()),
                             qm_test::fonts().svg_config());
  EXPECT_TRUE(d.ok());
  return d.ok() ? *d : nullptr;
}

// The probe of a document, taken as a drawing takes it: on a thread using
// the document's fonts.
SvgProbe probe(const std::string& xml, bool text = true, bool pictures = true) {
  svg_renderer::Library& library = *qm_test::had(qm_test::render_context().svg());
  // Fonts are set on this thread before parsing, so the test font families resolve just as they do
  // for a drawing.
  use_svg_fonts_on_this_thread(library, qm_test::fonts().svg_config());
  std::string error;
  const std::unique_ptr<svg_renderer::Handle> handle(
      library.parse(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size(), error));
  EXPECT_TRUE(handle) << error;
  // On a failed parse a default probe is returned, and the case's expectations then fail against
  // its empty fields.
  if (!handle) return {};
  // `text` and `pictures` false tell the probe the document holds no text or no canvas pictures,
  // and it then does not look for them.
  return probe_svg(*handle, 200, 50, text, pictures);
}

// QM Test Box is the family that text_test::load_box_font provides.
const std::string kText = "<text x='10' y='40' font-family='QM Test Box' font-size='30'>QUILL</text>";

TEST(SvgProbe, NotesTheTransformsTextIsLaidOutUnder) {
  text_test::load_box_font();
  const struct {
    const char* what;
    std::string body;
    bool text, stretched;
  } cases[] = {
      {"no text", "<rect width='20' height='20'/>", false, false},
      {"an empty text", "<text x='10' y='40'></text>", false, false},
      {"text", kText, true, false},
      {"text enlarged", "<g transform='scale(0.5)'>" + kText + "</g>", true, false},
      {"text turned", "<g transform='rotate(30)'>" + kText + "</g>", true, false},
      {"text mirrored", "<g transform='scale(-1,1)'>" + kText + "</g>", true, false},
      {"text stretched", "<g transform='scale(2,1)'>" + kText + "</g>", true, true},
      {"text squeezed", "<text transform='scale(0.5,1)' x='10' y='40' font-size='30'>QUILL</text>", true,
       true},
      {"text sheared", "<g transform='skewX(20)'>" + kText + "</g>", true, true},
      {"one of two texts stretched",
       kText + "<text transform='matrix(1 0 0 3 0 0)' x='10' y='10' font-size='5'>x</text>", true, true},
  };
  // `none` is the identity and `stretching` a 3 × 1 scale: uniform text under `none` can only turn
  // non-uniform under `stretching`.
  cairo_matrix_t none, stretching;
  cairo_matrix_init_identity(&none);
  cairo_matrix_init_scale(&stretching, 3, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SvgProbe p = probe(svg(c.body));
    EXPECT_EQ(p.text, c.text);
    EXPECT_EQ(p.stretched_text, c.stretched);
    // None of these cases uses a colour font or a filter, so neither finding may appear.
    EXPECT_FALSE(p.colour_glyphs);
    EXPECT_EQ(p.canvas_pictures, 0u);
    // Under a transform of the caller's that stretches it, all text is
    // stretched.
    EXPECT_EQ(p.text_uniform_under(none), !c.stretched);
    // With no text there is nothing to stretch, so the answer under `stretching` is true exactly
    // when the case has no text.
    EXPECT_EQ(p.text_uniform_under(stretching), !c.text);
    // What the caller says the document cannot hold is not looked for.
    const SvgProbe unasked = probe(svg(c.body), false, false);
    EXPECT_FALSE(unasked.text);
    EXPECT_FALSE(unasked.stretched_text);
  }
}

TEST(SvgProbe, NotesColourFontsThatSupplyText) {
  text_test::load_box_font();
  qm_test::load_emoji_font();
  const struct {
    const char* what;
    std::string body;
    bool colour;
  } cases[] = {
      {"plain text", kText, false},
      {"emoji in the colour font",
       "<text x='10' y='40' font-family='Noto Color Emoji' font-size='30'>\xF0\x9F\x98\x80</text>", true},
      {"text in the default family", "<text x='10' y='40' font-size='30'>Quill, 42.</text>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SvgProbe p = probe(svg(c.body));
    EXPECT_TRUE(p.text);
    EXPECT_EQ(p.colour_glyphs, c.colour);
  }
}

// Each of the n 10 × 10 rects, 20 apart, uses the one blur filter, so each use is a separate
// application of it.
std::string blurred(int n) {
  std::string body = "<filter id='b'><feGaussianBlur stdDeviation='2'/></filter>";
  for (int i = 0; i < n; ++i) {
    body += "<rect x='" + std::to_string(10 + 20 * i) + "' y='10' width='10' height='10' filter='url(#b)'/>";
  }
  return body;
}

TEST(SvgProbe, CountsThePicturesTheCanvasSizeThatFiltersAndMasksMake) {
  const SvgProbe one = probe(svg(blurred(1)));
  // The count for one blurred rect is the unit the other cases are measured in, so it must be
  // positive for them to mean anything.
  ASSERT_GT(one.canvas_pictures, 0u);
  EXPECT_FALSE(one.text);
  const struct {
    const char* what;
    std::string body;
    std::uint32_t pictures;
  } cases[] = {
      {"no filter", "<rect width='20' height='20'/>", 0},
      {"a filter defined, used by none", "<filter id='b'><feGaussianBlur stdDeviation='2'/></filter>", 0},
      {"three blurred", blurred(3), 3 * one.canvas_pictures},
      {"a picture of its own, not the canvas's size",
       "<image width='8' height='8' href='data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAYAAACp8Z5+"
       "AAAAEUlEQVR4nGNgaPj/HwWTLgAAMG8n4SHrh5IAAAAASUVORK5CYII='/>",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(probe(svg(c.body)).canvas_pictures, c.pictures);
  }
  // A mask makes some; asked not to look, the probe finds none.
  EXPECT_GT(probe(svg("<mask id='m'><rect width='100' height='50' fill='white'/></mask>"
                      "<rect width='200' height='50' mask='url(#m)'/>"))
                .canvas_pictures,
            0u);
  // With `pictures` false even three blurs count as none.
  EXPECT_EQ(probe(svg(blurred(3)), true, false).canvas_pictures, 0u);
}

// A context on a frame (an image surface) or a PDF page (a PDF surface that
// writes nowhere), in user space `m`.
struct Target {
  bool page;
  cairo_surface_t* surface;
  cairo_t* cr;
  // The PDF stream callback drops every byte it is given and reports success, so a page can be
  // built without a file.
  Target(bool on_page, const cairo_matrix_t& m)
      : page(on_page),
        surface(on_page ? cairo_pdf_surface_create_for_stream(
                              [](void*, const unsigned char*, unsigned int) { return CAIRO_STATUS_SUCCESS; },
                              nullptr, 400, 400)
                        : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 400)),
        cr(cairo_create(surface)) {
    // The route reads the caller's transform from the context, so each case's matrix is set as the
    // user space.
    cairo_set_matrix(cr, &m);
  }
  ~Target() {
    // The context is destroyed before the surface it draws on.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  // Copying is deleted: two copies would each destroy the same context and surface.
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
};

TEST(SvgRoutes, StraightOntoTheTargetUnlessTextOrPicturesCallForAGroup) {
  text_test::load_box_font();
  qm_test::load_emoji_font();
  using Text = SvgRoute::Text;
  const std::string emoji =
      "<text x='10' y='40' font-family='Noto Color Emoji' font-size='30'>\xF0\x9F\x91\x8D</text>";
  // `even` scales both axes by 2, so text stays uniform; `stretched` scales x by 3.5 and y by 2,
  // so it does not.
  const cairo_matrix_t even = linear(2, 0, 0, 2), stretched = linear(3.5, 0, 0, 2);
  // 2^28 pixels leaves room for three blurs: at scale 2 each canvas picture covers only 400 × 100
  // pixels.
  const std::uint64_t roomy = std::uint64_t{1} << 28;
  const struct {
    const char* what;
    std::string body;
    bool page;
    cairo_matrix_t m;
    // A budget of 0 sets no limit, and in these cases a budget changes nothing on a frame.
    std::uint64_t budget;
    Text text;
    bool smaller_pictures;
  } cases[] = {
      {"shapes on a frame", "<rect width='20' height='20'/>", false, stretched, 0, Text::as_the_target_takes,
       false},
      {"shapes on a page", "<rect width='20' height='20'/>", true, stretched, 1, Text::as_the_target_takes,
       false},
      {"text on a frame", kText, false, stretched, 0, Text::as_the_target_takes, false},
      {"text on a page", kText, true, even, 0, Text::as_the_target_takes, false},
      {"text stretched on a page", kText, true, stretched, 0, Text::as_outlines, false},
      {"text stretched within it, on a page", "<g transform='scale(2,1)'>" + kText + "</g>", true, even, 0,
       Text::as_outlines, false},
      {"emoji on a page", emoji, true, even, 0, Text::as_the_target_takes, false},
      {"emoji on a frame", emoji, false, even, 0, Text::as_glyphs, false},
      {"emoji stretched on a frame", emoji, false, stretched, 0, Text::as_the_target_takes, false},
      {"emoji stretched on a page", emoji, true, stretched, 0, Text::as_outlines, false},
      {"filters on a frame", blurred(3), false, even, 1, Text::as_the_target_takes, false},
      {"filters on a page within the budget", blurred(3), true, even, roomy, Text::as_the_target_takes,
       false},
      {"filters on a page, no budget", blurred(3), true, even, 0, Text::as_the_target_takes, false},
      {"filters on a page beyond the budget", blurred(3), true, even, 20000, Text::as_the_target_takes, true},
      {"stretched text and filters beyond the budget", kText + blurred(3), true, stretched, 20000,
       Text::as_outlines, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto d = drawing(svg(c.body));
    ASSERT_TRUE(d);
    const Target target(c.page, c.m);
    const SvgRoute route = d->route(target.cr, c.budget);
    EXPECT_EQ(route.text, c.text);
    // The pictures are expected to be drawn smaller only on a page, and only when the filters
    // would go past a nonzero budget: under `even`, three blurs of 40 000 pixels each exceed 20
    // 000.
    EXPECT_EQ(route.picture_scale < 1, c.smaller_pictures);
    // A group is expected exactly when the text takes a route of its own or the pictures are drawn
    // smaller.
    EXPECT_EQ(route.through_group(), c.text != Text::as_the_target_takes || c.smaller_pictures);
    if (c.smaller_pictures) {
      // Within the budget, by a small margin.
      cairo_matrix_t m = c.m;
      // Scaling the caller's matrix by picture_scale gives the size the pictures are actually
      // drawn at.
      cairo_matrix_scale(&m, route.picture_scale, route.picture_scale);
      const std::uint64_t n = 3 * probe(svg(blurred(1))).canvas_pictures;
      EXPECT_LE(n * canvas_pixels(m, 200, 50), c.budget);
      // Drawing them 10% larger would go past the budget, so the chosen scale is close to the
      // largest one that fits.
      cairo_matrix_scale(&m, 1.1, 1.1);
      EXPECT_GT(n * canvas_pixels(m, 200, 50), c.budget);
    }
  }
}

}  // namespace
