// SVG drawings paint nothing outside their canvas: those whose content
// reaches beyond it are clipped to it, and only those, so that a drawing
// painting up to its edges is drawn exactly as without a clip.

#include <cairo.h>
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "renderer_core/font_resources.hpp"
#include "renderer_core/image/svg_drawing.hpp"
#include "support/cairo_canvas.hpp"
#include "support/render_context.hpp"
#include "svg_renderer/svg_renderer.hpp"

namespace {

using namespace renderer_core;
using test_support::Surface;

// A drawing's canvas at (32, 32), twice its size, on a 96 × 96 surface,
// turned about the canvas's centre; optionally under a clip to the canvas.
template <class Render>
std::vector<unsigned char> placed(double turn, bool clip, Render render) {
  Surface surface(96, 96);
  cairo_t* cr = surface.cr();
  cairo_translate(cr, 48, 48);
  cairo_rotate(cr, turn);
  cairo_translate(cr, -16, -16);
  cairo_scale(cr, 2, 2);
  if (clip) {
    cairo_rectangle(cr, 0, 0, 16, 16);
    cairo_clip(cr);
  }
  render(cr);
  cairo_surface_flush(surface.surface());
  const auto* data = cairo_image_surface_get_data(surface.surface());
  return {data, data + cairo_image_surface_get_stride(surface.surface()) * 96};
}

// Painted pixels wholly outside the unturned canvas.
int painted_outside(const std::vector<unsigned char>& pixels) {
  int n = 0;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x)
      if ((x < 32 || x >= 64 || y < 32 || y >= 64) && pixels[(y * 96 + x) * 4 + 3] != 0) ++n;
  return n;
}

class SvgOverflow : public ::testing::Test {
 protected:
  void SetUp() override {}
};

TEST_F(SvgOverflow, OnlyDrawingsThatPaintBeyondTheirCanvasAreClippedToIt) {
  const struct {
    const char* what;
    const char* body;
    bool outside;
  } cases[] = {
      {"inside", "<rect x='1' y='1' width='14' height='14' fill='red'/>", false},
      {"up to every edge", "<rect width='16' height='16' fill='red'/>", false},
      {"an inscribed circle", "<circle cx='8' cy='8' r='8' fill='red'/>", false},
      {"a stroke inset by half its width",
       "<rect x='1' y='1' width='14' height='14' fill='none' stroke='red' stroke-width='2'/>", false},
      {"a blur inside",
       "<filter id='f' x='-1' y='-1' width='3' height='3'><feGaussianBlur stdDeviation='3'/>"
       "</filter><rect x='2' y='2' width='12' height='12' fill='red' filter='url(#f)'/>",
       false},
      {"a clip path that hides the excess",
       "<clipPath id='c'><rect width='16' height='16'/></clipPath>"
       "<rect x='-100' width='200' height='16' fill='red' clip-path='url(#c)'/>",
       false},
      {"a mask that hides the excess",
       "<mask id='m' maskUnits='userSpaceOnUse' x='0' y='0' width='16' height='16'>"
       "<rect width='16' height='16' fill='white'/></mask>"
       "<rect x='-100' width='200' height='16' fill='red' mask='url(#m)'/>",
       false},
      {"hidden excess", "<rect x='-100' width='200' height='16' display='none'/><rect width='4' height='4'/>",
       false},
      {"nothing at all", "", false},
      {"a rectangle beyond", "<rect x='-100' width='200' height='16' fill='red'/>", true},
      {"a stroke over the edge", "<rect width='16' height='16' fill='none' stroke='red' stroke-width='2'/>",
       true},
      {"a miter tip beyond", "<path d='M2 1 L15 1 L15 14 Z' stroke='red' stroke-width='2' fill='none'/>",
       true},
      {"a sliver beyond", "<rect width='16.25' height='16' fill='red'/>", true},
      {"something far away",
       "<rect x='1' y='1' width='14' height='14'/><rect x='9000' y='5' width='2' height='2'/>", true},
      {"text running on", "<text x='1' y='12' font-family='DejaVu Sans' font-size='10'>Hello world</text>",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string svg =
        std::string("<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>") + c.body + "</svg>";
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size());
    const auto d = SvgDrawing::parse(*qm_test::had(qm_test::render_context().svg()), bytes,
                                     qm_test::fonts().svg_config());
    ASSERT_TRUE(d.ok());
    EXPECT_EQ((*d)->clipped_to_canvas(), c.outside);
    // librsvg's own drawing of the document, as the drawing showed before
    // it was clipped: exactly that for a drawing that paints inside, that
    // under a clip to the canvas for one that paints beyond.
    std::string error;
    const std::unique_ptr<svg_renderer::Handle> plain(
        qm_test::had(qm_test::render_context().svg())->parse(bytes.data(), bytes.size(), error));
    ASSERT_TRUE(plain) << error;
    for (double turn : {0.0, 0.4}) {
      SCOPED_TRACE(testing::Message() << "turn " << turn);
      const auto drawn = placed(turn, false, [&](cairo_t* cr) { (*d)->render(cr); });
      if (turn == 0) {
        EXPECT_EQ(painted_outside(drawn), 0);
      }
      const auto reference = placed(turn, c.outside, [&](cairo_t* cr) { plain->render(cr, 16, 16); });
      EXPECT_TRUE(drawn == reference);
    }
  }
}

// A picture scaled up well past its pixels inside the canvas, and a dot
// outside it: cairo 1.16 crashed replaying such a recording through a clip
// with a hole, as the measure once looked for paint outside the canvas.
TEST_F(SvgOverflow, AnUpscaledPictureInADrawingThatPaintsOutsideIsMeasured) {
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='300' "
      "height='200' viewBox='0 0 16 16'><image x='2' y='2' width='8' height='8' "
      "xlink:href='data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAYAAACp8Z5+AAAAEUlEQVR4nGNgaPj/"
      "HwWTLgAAMG8n4SHrh5IAAAAASUVORK5CYII='/><rect x='-5' y='4' width='1' height='1'/></svg>";
  const auto d = SvgDrawing::parse(*qm_test::had(qm_test::render_context().svg()),
                                   std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()),
                                   qm_test::fonts().svg_config());
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE((*d)->clipped_to_canvas());
}

// What a PDF page draws without a clip: only a drawing that keeps clear of
// its canvas's edges, which then paints nothing beyond it at any size. One
// that reaches an edge (through an intermediate surface too), draws beyond
// it, draws nothing, or has numbers too large for cairo to measure does not.
TEST_F(SvgOverflow, OnlyDrawingsClearOfTheirEdgesKeepInside) {
  const struct {
    const char* what;
    const char* body;
    bool inside;
  } cases[] = {
      {"inside", "<rect x='1' y='1' width='14' height='14' fill='red'/>", true},
      {"a stroke well inside", "<path d='M3 3 L13 13' stroke='red' stroke-width='2'/>", true},
      {"text well inside", "<text x='2' y='10' font-family='DejaVu Sans' font-size='6'>Hi</text>", true},
      {"up to every edge", "<rect width='16' height='16' fill='red'/>", false},
      {"a group at an opacity reaching an edge", "<g opacity='0.5'><rect x='8' width='8' height='8'/></g>",
       false},
      {"a rectangle beyond", "<rect x='-100' width='200' height='16' fill='red'/>", false},
      {"nothing at all", "", false},
      {"a stroke too wide for cairo",
       "<path d='M2 2 L14 10' stroke='red' stroke-width='1e7' stroke-linecap='square'/>", false},
      {"a stroke wider still", "<path d='M2 2 L14 2' stroke='red' stroke-width='1e8'/>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string svg =
        std::string("<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>") + c.body + "</svg>";
    const auto d = SvgDrawing::parse(*qm_test::had(qm_test::render_context().svg()),
                                     std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()),
                                     qm_test::fonts().svg_config());
    ASSERT_TRUE(d.ok());
    EXPECT_EQ((*d)->keeps_inside_canvas(), c.inside);
    // A drawing that keeps inside is never one that paints outside.
    if (c.inside) {
      EXPECT_FALSE((*d)->clipped_to_canvas());
    }
  }
}

}  // namespace
