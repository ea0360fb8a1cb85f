// Text of SVG drawings on a PDF page as on the raster frame: stretched or
// squeezed, by its placement or by a transform of the document's own, it
// spans the same columns (as outlines); placed uniformly, it stays text a
// reader finds; colour emoji show in colour, each of them, opaque or not.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "pdf_test_util.hpp"
#include "renderer_core/font_dir_fixture.hpp"
#include "support/emoji_font.hpp"
#include "support/image_nodes.hpp"
#include "support/run_process.hpp"

namespace {

using namespace pdf_test;
using test_support::image;

// Five boxes of the box font: 20 wide on an advance of 24 at size 40, from
// x = 10 on a 200 × 50 canvas, 28 high above the baseline at y = 40.
std::string drawing(const std::string& transform = "") {
  return "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='50'><g transform='" + transform +
         "'><text x='10' y='40' font-family='QM Test Box' font-size='40'>QUILL</text></g></svg>";
}

struct Run {
  std::uint32_t from, to;  // the first and the last inked column
};

// The runs of columns (and the rows from the first to the last) with a
// pixel darker than mid-grey.
struct Ink {
  std::vector<Run> columns;
  std::uint32_t top = 0, bottom = 0;
};

Ink ink(const RgbImage& img) {
  Ink out;
  bool any_row = false;
  std::vector<bool> column(img.width, false);
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      const auto p = img.pixel(x, y);
      if (p[0] < 128 && p[1] < 128 && p[2] < 128) {
        column[x] = true;
        if (!any_row) out.top = y;
        any_row = true;
        out.bottom = y;
      }
    }
  }
  for (std::uint32_t x = 0; x < img.width; ++x) {
    if (!column[x]) continue;
    if (x > 0 && column[x - 1]) {
      out.columns.back().to = x;
    } else {
      out.columns.push_back({x, x});
    }
  }
  return out;
}

::testing::AssertionResult same_ink(const Ink& pdf, const Ink& frame) {
  auto near = [](std::uint32_t a, std::uint32_t b) { return a <= b + 1 && b <= a + 1; };
  auto runs = [](const Ink& k) {
    std::string s;
    for (const Run& r : k.columns) s += " " + std::to_string(r.from) + "-" + std::to_string(r.to);
    return s + " rows " + std::to_string(k.top) + "-" + std::to_string(k.bottom);
  };
  bool same = pdf.columns.size() == frame.columns.size() && near(pdf.top, frame.top) &&
              near(pdf.bottom, frame.bottom);
  for (std::size_t i = 0; same && i < pdf.columns.size(); ++i) {
    same = near(pdf.columns[i].from, frame.columns[i].from) && near(pdf.columns[i].to, frame.columns[i].to);
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "page:" << runs(pdf) << "\nframe:" << runs(frame);
}

// What pdftotext reads on the document's pages.
std::string page_text(const std::string& pdf) {
  const qm_test::RunResult r = qm_test::run_program("/usr/bin/pdftotext", {pdf, "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

class PdfSvgText : public test_support::ImageCacheFixture {
 protected:
  void SetUp() override {
    ImageCacheFixture::SetUp();
    text_test::load_box_font();
  }
};

TEST_F(PdfSvgText, StretchedAndSqueezedTextSpansTheColumnsOfTheFrame) {
  const struct {
    const char* what;
    std::string transform;
    double width, height;  // placed at (10, 10), not keeping the aspect
    bool text;             // whether the page keeps it as text
  } cases[] = {
      {"as it is", "", 200, 50, true},
      {"placed enlarged", "", 400, 100, true},
      {"placed stretched", "", 600, 100, false},
      {"placed squeezed", "", 100, 100, false},
      {"placed stretched a little", "", 210, 50, false},
      {"stretched within the document", "scale(1.5,1)", 200, 50, false},
      {"squeezed within the document", "translate(20,0) scale(0.5,1)", 400, 100, false},
      // Text the document stretches goes as outlines at any placement.
      {"stretched within the document, evened out by its placement", "scale(1,2) translate(0,-25)", 400, 50,
       false},
      {"turned within the document", "rotate(5 100 25)", 400, 100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qm_test::image_cache().clear();
    const std::string svg = dir.write("text.svg", drawing(c.transform));
    const RenderScene s = scene(620, 120, kWhite, {image(svg, 10, 10, c.width, c.height)});
    const Ink frame = ink(raster_pixels(s));
    ASSERT_EQ(frame.columns.size(), 5u);
    EXPECT_TRUE(same_ink(ink(pdf_pixels(s)), frame));

    auto bytes = render_pdf(std::vector<RenderScene>{s});
    ASSERT_TRUE(bytes.ok());
    const std::string text = page_text(write_pdf(dir, *bytes));
    EXPECT_EQ(text.find("QUILL") != std::string::npos, c.text) << text;
  }
}

// A document that places its text uniformly but draws it elsewhere with a
// stretch, on a page placed uniformly: all of it goes as outlines, the same
// on every page it is on.
TEST_F(PdfSvgText, ADocumentWithSomeTextStretchedIsDrawnAllAsOutlines) {
  const std::string svg = dir.write(
      "mixed.svg",
      "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'>"
      "<text x='10' y='40' font-family='QM Test Box' font-size='40'>QUILL</text>"
      "<text transform='scale(2,1)' x='5' y='90' font-family='QM Test Box' font-size='40'>MOTE</text></svg>");
  const RenderScene s = scene(220, 120, kWhite, {image(svg, 10, 10, 200, 100)});
  const RgbImage frame = raster_pixels(s);
  const RgbImage page = pdf_pixels(s);
  EXPECT_LT(differing_share(page, frame, 96), 0.002);
  auto bytes = render_pdf(std::vector<RenderScene>{s, s});
  ASSERT_TRUE(bytes.ok());
  const std::string text = page_text(write_pdf(dir, *bytes));
  EXPECT_EQ(text.find("QUILL"), std::string::npos) << text;
  EXPECT_EQ(text.find("MOTE"), std::string::npos) << text;
}

// Three emoji at size 40 from x = 10 on a 200 × 60 canvas.
std::string emoji_drawing() {
  return std::string(
             "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='60'>"
             "<text x='10' y='48' font-size='40' font-family='") +
         qm_test::kEmojiFamily + "'>" + qm_test::kThreeEmoji + "</text></svg>";
}

// The coloured pixels of each third of the non-white columns of a picture
// of a drawing at `opacity` on white.
std::vector<int> colour_by_thirds(const RgbImage& img, double opacity) {
  auto coloured = [&](std::uint32_t x, std::uint32_t y) {
    const auto p = img.pixel(x, y);
    return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 40 * opacity;
  };
  std::uint32_t first = img.width, last = 0;
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      if (img.pixel(x, y) != std::vector<int>{255, 255, 255}) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
    }
  }
  std::vector<int> thirds(3, 0);
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = first; x <= last && x < img.width; ++x) {
      if (coloured(x, y)) ++thirds[std::min<std::uint32_t>(2, 3 * (x - first) / (last - first + 1))];
    }
  }
  return thirds;
}

// The page shows each emoji of a drawing in colour as the frame does,
// opaque or not (scaled from the font's pictures by other means: close, not
// the same).
TEST_F(PdfSvgText, EmojiShowInColourOnThePageAsOnTheFrame) {
  qm_test::load_emoji_font();
  const std::string svg = dir.write("emoji.svg", emoji_drawing());
  for (const double alpha : {1.0, 0.5}) {
    SCOPED_TRACE(alpha);
    RenderNode n = test_support::image(svg, 0, 0, 200, 60);
    test_support::as_image(n).alpha = alpha;
    const RenderScene s = scene(200, 60, kWhite, {n});
    const std::vector<int> frame = colour_by_thirds(raster_pixels(s), alpha);
    const std::vector<int> page = colour_by_thirds(pdf_pixels(s), alpha);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_GT(frame[i], 100);
      EXPECT_NEAR(page[i], frame[i], frame[i] / 5);
    }
  }
}

}  // namespace
