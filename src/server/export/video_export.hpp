#pragma once
// The two video exports, POST /export-video (the server's current animation)
// and POST /export-seq-video (a sequence of scene scripts). Each answers at
// once with a stream of progress events (export_event.hpp) and does its
// work in a task of its own, which runs to its end even when the client has
// gone: the frames are rendered, the video is encoded into "exports" and the
// working directory is removed.
//
// The video is delivered as `render-video` delivers it (deliver_video): encoded
// under a hidden name beside its target and renamed over it only once it is
// a whole video, so a failed export leaves a previous video of that name as
// it was. A link under "exports" is replaced, never written through.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "engine/animation_fwd.hpp"
#include "server/export/export_event.hpp"
#include "server/export/export_request.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/project_server/app_state.hpp"
#include "server/render/render_options.hpp"

namespace server::exports {

inline constexpr std::string_view kNoAnimation = "No animation loaded";
inline constexpr std::string_view kNoFfmpeg =
    "ffmpeg is not installed or not in PATH. Please install ffmpeg to use video export.";

boost::asio::awaitable<http::Response> export_video_handler(AppState state, http::Request& req);
boost::asio::awaitable<http::Response> export_seq_video_handler(AppState state, http::Request& req);

// The frames of an export of the current animation: `first` and the count,
// or the error text of a range that is empty after clamping.
struct FrameRange {
  std::uint32_t first = 0;
  std::uint64_t count = 0;
};
common::Result<FrameRange> export_frame_range(const engine::Animation& animation, const ExportParams& params);

// The letterbox size when both sides are given, else none (own size).
std::optional<TargetResolution> export_fit(std::uint32_t width, std::uint32_t height);

}  // namespace server::exports
