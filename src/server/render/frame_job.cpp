#include "server/render/frame_job.hpp"

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/log.hpp"
#include "engine/eval.hpp"
#include "platform/file_io.hpp"
#include "renderer_core/render_context.hpp"
#include "renderer_core/scene/scene_json.hpp"
#include "renderer_raster/png_encode.hpp"
#include "renderer_raster/render.hpp"
#include "server/render/frame_budget.hpp"

namespace server {

namespace {

constexpr const char* kTarget = "server::render";

// Each file of a frame goes to a hidden name in the output directory and is
// renamed over its own: a reader never sees it half-written, and a link
// planted under the name is replaced, never written through. Frames are
// made again as easily as they were made, so nothing waits for the disk.
constexpr platform::ReplaceOptions kFrameFileWrite{.follow_links = false, .sync = false, .temp_suffix = {}};

// A frame drawn, with what it holds until it is encoded.
struct DrawnFrame {
  renderer_core::RenderScene scene;
  renderer_raster::Pixmap pixmap;
  ByteBudget::Lease lease;
};

// The pixmaps of the drawing and, at worst as large, its PNG.
std::uint64_t frame_bytes(const renderer_core::RenderScene& scene, const FrameDrawing& drawing) {
  const std::uint64_t pixmaps =
      drawing.fit ? renderer_raster::fit_pixmap_bytes(scene, drawing.fit->width, drawing.fit->height)
                  : renderer_raster::scene_pixmap_bytes(scene, drawing.scale);
  return 2 * pixmaps;
}

common::Result<renderer_raster::Pixmap> draw(renderer_core::RenderContext& render,
                                             const renderer_core::RenderScene& scene,
                                             const FrameDrawing& drawing) {
  if (!drawing.fit) return renderer_raster::render_scene(render, scene, drawing.scale);
  return renderer_raster::render_scene_fit(render, scene, drawing.fit->width, drawing.fit->height);
}

// A frame that cannot be drawn fails as `cannot_draw`, whatever the
// renderer's own words; one whose module cannot be had, with the module's
// error.
common::Result<DrawnFrame> draw_frame(renderer_core::RenderContext& render,
                                      const engine::Animation& animation, std::uint32_t frame,
                                      const FrameDrawing& drawing) {
  std::optional<renderer_core::RenderJob> job;
  if (drawing.alone) job.emplace(render);
  // Evaluation and drawing are one frame, done before the PNG is encoded.
  const renderer_core::RenderFrame frame_open(render);
  // A picture whose module cannot be had (an SVG drawing's size) fails the
  // frame as its drawing would.
  common::Result<renderer_core::RenderScene> scene =
      engine::build_scene(render, animation, frame, drawing.scene_index, engine::MissingModule::fails_frame);
  if (!scene) return std::move(scene).error();
  // A NaN scale has no pixmap size at all: it fails as a size that cannot
  // be made, before any size is worked out from it.
  if (!drawing.fit && std::isnan(drawing.scale))
    return common::Error("invalid scene dimensions", common::ErrorKind::cannot_draw);
  ByteBudget::Lease lease = frame_byte_budget().acquire(frame_bytes(*scene, drawing));
  common::Result<renderer_raster::Pixmap> pixmap = draw(render, *scene, drawing);
  if (!pixmap) {
    common::Error error = std::move(pixmap).error();
    if (error.kind == common::ErrorKind::module_missing) return error;
    return std::move(error).as(common::ErrorKind::cannot_draw);
  }
  return DrawnFrame{std::move(scene).value(), std::move(pixmap).value(), std::move(lease)};
}

// The PNG of a drawn frame; its pixmap and lease end with the call.
common::Result<std::vector<std::uint8_t>> encode(DrawnFrame drawn) {
  return renderer_raster::encode_png(drawn.pixmap);
}

// The PNG of a drawn frame written to `path` from the encoder's own buffer,
// with no copy of its own; the pixmap and lease end with the call.
common::Status write_png_file(DrawnFrame drawn, const std::filesystem::path& path) {
  return renderer_raster::write_png(drawn.pixmap, [&](std::span<const std::uint8_t> png) {
    return platform::replace_file(
        path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()), kFrameFileWrite);
  });
}

}  // namespace

std::string frame_file_name(std::uint64_t number, std::string_view extension) {
  std::string name = "frame";
  name += std::to_string(number);
  name.append(extension);
  return name;
}

common::Result<std::vector<std::uint8_t>> render_frame_png_bytes(renderer_core::RenderContext& render,
                                                                 const engine::Animation& animation,
                                                                 std::uint32_t frame,
                                                                 const FrameDrawing& drawing) {
  QM_TRY(DrawnFrame drawn, draw_frame(render, animation, frame, drawing));
  return encode(std::move(drawn));
}

common::Status write_frame_png_file(renderer_core::RenderContext& render, const engine::Animation& animation,
                                    std::uint32_t frame, const FrameDrawing& drawing,
                                    const FrameFiles& files) {
  common::Result<DrawnFrame> drawn = draw_frame(render, animation, frame, drawing);
  if (!drawn) return std::move(drawn).error();
  const renderer_core::RenderScene scene = std::move(drawn->scene);
  const std::filesystem::path png_path = *files.dir / frame_file_name(files.number, ".png");
  QM_TRY_VOID(write_png_file(std::move(drawn).value(), png_path));
  if (files.log_writes) QM_INFO(kTarget, "wrote " + png_path.native(), common::log::field("frame", frame));
  if (!files.scene_tree) return {};
  std::string json;
  json.reserve(128);
  renderer_core::write_scene_json(scene, json);
  const std::filesystem::path json_path = *files.dir / frame_file_name(files.number, ".json");
  QM_TRY_VOID(platform::replace_file(json_path, json, kFrameFileWrite));
  if (files.log_writes) QM_INFO(kTarget, "wrote " + json_path.native(), common::log::field("frame", frame));
  return {};
}

}  // namespace server
