// `render-video`: every frame of an animation file rendered into a private
// temporary directory with `render_frames`, encoded by ffmpeg with
// `encode_video` into a hidden file beside the output that replaces it once
// the video is whole, and the directory removed again. Interrupted, the
// command removes the directory and the hidden file and kills ffmpeg.

#include <string>

#include "platform/console.hpp"
#include "platform/file_io.hpp"
#include "platform/interrupt.hpp"
#include "platform/temp_dir.hpp"
#include "server/render/batch.hpp"
#include "server/render/encode_video.hpp"
#include "server/render/render_frames.hpp"
#include "server/render/render_resources.hpp"
#include "server/runtime/blocking.hpp"

namespace server {

namespace {

constexpr std::string_view kFrameDirPrefix = "quillmote-video-";

// A directory left behind is not worth failing for.
void remove_frame_dir(const std::filesystem::path& dir) {
  (void)platform::remove_dir_all(dir);
}

// Made here, exclusively and private to us, rather than by the frame
// renderer, which would accept a directory someone else put there. Missing
// parents of the temporary directory are made first, as for any output
// directory.
boost::asio::awaitable<common::Result<std::filesystem::path>> make_frame_dir() {
  const std::filesystem::path parent = platform::system_temp_dir();
  const std::string name = std::string(kFrameDirPrefix) + std::to_string(platform::unix_millis_now());
  auto make = [parent, name]() -> common::Result<std::filesystem::path> {
    QM_TRY_VOID(platform::create_dir_all(parent));
    return platform::create_unique_dir(parent, name);
  };
  common::Result<std::filesystem::path> made = co_await spawn_blocking_flat(std::move(make));
  if (!made)
    co_return made.error().prefixed("failed to create output directory " + (parent / name).native() + ": ");
  co_return std::move(made).value();
}

// Encodes the frames into the output file.
boost::asio::awaitable<common::Status> encode_frames(const std::filesystem::path& frame_dir,
                                                     const cli::RenderVideo& command) {
  common::Status encoded;
  const std::filesystem::path parent = command.output_file.parent_path();
  if (!parent.empty()) {
    auto job = [parent] { return platform::create_dir_all(parent); };
    encoded = co_await spawn_blocking_flat(std::move(job));
    if (!encoded) encoded = encoded.error().prefixed("failed to create output directory: ");
  }
  if (encoded) {
    // A failed or interrupted encode leaves a previous video as it was.
    encoded = co_await encode_video_replacing(frame_dir, command.output_file, command.codec, command.fps,
                                              command.crf);
  }
  co_return encoded;
}

}  // namespace

boost::asio::awaitable<common::Status> render_video_command(cli::RenderVideo command) {
  (void)platform::install_interrupt_cleanup();
  QM_CO_TRY(auto animation, co_await load_animation_file(command.json_path));
  load_command_fonts(command.font_dirs, command.font_aliases);

  if (!co_await ffmpeg_present()) co_return common::Error("ffmpeg is not installed or not in PATH");

  QM_CO_TRY(const std::filesystem::path frame_dir, co_await make_frame_dir());
  // Removed with its frames when the command is interrupted; otherwise below.
  const platform::InterruptCleanup frames_on_interrupt = platform::InterruptCleanup::remove_path(frame_dir);
  // A frame that fails leaves the frames written so far in place.
  QM_CO_TRY(const std::uint64_t rendered,
            co_await render_frames(std::move(animation), frame_dir, std::nullopt, command.threads,
                                   command.target_resolution, false));
  platform::print_out(frames_rendered_line(rendered, frame_dir));
  common::Status encoded = co_await encode_frames(frame_dir, command);
  // The frame directory goes whatever the encoding's outcome.
  auto remove = [dir = frame_dir] { remove_frame_dir(dir); };
  (void)co_await spawn_blocking(std::move(remove));
  co_return encoded;
}

}  // namespace server
