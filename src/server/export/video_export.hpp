#pragma once
// The two video exports, POST /export-video (the server's current animation)
// and POST /export-seq-video (a sequence of scene scripts). Each answers at
// once with a stream of progress events (export_event.hpp) and does its
// work in a task of its own, which runs to its end even when the client has
// gone: the frames are rendered, the video is encoded into "exports" and the
// working directory is removed.
//
// The video is encoded under a hidden name beside its target and renamed
// over it only once ffmpeg has succeeded, so a failed export leaves a
// previous video of that name as it was.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "engine/animdef.hpp"
#include "server/cli/cli.hpp"
#include "server/export/export_event.hpp"
#include "server/export/export_request.hpp"
#include "server/service/app_state.hpp"
#include "server/service/request.hpp"
#include "server/service/response.hpp"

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

// The tasks behind the handlers; each reports through `progress` only.
boost::asio::awaitable<void> export_video_task(AppState state, ExportParams params, ProgressSender progress);
boost::asio::awaitable<void> export_seq_video_task(AppState state, ExportSeqVideoParams params,
                                                   ProgressSender progress);

// What the render job of /export-video works on.
struct VideoRenderInput {
  std::shared_ptr<const engine::Animation> animation;
  std::optional<std::size_t> scene_index;
  FrameRange frames;
  std::filesystem::path frames_dir;
  std::optional<TargetResolution> fit;
  ProgressSender progress;
};
// Blocking: renders frame `first + i` into frame{i}.png for every i, with
// one progress event per written file.
common::Status render_video_export_blocking(VideoRenderInput input);

// What the render job of /export-seq-video works on.
struct SequenceRenderInput {
  std::vector<std::filesystem::path> json_files;
  std::filesystem::path frames_dir;
  std::optional<TargetResolution> fit;
  ProgressSender progress;
};
// Blocking: loads every animation first, then renders them one after
// another into one run of frame files numbered from 0.
common::Status render_sequence_export_blocking(SequenceRenderInput input);

}  // namespace server::exports
