#pragma once
// The batch commands' shared pieces: reading the animation file, and
// rendering a list of frames in parallel into frame{n}.png (and, with the
// tree flag, frame{n}.json) files of a directory.
//
// Every step returns its failure as an error value; the batch commands turn
// it into "error: …" and status 1, the project server into a status or a
// progress event.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "engine/animdef.hpp"
#include "server/cli/cli.hpp"

namespace server {

inline constexpr const char* kRenderThreadsVar = "QUILLMOTE_RENDER_THREADS";
inline constexpr std::size_t kMaxRenderThreads = 65535;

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

// Who watches a run from outside: `on_frame` is called (from the pool's
// threads, possibly at once) after each frame's files are written, with the
// frame number; a `cancel` flag that reads true stops the run before its
// next frame, which then fails with "cancelled".
struct RenderWatch {
  std::function<void(std::uint32_t frame)> on_frame;
  const std::atomic<bool>* cancel = nullptr;
};

// What every frame job of one run shares.
struct RenderRun {
  std::shared_ptr<const engine::Animation> animation;
  std::shared_ptr<const std::filesystem::path> output_dir;
  std::optional<TargetResolution> target_resolution;
  bool write_tree = false;
  RenderWatch watch;
  // Frame numbers count within this scene (the last one for an index past
  // the end) when set, else across the whole animation.
  std::optional<std::size_t> scene_index;
  // Whether each written file is logged ("wrote …"). The exports report
  // their frames as progress events instead.
  bool log_writes = true;
};

// Reads and parses the animation file (the read runs on a blocking thread).
// Fails with "failed to read …" or "failed to parse animation JSON: …".
boost::asio::awaitable<common::Result<std::shared_ptr<const engine::Animation>>> load_animation_file(
    std::filesystem::path path);

// Creates the output directory and renders every frame of the list (every
// frame of the animation without one) on a pool of its own. Returns the
// number of frames rendered; on failure the files already written stay.
boost::asio::awaitable<common::Result<std::uint64_t>> render_frames(
    std::shared_ptr<const engine::Animation> animation, std::filesystem::path output_dir,
    std::optional<std::vector<std::uint32_t>> frames, std::optional<std::uint64_t> threads,
    std::optional<TargetResolution> target_resolution, bool write_tree, RenderWatch watch = {});

// "rendered N frame(s) to DIR" and a newline.
std::string frames_rendered_line(std::uint64_t count, const std::filesystem::path& dir);

// The body that runs on a blocking thread: clears the image cache, builds a
// pool of `render_pool_size(threads)` threads and runs the frame jobs on it,
// stopping at the first failure. The error is the failing job's message
// (the earliest one in the list when several failed) or the pool's.
common::Status render_frames_blocking(const FrameList& frames, const RenderRun& run,
                                      std::optional<std::uint64_t> threads);

// One frame job: evaluates frame `frame`, draws it (letterboxed into the
// target resolution when there is one), writes frame{n}.png and, with the
// tree flag, frame{n}.json, n being the frame number.
common::Status render_frame_to_png(std::uint32_t frame, const RenderRun& run);
// The same with the files numbered `file_number`, for runs whose files are
// numbered apart from their frames (an encoder reads frame0.png, frame1.png,
// … whatever the first frame rendered).
common::Status render_frame_to_png(std::uint32_t frame, std::uint64_t file_number, const RenderRun& run);

// The pool size: `threads` when given and not 0; else QUILLMOTE_RENDER_THREADS
// when it reads as a decimal number above 0; else the processor count.
// At most 65535.
std::size_t render_pool_size(std::optional<std::uint64_t> threads);
// The same rule with the variable's value (none when unset) and the
// processor count given.
std::size_t render_pool_size(std::optional<std::uint64_t> threads, const char* env_value,
                             std::size_t processors);

// "frame", n and `extension` (".png", ".json").
std::string frame_file_name(std::uint64_t number, std::string_view extension);

}  // namespace server
