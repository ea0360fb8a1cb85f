#pragma once
// A cairo image surface to draw on in pixel tests, read back as straight
// channel values of the premultiplied pixels.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace test_support {

struct Rgba {
  int r = 0, g = 0, b = 0, a = 0;
};

class Surface {
 public:
  Surface(int w, int h)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)), cr_(cairo_create(surface_)) {}
  ~Surface() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  cairo_t* cr() { return cr_; }
  cairo_surface_t* surface() { return surface_; }
  // The premultiplied pixel at (x, y) as red, green, blue, alpha.
  Rgba at(int x, int y) {
    cairo_surface_flush(surface_);
    const auto* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    std::uint32_t w;
    std::memcpy(&w, row + x * 4, 4);
    return {int(w >> 16 & 255), int(w >> 8 & 255), int(w & 255), int(w >> 24)};
  }

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

inline void expect_px(Surface& c, int x, int y, Rgba want, const std::string& what, int tolerance = 1) {
  const Rgba got = c.at(x, y);
  const bool ok = std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
                  std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance;
  EXPECT_TRUE(ok) << what << " at (" << x << ", " << y << "): got " << got.r << "," << got.g << "," << got.b
                  << "," << got.a << " want " << want.r << "," << want.g << "," << want.b << "," << want.a;
}

}  // namespace test_support
