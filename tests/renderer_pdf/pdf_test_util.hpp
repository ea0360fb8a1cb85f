#pragma once
// PDF tests render scenes into a document, read it back with poppler and
// compare the pixels with the raster back end's frame of the same scene.
// Every document they render is checked by qpdf (`render_pdf` here).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "renderer_core/text_fixtures.hpp"
#include "renderer_pdf/render_pdf.hpp"
#include "renderer_raster/render.hpp"
#include "support/pdf_tools.hpp"
#include "support/raster_scene.hpp"
#include "support/render_context.hpp"
#include "support/temp_dir.hpp"

namespace pdf_test {

using namespace raster_test;
using qm_test::RgbImage;

// A text node at (x, y) of one span.
inline RenderNode text_node(double x, double y, const text_test::SpanSpec& span_style) {
  node::Text t;
  t.x = x;
  t.y = y;
  t.children = {text_test::span_child(span_style)};
  return RenderNode{0, std::move(t)};
}

// renderer_pdf::render_pdf, with the document it makes checked by qpdf.
inline common::Result<renderer_pdf::PdfBytes> render_pdf(std::span<const RenderScene* const> scenes) {
  auto bytes = renderer_pdf::render_pdf(qm_test::render_context(), scenes);
  if (bytes.ok()) {
    EXPECT_TRUE(qm_test::pdf_bytes_well_formed(*bytes));
  }
  return bytes;
}
inline common::Result<renderer_pdf::PdfBytes> render_pdf(std::span<const RenderScene> scenes) {
  auto bytes = renderer_pdf::render_pdf(qm_test::render_context(), scenes);
  if (bytes.ok()) {
    EXPECT_TRUE(qm_test::pdf_bytes_well_formed(*bytes));
  }
  return bytes;
}
inline common::Result<renderer_pdf::PdfBytes> render_pdf(const std::vector<RenderScene>& scenes) {
  return render_pdf(std::span<const RenderScene>(scenes));
}

inline std::string write_pdf(const qm_test::TempDir& dir, const renderer_pdf::PdfBytes& bytes,
                             const std::string& name = "out.pdf") {
  const std::string path = dir / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

inline std::string as_text(const renderer_pdf::PdfBytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Page 1 of the scene's document, as pdftoppm draws it on white paper.
inline RgbImage pdf_pixels(const RenderScene& scene) {
  qm_test::TempDir dir;
  auto bytes = render_pdf(std::vector<RenderScene>{scene});
  EXPECT_TRUE(bytes.ok()) << (bytes.ok() ? "" : bytes.error().message);
  if (!bytes.ok()) return {};
  auto img = qm_test::pdf_page_pixels(write_pdf(dir, *bytes), 1);
  EXPECT_TRUE(img.has_value());
  return img ? *img : RgbImage{};
}

// The raster frame at scale 1, composited onto white like a PDF page.
inline RgbImage raster_pixels(const RenderScene& scene) {
  auto p = renderer_raster::render_scene(qm_test::render_context(), scene, 1);
  EXPECT_TRUE(p.ok());
  if (!p.ok()) return {};
  RgbImage img;
  img.width = p->width();
  img.height = p->height();
  img.rgb.reserve(std::size_t{img.width} * img.height * 3);
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      const auto px = p->pixel(x, y);  // premultiplied
      for (int c = 0; c < 3; ++c) img.rgb.push_back(static_cast<std::uint8_t>(px[c] + (255 - px[3])));
    }
  }
  return img;
}

inline ::testing::AssertionResult rgb_near(const RgbImage& img, std::uint32_t x, std::uint32_t y,
                                           std::vector<int> want, int tolerance = 1) {
  if (x >= img.width || y >= img.height) return ::testing::AssertionFailure() << "outside the image";
  const auto got = img.pixel(x, y);
  for (int c = 0; c < 3; ++c) {
    if (std::abs(got[c] - want[c]) > tolerance) {
      return ::testing::AssertionFailure()
             << "pixel (" << x << ", " << y << ") is (" << got[0] << ", " << got[1] << ", " << got[2]
             << "), want (" << want[0] << ", " << want[1] << ", " << want[2] << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

// The share of pixels whose channels differ by more than `tolerance`; 1
// when the sizes differ.
inline double differing_share(const RgbImage& a, const RgbImage& b, int tolerance) {
  if (a.width != b.width || a.height != b.height || a.rgb.empty()) return 1;
  std::size_t off = 0;
  for (std::size_t i = 0; i < a.rgb.size(); i += 3) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(int{a.rgb[i + c]} - int{b.rgb[i + c]}) > tolerance) {
        ++off;
        break;
      }
    }
  }
  return static_cast<double>(off) / static_cast<double>(a.rgb.size() / 3);
}

}  // namespace pdf_test
