#pragma once
// GET /frame/{n} and GET /frames: frames of the cached animation as PNG
// images, one at a time or a range rendered in parallel on the process-wide
// data-parallel pool, each frame Base64-encoded inside a JSON array. Both
// take the one frame job of the render layer (frame_job.hpp); a range runs
// on its one runner (frame_runner.hpp).
//
// A range stops early, keeping the frames already started, when POST
// /cancel-frames (cancel_frames.hpp) sets the cancel flag; when its client
// has gone (reset the connection) it stops and fails with `kClientGone`,
// since its answer would lack frames. Both flags are read before each
// frame's evaluation starts. A range whose answer would grow past its
// budget fails instead of exhausting the server's memory.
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
#include <string_view>
#include <tuple>

#include "common/result.hpp"
#include "engine/animation_fwd.hpp"
#include "server/http/extract.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/project_server/app_state.hpp"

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

// What ends a range early, and how large its answer may grow.
struct RangeLimits {
  // POST /cancel-frames.
  const std::atomic<bool>* cancel = nullptr;
  // The request's client has gone: nobody reads the answer.
  const std::atomic<bool>* client_gone = nullptr;
  std::uint64_t answer_bytes = kRangeAnswerBudget;
};

// The error of a range stopped because its client has gone.
inline constexpr const char* kClientGone = "the client has gone";
// Why a range stops before its next frame: "cancelled" once the cancel flag
// is set, else "the client has gone" once its client has; none while both
// flags are clear.
std::optional<std::string_view> range_stop_reason(const RangeLimits& limits);

// "the answer would pass its budget of 256 MiB" (the budget in MiB when it
// is a whole number of them, else in bytes).
std::string answer_budget_error(std::uint64_t budget);

// The frames `from` … `to` as the compact JSON array [{"n":…,"png":"…"},…],
// in ascending frame order, rendered one job per frame on the data-parallel
// pool. A frame that fails to evaluate or encode, or that had not started
// when the cancel flag was seen set, is left out. The error is a frame
// whose pixmap cannot be made (a scale over the pixmap limit, NaN), which
// fails the whole range, `answer_budget_error` when the answer would pass
// `limits.answer_bytes`, or `kClientGone` when the client's going stopped
// the range. The range is one job of `render`: begun once before the range
// and ended once after it, whatever the outcome.
// A range that a flag stopped says so at debug level ("frame range
// stopped", with the reason and the frames kept).
common::Result<std::string> render_frames_base64(renderer_core::RenderContext& render,
                                                 const engine::Animation& animation, std::uint32_t from,
                                                 std::uint32_t to, std::optional<std::uint32_t> scene,
                                                 float scale, const RangeLimits& limits);

// 200 "image/png"; 404 "no animation"; 500 "render failed".
boost::asio::awaitable<http::Response> frame_handler(AppState state, http::Request& req);
// 200 JSON; 404 "no animation" (before the range test); 400 "invalid range";
// 500 "render failed". Clears the cancel flag once the request is accepted
// and logs the range at debug level ("frame range started").
boost::asio::awaitable<http::Response> frames_handler(AppState state, http::Request& req);

}  // namespace server
