#pragma once
// Image nodes for the tests of both back ends, and the fixture of tests that
// load pictures: the rendering resources made, the image cache empty before
// and after every test, and a temporary directory for the files.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>

#include "image_fixtures.hpp"
#include "renderer_core/image/image_cache.hpp"
#include "renderer_core/scene/scene.hpp"
#include "support/render_context.hpp"

namespace test_support {

// An image node's fields; the picture is stretched to the box unless
// `keep_aspect` is set.
inline renderer_core::node::Image image_of(const std::string& path, double x, double y, double w, double h,
                                           bool keep_aspect = false) {
  renderer_core::node::Image im;
  im.path = common::SharedStr(path);
  im.x = x, im.y = y, im.width = w, im.height = h;
  im.keep_aspect = keep_aspect;
  return im;
}

inline renderer_core::RenderNode image(const std::string& path, double x, double y, double w, double h,
                                       bool keep_aspect = false) {
  return renderer_core::RenderNode{0, image_of(path, x, y, w, h, keep_aspect)};
}

inline renderer_core::node::Image& as_image(renderer_core::RenderNode& n) {
  return std::get<renderer_core::node::Image>(n.kind);
}

// An override of the picture's layer `name`: moved by (x, y), at `alpha`.
inline renderer_core::ImageLayer layer(const char* name, double x, double y, double alpha) {
  renderer_core::ImageLayer l;
  l.layer_name = common::SharedStr(name);
  l.x = x, l.y = y, l.alpha = alpha;
  return l;
}

class ImageCacheFixture : public ::testing::Test {
 protected:
  void SetUp() override { qm_test::image_cache().clear(); }
  void TearDown() override { qm_test::image_cache().clear(); }

  TempDir dir;
};

}  // namespace test_support
