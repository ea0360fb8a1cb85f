// The PNG encoding of the frame jobs on real animations: every frame of the
// demo and of a picture-heavy animation (translucent pictures on a
// transparent background, a rotating clipped group, layered SVG) decodes to
// exactly the pixels that were drawn, un-premultiplied by the rule.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/animdef.hpp"
#include "engine/eval.hpp"
#include "platform/file_io.hpp"
#include "renderer_raster/png_encode.hpp"
#include "renderer_raster/render.hpp"
#include "server/render/frame_job.hpp"
#include "support/image_fixtures.hpp"
#include "support/png_decode.hpp"
#include "support/render_context.hpp"
#include "support/straight_reference.hpp"

namespace {

std::shared_ptr<const engine::Animation> parse(const std::string& json) {
  auto parsed = engine::parse_animation(json);
  EXPECT_TRUE(parsed.ok()) << parsed.error().message;
  return parsed.ok() ? std::shared_ptr<const engine::Animation>(std::move(parsed).value()) : nullptr;
}

// Every frame drawn, encoded as the frame jobs encode it, decoded by
// libspng and compared with the drawn pixels by the reference rule; on
// three threads at once, as a frame pool runs, so that each thread's
// encoder is reused across frames of different content.
void expect_every_frame_round_trips(const std::shared_ptr<const engine::Animation>& animation) {
  ASSERT_TRUE(animation);
  const std::uint32_t total = animation->frame_count();
  constexpr std::uint32_t kThreads = 3;
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint32_t f = t; f < total; f += kThreads) {
        auto scene = engine::build_scene(qm_test::render_context(), *animation, f);
        auto pixmap = scene ? renderer_raster::render_scene(qm_test::render_context(), *scene, 1.0f)
                            : common::Result<renderer_raster::Pixmap>(scene.error());
        if (!pixmap) {
          failures[t].push_back("frame " + std::to_string(f) + ": " + pixmap.error().message);
          continue;
        }
        auto png = renderer_raster::encode_png(*pixmap);
        auto decoded = png ? qm_test::decode_png(png->data(), png->size()) : std::nullopt;
        if (!decoded || decoded->width != pixmap->width() || decoded->height != pixmap->height() ||
            decoded->rgba != qm_test::reference_rgba(*pixmap))
          failures[t].push_back("frame " + std::to_string(f) + " decodes to other pixels");
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& list : failures)
    for (const auto& f : list) ADD_FAILURE() << f;
}

class FramePng : public ::testing::Test {
 protected:
  void SetUp() override {}
  test_support::TempDir dir;
};

TEST_F(FramePng, EveryDemoFrameDecodesToItsPixels) {
  auto text = platform::read_file(QM_SOURCE_DIR "/examples/demo/demo.json");
  ASSERT_TRUE(text.ok());
  // The demo names its picture relative to the repository.
  std::string json = *text;
  const std::string rel = "\"examples/demo/quill.svg\"";
  for (auto at = json.find(rel); at != std::string::npos; at = json.find(rel))
    json.replace(at, rel.size(), "\"" QM_SOURCE_DIR "/examples/demo/quill.svg\"");
  expect_every_frame_round_trips(parse(json));
}

// 640 x 360 on a transparent background: two pictures with soft alpha
// edges, one of them at changing opacity and one inside a rotating clipped
// group, a layered SVG with a layer fading in, and translucent shapes.
TEST_F(FramePng, EveryFrameOfAPictureHeavyAnimationDecodesToItsPixels) {
  const std::string soft = dir.write(
      "soft.png", test_support::rgba_png(120, 90, [](std::uint32_t x, std::uint32_t y) {
        const std::uint32_t edge = std::min(std::min(x, 119 - x), std::min(y, 89 - y));
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(y * 2),
                                           static_cast<std::uint8_t>(255 - x),
                                           static_cast<std::uint8_t>(std::min(255u, edge * 9))};
      }));
  const std::string glass =
      dir.write("glass.png", test_support::rgba_png(64, 64, [](std::uint32_t x, std::uint32_t y) {
                  return std::array<std::uint8_t, 4>{200, static_cast<std::uint8_t>((x * y) & 255), 40,
                                                     static_cast<std::uint8_t>(1 + (x * 4 + y) % 254)};
                }));
  const std::string svg = dir.write(
      "layers.svg",
      std::string(
          R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape" width="100" height="100">
  <g inkscape:label="back"><circle cx="50" cy="50" r="45" fill="#3a86ff" fill-opacity="0.6"/></g>
  <g inkscape:label="front"><rect x="20" y="20" width="60" height="60" fill="#ff006e" opacity="0.5"/></g>
</svg>)svg"));
  auto lin = [](double a, double b, int f1 = 11) {
    return R"({"values": [{"frame": 0, "value": )" + std::to_string(a) + R"(, "tr": "S"}, {"frame": )" +
           std::to_string(f1) + R"(, "value": )" + std::to_string(b) + R"(, "tr": "L"}]})";
  };
  const std::string json =
      R"([{"scene": {"name": "Pictures", "frames": 12, "fill_color": "transparent", "width": 640, "height": 360, "children": [1, 2, 3, 6, 7]},
  "nodes": [
   {"id": 1, "kind": "image", "z_level": 0, "x": )" +
      lin(20, 260) + R"(, "y": 30, "width": 240, "height": 180, "alpha": )" + lin(0.3, 1) + R"(, "path": ")" +
      soft + R"(", "keep_aspect": true, "children": []},
   {"id": 2, "kind": "image", "z_level": 1, "x": 300, "y": )" +
      lin(200, 120) + R"(, "width": 128, "height": 128, "alpha": 1, "path": ")" + glass +
      R"(", "keep_aspect": false, "children": []},
   {"id": 3, "kind": "group", "x": 400, "y": 180, "width": 200, "height": 150, "alpha": 0.8, "rotation": )" +
      lin(0, 40) +
      R"(, "pivot_x": 0.5, "pivot_y": 0.5, "scale_x": 1, "scale_y": 1, "z_level": 2, "clip_x": 0.1, "clip_y": 0.1, "clip_w": 0.8, "clip_h": 0.8, "layout": {"kind": "center"}, "children": [4, 5]},
   {"id": 4, "kind": "image", "z_level": 0, "x": 0, "y": 0, "width": 200, "height": 150, "alpha": 0.7, "path": ")" +
      soft + R"(", "keep_aspect": false, "children": []},
   {"id": 5, "kind": "ellipse", "z_level": 1, "x": 50, "y": 30, "width": 100, "height": 90, "fill_color": "#ffbe0b80", "stroke_color": "#fb5607", "stroke_width": 3, "alpha": 1},
   {"id": 6, "kind": "image", "z_level": 3, "x": 40, "y": 220, "width": 120, "height": 120, "alpha": 1, "path": ")" +
      svg + R"(", "keep_aspect": true, "children": [8]},
   {"id": 8, "kind": "layer", "z_level": 0, "x": 0, "y": 0, "width": 100, "height": 100, "alpha": )" +
      lin(0, 1) + R"(, "layer_name": "front", "children": []},
   {"id": 7, "kind": "rect", "z_level": 4, "x": )" +
      lin(0, 500) +
      R"(, "y": 10, "width": 120, "height": 340, "fill_color": "#8338ec40", "stroke_color": "", "stroke_width": 0, "alpha": 1}
  ]}])";
  expect_every_frame_round_trips(parse(json));
}

// A frame job whose frame needs a module that cannot be had fails with the
// module's error, a drawing fault, also when its evaluation alone asks for
// it (a drawing sized, but clipped away); the frames that need none are made.
TEST_F(FramePng, AFrameWhoseModuleCannotBeHadIsADrawingFault) {
  renderer_core::RenderContext render(qm_test::without_modules());
  const std::string svg =
      dir.write("dot.svg", std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"/>)"));
  const std::string json =
      R"({"scene": {"frames": 2, "fill_color": "white", "width": 20, "height": 20, "children": [1]}, "nodes": [
   {"id": 1, "kind": "group", "x": 0, "y": 0, "width": 20, "height": 20, "alpha": 1, "rotation": 0, "pivot_x": 0, "pivot_y": 0, "scale_x": 1, "scale_y": 1, "z_level": 0, "clip_x": 0, "clip_y": 0, "clip_w": 0, "clip_h": 1, "layout": {"kind": "center"}, "children": [2]},
   {"id": 2, "kind": "image", "z_level": 0, "x": 0, "y": 0, "width": 8, "height": 8, "alpha": 1, "path": ")" +
      svg + R"(", "keep_aspect": true, "end": 1, "children": []}]})";
  const auto animation = parse(json);
  ASSERT_TRUE(animation);
  auto failed = server::render_frame_png_bytes(render, *animation, 0, server::FrameDrawing{});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, common::ErrorKind::module_missing);
  EXPECT_TRUE(server::is_drawing_fault(failed.error().kind));
  EXPECT_EQ(failed.error().message.rfind("cannot load the SVG module: ", 0), 0u) << failed.error().message;
  EXPECT_TRUE(server::render_frame_png_bytes(render, *animation, 1, server::FrameDrawing{}).ok())
      << "the drawing is not shown at frame 1";
  EXPECT_FALSE(server::is_drawing_fault(common::ErrorKind::invalid_input));
}

}  // namespace
