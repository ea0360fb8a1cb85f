// The pictures librsvg makes for the filters and masks of an SVG drawing
// on a PDF page (each the size of the drawing's canvas at the page's
// resolution, all kept until the page is written) stay within the pixel
// budget of a drawing however large it is placed, drawn at a lower
// resolution where they would exceed it and exactly as before where they
// do not; and the page still shows what the frame does.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pdf_test_util.hpp"
#include "renderer_core/render_context.hpp"
#include "support/image_nodes.hpp"
#include "support/pdf_streams.hpp"

namespace {

using namespace pdf_test;
using test_support::image;

// Three blurred squares and a half-masked bar on a 100 × 50 canvas.
const char* kFiltered =
    "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='50'>"
    "<filter id='b' x='-50%' y='-50%' width='200%' height='200%'><feGaussianBlur stdDeviation='3'/></filter>"
    "<mask id='m'><rect width='50' height='50' fill='white'/></mask>"
    "<rect x='10' y='10' width='20' height='20' fill='#c00' filter='url(#b)'/>"
    "<rect x='40' y='10' width='20' height='20' fill='#0a0' filter='url(#b)'/>"
    "<rect x='70' y='10' width='20' height='20' fill='#00c' filter='url(#b)'/>"
    "<rect x='5' y='38' width='90' height='8' fill='#333' mask='url(#m)'/>"
    "</svg>";

// The pixels of every image the document embeds, each counted once.
std::uint64_t embedded_pixels(const std::string& pdf) {
  const auto list = qm_test::pdf_images(pdf);
  EXPECT_TRUE(list.has_value());
  std::uint64_t n = 0;
  if (list) {
    for (const auto& [object, size] : list->sizes) n += std::uint64_t(size.first) * size.second;
  }
  return n;
}

struct Page {
  std::string pdf;  // its path
  RgbImage pixels;
};

class PdfSvgPictures : public test_support::ImageCacheFixture {
 protected:
  // The drawing placed at (5, 5) at `scale` times its size and at `alpha`
  // on a page of a document made with the given pixel budget for its
  // pictures.
  Page page(double scale, double alpha, std::uint64_t budget, const std::string& name) {
    const std::string svg = dir.write("filtered.svg", kFiltered);
    RenderNode n = image(svg, 5, 5, 100 * scale, 50 * scale);
    test_support::as_image(n).alpha = alpha;
    const RenderScene s = scene(10 + 100 * scale, 10 + 50 * scale, kWhite, {n});
    renderer_core::RenderContext context({.budgets = {.svg_picture_pixels = budget}});
    const RenderScene* scenes[] = {&s};
    auto bytes = renderer_pdf::render_pdf(context, scenes);
    EXPECT_TRUE(bytes.ok());
    if (!bytes.ok()) return {};
    Page p{write_pdf(dir, *bytes, name), {}};
    auto pixels = qm_test::pdf_page_pixels(p.pdf, 1);
    EXPECT_TRUE(pixels.has_value());
    if (pixels) p.pixels = std::move(*pixels);
    frame = raster_pixels(s);
    return p;
  }

  RgbImage frame;  // of the last page's scene
};

// A document's bytes with the date it was made blanked.
std::string undated(const std::string& pdf) {
  std::ifstream in(pdf, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t at = bytes.find("/CreationDate (");
  if (at != std::string::npos) {
    for (std::size_t i = at + 15; i < bytes.size() && bytes[i] != ')'; ++i) bytes[i] = '-';
  }
  return bytes;
}

TEST_F(PdfSvgPictures, ADrawingsPicturesStayWithinTheBudgetAtAnySize) {
  // Four pictures of the canvas (three blurs and a mask) at scale 1 take
  // 20 000 pixels.
  constexpr std::uint64_t kBudget = 40000;
  const std::uint64_t standard = renderer_core::RenderBudgets{}.svg_picture_pixels;
  for (const double alpha : {1.0, 0.5}) {
    for (const double scale : {1.0, 2.0, 4.0, 8.0}) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << ", alpha " << alpha);
      const Page before = page(scale, alpha, standard, "standard.pdf");
      const Page within = page(scale, alpha, kBudget, "within.pdf");
      const std::uint64_t pixels = embedded_pixels(within.pdf);
      EXPECT_GE(pixels, kBudget / 2);
      EXPECT_LE(pixels, kBudget);
      if (embedded_pixels(before.pdf) <= kBudget) {
        // Where the pictures fit, the page is what it was.
        EXPECT_EQ(undated(within.pdf), undated(before.pdf));
      } else {
        // Otherwise its blurs, and the edge its mask makes, are softer by a
        // little: still close to the frame.
        EXPECT_LT(differing_share(within.pixels, frame, 24), 0.005);
        EXPECT_LT(differing_share(within.pixels, frame, 48), 0.002);
      }
    }
  }
}

}  // namespace
