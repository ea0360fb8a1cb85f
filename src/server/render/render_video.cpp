// `render-video`: every frame of an animation file rendered into a private
// temporary directory with `render_frames`, delivered by ffmpeg with
// `deliver_video` into a hidden file beside the output that replaces it
// once the video is whole, and the directory removed again. Interrupted, the
// command removes the directory and the hidden file and kills ffmpeg; a
// render worker that died takes the directory with it before the command
// ends as the worker did.

#include <string>

#include "platform/console.hpp"
#include "platform/file_io.hpp"
#include "platform/interrupt.hpp"
#include "platform/temp_dir.hpp"
#include "renderer_core/render_context.hpp"
#include "server/render/batch.hpp"
#include "server/render/encode_video.hpp"
#include "server/render/render_frames.hpp"
#include "server/render/render_resources.hpp"
#include "server/runtime/blocking.hpp"

namespace server {

namespace {

constexpr std::string_view kFrameDirPrefix = "quillmote-video-";

// Made here, exclusively and private to us, rather than by the frame
// renderer, which would accept a directory someone else put there.
boost::asio::awaitable<common::Result<std::filesystem::path>> make_frame_dir() {
  const std::filesystem::path wanted = platform::temp_dir_path(kFrameDirPrefix);
  auto make = [wanted] { return platform::create_private_dir(wanted); };
  common::Result<std::filesystem::path> made = co_await spawn_blocking(std::move(make));
  if (!made) co_return made.error().prefixed("failed to create output directory " + wanted.native() + ": ");
  co_return std::move(made).value();
}

// Encodes the frames into the output file.
boost::asio::awaitable<common::Status> encode_frames(const std::filesystem::path& frame_dir,
                                                     const RenderVideoOptions& options) {
  const std::filesystem::path parent = options.output_file.parent_path();
  if (!parent.empty()) {
    auto job = [parent] { return platform::create_dir_all(parent); };
    common::Status made = co_await spawn_blocking(std::move(job));
    if (!made) co_return made.error().prefixed("failed to create output directory: ");
  }
  // A failed or interrupted encode leaves a previous video as it was.
  VideoTarget target{.file = options.output_file};
  VideoEncoding encoding{.codec = options.codec, .fps = options.fps, .crf = options.crf};
  co_return co_await deliver_video(frame_dir, std::move(target), std::move(encoding));
}

}  // namespace

boost::asio::awaitable<common::Status> render_video_command(RenderVideoOptions options) {
  (void)platform::install_interrupt_cleanup();
  QM_CO_TRY(auto animation, co_await load_animation_file(options.json_path));
  auto render = std::make_shared<renderer_core::RenderContext>();
  load_command_fonts(*render, options.font_dirs, options.font_aliases);

  if (!co_await ffmpeg_present()) co_return common::Error("ffmpeg is not installed or not in PATH");

  QM_CO_TRY(const std::filesystem::path frame_dir, co_await make_frame_dir());
  // Removed with its frames when the command is interrupted; otherwise below.
  const platform::InterruptCleanup frames_on_interrupt = platform::InterruptCleanup::remove_path(frame_dir);
  auto remove = [dir = frame_dir] { (void)platform::remove_dir_all(dir); };
  common::Result<std::uint64_t> rendered =
      co_await render_frames(std::move(render), std::move(animation), frame_dir, std::nullopt,
                             options.threads, options.target_resolution, false);
  if (!rendered) {
    // A frame that fails leaves the frames written so far in place; a
    // worker that died leaves nothing, as the command ends by its signal.
    if (rendered.error().kind == common::ErrorKind::worker_ended) (void)co_await spawn_blocking(remove);
    co_return std::move(rendered).error();
  }
  platform::print_out(frames_rendered_line(*rendered, frame_dir));
  common::Status encoded = co_await encode_frames(frame_dir, options);
  // The frame directory goes whatever the encoding's outcome.
  (void)co_await spawn_blocking(std::move(remove));
  co_return encoded;
}

}  // namespace server
