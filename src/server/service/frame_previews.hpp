#pragma once
// GET /frame/{n} and GET /frames: frames of the cached animation as PNG
// images, one at a time or a range rendered in parallel on the process-wide
// data-parallel pool (oneTBB's default arena), each frame Base64-encoded
// inside a JSON array. POST /cancel-frames (cancel_frames.hpp) stops the
// ranges in progress; the flag is read once per frame, before the frame's
// evaluation starts.
//
// Frames are addressed over the whole animation, or within the scene of the
// `scene` index (the last scene for an index past the end). Rendering runs
// on the blocking pool and the data-parallel pool, never on an I/O thread.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "common/result.hpp"
#include "engine/animdef.hpp"
#include "server/service/app_state.hpp"
#include "server/service/extract.hpp"
#include "server/service/request.hpp"
#include "server/service/response.hpp"

namespace server {

struct FrameQuery {
  std::optional<float> scale;
  std::optional<std::uint32_t> scene;
  static constexpr auto query_fields() {
    return std::tuple{http::field("scale", &FrameQuery::scale), http::field("scene", &FrameQuery::scene)};
  }
};

struct FramesQuery {
  std::uint32_t from = 0;
  std::uint32_t to = 0;  // inclusive
  std::optional<float> scale;
  std::optional<std::uint32_t> scene;
  static constexpr auto query_fields() {
    using Q = FramesQuery;
    return std::tuple{http::field("from", &Q::from), http::field("to", &Q::to),
                      http::field("scale", &Q::scale), http::field("scene", &Q::scene)};
  }
};

// The `scene` index of a preview request as the evaluator takes it.
inline std::optional<std::size_t> preview_scene_index(std::optional<std::uint32_t> scene) {
  if (!scene) return std::nullopt;
  return std::size_t{*scene};
}

// Prunes the layout cache when the scope ends, however it ends: the
// preview jobs prune after their work whatever its outcome.
struct PruneLayoutCacheAtExit {
  PruneLayoutCacheAtExit() = default;
  PruneLayoutCacheAtExit(const PruneLayoutCacheAtExit&) = delete;
  PruneLayoutCacheAtExit& operator=(const PruneLayoutCacheAtExit&) = delete;
  ~PruneLayoutCacheAtExit();
};

// The scale of a preview: 1 when none is given, else clamped to 0.01 … 256
// (infinity becomes 256). NaN passes unchanged; drawing refuses it.
float preview_scale(std::optional<float> scale);

// A frame job's outcome: the outer error is the job's abnormal end (a frame
// whose pixmap cannot be made, at a scale over the pixmap budget or a NaN
// scale), the inner one the frame's own failure (evaluation or encoding).
using FrameOutcome = common::Result<common::Result<std::string>>;

// One frame as a PNG file: clears the image cache, evaluates, draws at
// `scale`, prunes the layout cache (once the evaluation succeeded) and
// encodes.
FrameOutcome render_frame_png(const engine::Animation& animation, std::uint32_t n,
                              std::optional<std::uint32_t> scene, float scale);

// The frames `from` … `to` as the compact JSON array [{"n":…,"png":"…"},…],
// in ascending frame order, rendered one task per frame on the
// data-parallel pool. A frame that fails to evaluate or encode, or that had
// not started when `cancel` was seen set, is left out. The error is the
// abnormal end of a frame's job, which fails the whole range. The image
// cache is cleared once before the range and the layout cache pruned once
// after it, whatever the outcome.
common::Result<std::string> render_frames_base64(const engine::Animation& animation, std::uint32_t from,
                                                 std::uint32_t to, std::optional<std::uint32_t> scene,
                                                 float scale, const std::atomic<bool>& cancel);

// 200 "image/png"; 404 "no animation"; 500 "render failed".
boost::asio::awaitable<http::Response> frame_handler(AppState state, http::Request& req);
// 200 JSON; 404 "no animation" (before the range test); 400 "invalid range";
// 500 "render failed". Clears the cancel flag once the request is accepted.
boost::asio::awaitable<http::Response> frames_handler(AppState state, http::Request& req);

}  // namespace server
