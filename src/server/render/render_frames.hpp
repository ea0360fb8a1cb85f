#pragma once
// The batch commands' shared pieces: reading the animation file, and
// rendering a list of frames in parallel into frame{n}.png (and, with the
// scene-tree flag, frame{n}.json) files of a directory.
//
// Every step returns its failure as an error value; the batch commands turn
// it into "error: …" and status 1.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "engine/animdef.hpp"
#include "renderer_core/render_context_fwd.hpp"
#include "server/render/render_options.hpp"

namespace server {

// The frames of a run: a list as given (order and repetitions kept), or
// every frame 0 … total − 1 without a list, which is never spelled out.
class FrameList {
 public:
  FrameList(std::optional<std::vector<std::uint32_t>> listed, std::uint32_t total)
      : listed_(std::move(listed)), total_(total) {}

  [[nodiscard]] std::uint64_t size() const { return listed_ ? listed_->size() : total_; }
  [[nodiscard]] std::uint32_t operator[](std::uint64_t i) const {
    return listed_ ? (*listed_)[i] : static_cast<std::uint32_t>(i);
  }

 private:
  std::optional<std::vector<std::uint32_t>> listed_;
  std::uint32_t total_ = 0;
};

// Reads and parses the animation file (the read runs on a blocking thread).
// Fails with "failed to read …" or "failed to parse animation JSON: …".
boost::asio::awaitable<common::Result<std::shared_ptr<const engine::Animation>>> load_animation_file(
    std::filesystem::path path);

// Creates the output directory and renders every frame of the list (every
// frame of the animation without one) with `render`, as one job, on a pool
// of its own of `render_pool_size` threads, stopping at the first failure,
// whose message is the error (the earliest one in the list when several
// failed). Returns the number of frames rendered; on failure the files
// already written stay. A worker process that ended without its frames
// fails the run with kind `worker_ended` (frame_processes.hpp): the command
// cleans up and then ends as the worker did.
boost::asio::awaitable<common::Result<std::uint64_t>> render_frames(
    std::shared_ptr<renderer_core::RenderContext> render, std::shared_ptr<const engine::Animation> animation,
    std::filesystem::path output_dir, std::optional<std::vector<std::uint32_t>> frames,
    std::optional<std::uint64_t> threads, std::optional<TargetResolution> target_resolution,
    bool write_scene_tree);

// "rendered N frame(s) to DIR" and a newline.
std::string frames_rendered_line(std::uint64_t count, const std::filesystem::path& dir);

// The pool size: `threads` when given and not 0; else the pool's size
// setting (`env_value`, QUILLMOTE_RENDER_THREADS when it is used: a decimal
// number above 0); else `processors`. At least 1, at most 65535.
std::size_t render_pool_size(std::optional<std::uint64_t> threads, const char* env_value,
                             std::size_t processors);

}  // namespace server
