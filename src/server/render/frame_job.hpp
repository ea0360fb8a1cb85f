#pragma once
// One frame job, the same for the batch commands, the previews and the
// video exports: the frame is evaluated, drawn (at a scale, or letterboxed
// into a target size) and encoded as PNG, and for the batch commands and
// the exports written as a file. The functions are named after what they
// give: the PNG's bytes, or a file. What differs between the callers is a
// parameter of the drawing (`FrameDrawing`); running many jobs is
// run_frame_jobs (frame_runner.hpp).
//
// Every call owns its scene, pixmap and bytes, and may run on many threads
// at once; the animation is only read, and the caches are those of the
// render context the caller hands down (renderer_core/render_context.hpp).
// Each job holds a lease on the process's pixmap budget (frame_budget.hpp) from before its pixmap exists
// until the pixmap is encoded, so that huge frames go fewer at a time,
// whichever of the callers started them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "engine/animdef.hpp"
#include "renderer_core/render_context_fwd.hpp"
#include "server/render/render_options.hpp"

namespace server {

// How a frame is drawn.
struct FrameDrawing {
  // Frame numbers count within this scene (the last one for an index past
  // the end) when set, else across the whole animation.
  std::optional<std::size_t> scene_index = std::nullopt;
  // Letterboxed into this size when set, else drawn at `scale` (1 is the
  // scene's own size; NaN fails as a size that cannot be made).
  std::optional<TargetResolution> fit = std::nullopt;
  float scale = 1.0f;
  // A frame rendered on its own, not as part of a run: it is a job of its
  // own (renderer_core::RenderJob, from before it is evaluated until it is
  // drawn or has failed). A run opens its job once, around all its frames.
  // Either way the frame's evaluation and drawing are one frame
  // (renderer_core::RenderFrame).
  bool alone = false;
};

// Frame `frame` as a PNG file's bytes. Fails with the evaluation's message,
// the renderer's ("invalid scene dimensions", "invalid target resolution"),
// the encoder's, or that of a module the frame needs and cannot have: the
// first one its evaluation or its drawing asks for (RenderContext::svg and
// ::syntax), as `module_missing`. A frame whose pixmap cannot be made fails
// as `cannot_draw`. Both are drawing faults (is_drawing_fault), which the
// previews answer apart from a frame that fails to evaluate or to encode.
common::Result<std::vector<std::uint8_t>> render_frame_png_bytes(renderer_core::RenderContext& render,
                                                                 const engine::Animation& animation,
                                                                 std::uint32_t frame,
                                                                 const FrameDrawing& drawing);

// Whether a frame's failure of `kind` is its drawing's fault (its pixmap
// cannot be made, or a module it needs cannot be had), not its own.
inline bool is_drawing_fault(common::ErrorKind kind) {
  return kind == common::ErrorKind::cannot_draw || kind == common::ErrorKind::module_missing;
}

// Where `write_frame_png_file` puts a frame.
struct FrameFiles {
  const std::filesystem::path* dir = nullptr;
  // The number in the files' names: the frame number for the batch
  // commands, the position in the run for an encoder that reads frame0.png,
  // frame1.png, … whatever the first frame rendered.
  std::uint64_t number = 0;
  // Also frame{number}.json, the frame's scene tree as write_scene_json
  // writes it.
  bool scene_tree = false;
  // Whether each file written is logged ("wrote …", INFO, with the frame
  // number). The exports report their frames as progress events instead.
  bool log_writes = true;
};

// Frame `frame` rendered as `render_frame_png_bytes` does and written to
// frame{number}.png (and the scene tree beside it), each file under a
// hidden name renamed over its own, never through a link planted under the
// name. Fails as `render_frame_png_bytes`, or with the write's system text
// (which does not name the file).
common::Status write_frame_png_file(renderer_core::RenderContext& render, const engine::Animation& animation,
                                    std::uint32_t frame, const FrameDrawing& drawing,
                                    const FrameFiles& files);

// "frame", n and `extension` (".png", ".json").
std::string frame_file_name(std::uint64_t number, std::string_view extension);

}  // namespace server
