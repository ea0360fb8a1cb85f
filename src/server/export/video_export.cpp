#include "server/export/video_export.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "engine/animation_file.hpp"
#include "engine/animdef.hpp"
#include "platform/allocator.hpp"
#include "platform/file_io.hpp"
#include "renderer_core/render_context.hpp"
#include "server/export/filename_rule.hpp"
#include "server/export/sequence_steps.hpp"
#include "server/export/work_dir.hpp"
#include "server/http/extract.hpp"
#include "server/render/encode_video.hpp"
#include "server/render/frame_job.hpp"
#include "server/render/frame_runner.hpp"
#include "server/runtime/blocking.hpp"
#include "server/runtime/job_failure.hpp"
#include "server/runtime/runtime.hpp"

namespace server::exports {

namespace {

constexpr std::string_view kVideoPrefix = "quillmote-export-";
constexpr std::string_view kSeqVideoPrefix = "quillmote-seqvideo-";

// Where the frames of an export's render job go and who hears of them:
// frame0.png, frame1.png, … in `dir`, letterboxed to `fit` when set, one
// progress event per written file.
struct ExportFrames {
  std::filesystem::path dir;
  std::optional<TargetResolution> fit;
  ProgressSender progress;
};

// Writes the frames of one export as one run of files numbered from 0, and
// reports each written file with the count so far. The count and the send
// are two steps, so two events may reach the stream out of order.
class ExportFrameWriter {
 public:
  ExportFrameWriter(renderer_core::RenderContext& render, ExportFrames& out,
                    std::optional<std::size_t> scene_index, std::uint64_t total)
      : render_(render), out_(out), drawing_{.scene_index = scene_index, .fit = out.fit}, total_(total) {}

  // Frames `first` … `first + count - 1` of `animation` as the next `count`
  // files.
  common::Status write(const engine::Animation& animation, std::uint32_t first, std::uint64_t count) {
    // The frames' buffers go back to the system once the server is idle,
    // as after a burst of previews.
    platform::FrameMemoryUse memory;
    const std::uint64_t number = next_number_;
    auto job = [&](std::uint64_t i) {
      return write_frame_png_file(render_, animation, static_cast<std::uint32_t>(first + i), drawing_,
                                  {.dir = &out_.dir, .number = number + i, .log_writes = false});
    };
    QM_TRY_VOID(run_frame_jobs(count, job, {.on_done = [this](std::uint64_t) { frame_written(); }}));
    next_number_ += count;
    return {};
  }

 private:
  void frame_written() {
    const std::uint64_t d = done_.fetch_add(1, std::memory_order_relaxed) + 1;
    out_.progress.send_event(ExportEvent::progress(d, total_));
  }

  renderer_core::RenderContext& render_;
  ExportFrames& out_;
  const FrameDrawing drawing_;
  const std::uint64_t total_;
  std::uint64_t next_number_ = 0;
  std::atomic<std::uint64_t> done_{0};
};

// The scene JSON files go to "json", the frames to "frames". (Made outside
// the coroutine: GCC 12 refuses string literals in an aggregate there.)
SequenceLayout seq_video_layout() {
  return SequenceLayout{
      .prefix = std::string(kSeqVideoPrefix), .subdirs = {"json", "frames"}, .json_subdir = "json"};
}

// The export's output name under the filename rule; none once the error
// event has gone out.
std::optional<std::string> export_name(std::string_view filename, ProgressSender& progress) {
  std::optional<std::string> name = apply_filename_rule(filename);
  if (!name) progress.send_event(ExportEvent::error(std::string(kInvalidFilename)));
  return name;
}

// Whether ffmpeg can be run; when it cannot, the error event has gone out.
boost::asio::awaitable<bool> ffmpeg_ready(ProgressSender& progress) {
  const bool present = co_await ffmpeg_present();
  if (!present) progress.send_event(ExportEvent::error(std::string(kNoFfmpeg)));
  co_return present;
}

// From the end of the render job on: its failure as the error event, or the
// ffmpeg event, "exports", the delivery under the output name and the final
// event.
boost::asio::awaitable<void> deliver_export(common::Status rendered, std::filesystem::path frames_dir,
                                            std::string name, VideoEncoding encoding,
                                            ProgressSender& progress) {
  if (!rendered) {
    progress.send_event(ExportEvent::error(job_error(rendered.error(), kVideoExportJob).message));
    co_return;
  }
  progress.send_event(ExportEvent::ffmpeg());
  if (common::Status made = co_await make_exports_dir(); !made) {
    progress.send_event(ExportEvent::error(made.error().prefixed("Failed to create exports dir: ").message));
    co_return;
  }
  const std::filesystem::path output = export_output_path(name);
  VideoTarget target{.file = output,
                     .follow_links = kExportWrite.follow_links,
                     .create_failed = "Failed to write video: ",
                     .commit_failed = "Failed to write video: "};
  common::Status delivered =
      co_await deliver_video(std::move(frames_dir), std::move(target), std::move(encoding));
  if (!delivered) {
    progress.send_event(ExportEvent::error(std::move(delivered).error().message));
    co_return;
  }
  progress.send_event(ExportEvent::finished(path_text(output)));
}

// What the render job of /export-video works on.
struct VideoRenderInput {
  std::shared_ptr<renderer_core::RenderContext> render;
  std::shared_ptr<const engine::Animation> animation;
  std::optional<std::size_t> scene_index;
  FrameRange frames;
  ExportFrames out;
};

// Renders frame `first + i` into frame{i}.png for every i, as one job.
common::Status render_video_export_blocking(VideoRenderInput input) {
  const renderer_core::RenderJob render_job(*input.render);
  ExportFrameWriter writer(*input.render, input.out, input.scene_index, input.frames.count);
  return writer.write(*input.animation, input.frames.first, input.frames.count);
}

// What the render job of /export-seq-video works on.
struct SequenceRenderInput {
  std::shared_ptr<renderer_core::RenderContext> render;
  std::vector<std::filesystem::path> json_files;
  ExportFrames out;
};

// Loads every animation first, then renders them one after another into
// one run of frame files, each animation a job of its own (its frames read
// the image files as they are when it begins).
common::Status render_sequence_export_blocking(SequenceRenderInput input) {
  std::vector<std::shared_ptr<const engine::Animation>> animations;
  std::uint64_t total = 0;
  for (const std::filesystem::path& path : input.json_files) {
    QM_TRY(engine::AnimationFile file,
           engine::read_animation_file(path, engine::AnimationSource::ScriptOutput));
    std::shared_ptr<const engine::Animation> animation = std::move(file.animation);
    total += animation->frame_count();
    animations.push_back(std::move(animation));
  }

  renderer_core::RenderContext& render = *input.render;
  ExportFrameWriter writer(render, input.out, std::nullopt, total);
  for (const std::shared_ptr<const engine::Animation>& animation : animations) {
    const renderer_core::RenderJob render_job(render);
    QM_TRY_VOID(writer.write(*animation, 0, animation->frame_count()));
  }
  return {};
}

}  // namespace

std::optional<TargetResolution> export_fit(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  return TargetResolution{width, height};
}

common::Result<FrameRange> export_frame_range(const engine::Animation& animation,
                                              const ExportParams& params) {
  std::optional<std::size_t> scene;
  if (params.scene_index) scene = *params.scene_index;
  const std::uint32_t n = animation.frame_count(scene);
  const std::uint32_t last = n == 0 ? 0 : n - 1;
  const std::uint32_t from = params.from_frame ? std::min(*params.from_frame, last) : 0;
  const std::uint32_t to = params.to_frame ? std::min(*params.to_frame, last) : last;
  if (to < from)
    return common::Error("Invalid frame range " + std::to_string(from) + "\u2013" + std::to_string(to));
  return FrameRange{from, std::uint64_t{to} - from + 1};
}

namespace {

// The tasks behind the handlers; each reports through `progress` only.
boost::asio::awaitable<void> export_video_task(AppState state, ExportParams params, ProgressSender progress) {
  std::optional<std::string> name = export_name(params.filename, progress);
  if (!name) co_return;
  // This handle is the export's for its whole run: a live run that replaces
  // the server's animation meanwhile does not change what is exported.
  std::shared_ptr<const engine::Animation> animation = state.animation();
  if (!animation) {
    progress.send_event(ExportEvent::error(std::string(kNoAnimation)));
    co_return;
  }
  if (!co_await ffmpeg_ready(progress)) co_return;
  common::Result<FrameRange> frames = export_frame_range(*animation, params);
  if (!frames) {
    progress.send_event(ExportEvent::error(std::move(frames).error().message));
    co_return;
  }
  std::string prefix(kVideoPrefix);
  common::Result<std::filesystem::path> work_dir = co_await make_work_dir(std::move(prefix));
  if (!work_dir) {
    progress.send_event(ExportEvent::error(work_dir.error().prefixed("Failed to create temp dir: ").message));
    co_return;
  }

  std::optional<std::size_t> scene;
  if (params.scene_index) scene = *params.scene_index;
  ExportFrames out{*work_dir, export_fit(params.width, params.height), progress};
  const std::shared_ptr<renderer_core::RenderContext> render = state.render();
  auto job = [input = VideoRenderInput{render, animation, scene, *frames, std::move(out)}]() mutable {
    return render_video_export_blocking(std::move(input));
  };
  common::Status rendered = co_await spawn_blocking(std::move(job));
  VideoEncoding encoding{.codec = std::move(params.codec), .fps = params.fps, .crf = params.crf};
  co_await deliver_export(std::move(rendered), *work_dir, std::move(*name), std::move(encoding), progress);
  // The final event has gone out; the stream ends once the directory is
  // gone and this task releases its sender.
  co_await remove_work_dir(std::move(work_dir).value());
}

boost::asio::awaitable<void> export_seq_video_task(AppState state, ExportSeqVideoParams params,
                                                   ProgressSender progress) {
  std::optional<std::string> name = export_name(params.filename, progress);
  if (!name) co_return;
  if (!co_await ffmpeg_ready(progress)) co_return;
  SequenceLayout layout = seq_video_layout();
  common::Result<SceneJsonFiles> scripts =
      co_await run_sequence_scripts(state, params.seq_path, params.fps, std::move(layout));
  if (!scripts) {
    progress.send_event(ExportEvent::error(std::move(scripts).error().message));
    co_return;
  }
  SceneJsonFiles files = std::move(scripts).value();
  const std::filesystem::path frames_dir = files.work_dir / "frames";

  ExportFrames out{frames_dir, export_fit(params.width, params.height), progress};
  auto job =
      [input = SequenceRenderInput{state.render(), std::move(files.json_files), std::move(out)}]() mutable {
        return render_sequence_export_blocking(std::move(input));
      };
  common::Status rendered = co_await spawn_blocking(std::move(job));
  VideoEncoding encoding{.codec = std::move(params.codec), .fps = files.fps, .crf = params.crf};
  co_await deliver_export(std::move(rendered), frames_dir, std::move(*name), std::move(encoding), progress);
  co_await remove_work_dir(files.work_dir);
}

}  // namespace

boost::asio::awaitable<http::Response> export_video_handler(AppState state, http::Request& req) {
  QM_CO_TRY(std::string json, co_await http::json_body_text(req));
  QM_CO_TRY(ExportParams params, http::json_shape<ExportParams>(json, read_export_params));
  auto [events, response] = http::event_stream();
  server::spawn(export_video_task(std::move(state), std::move(params), ProgressSender(std::move(events))));
  co_return std::move(response);
}

boost::asio::awaitable<http::Response> export_seq_video_handler(AppState state, http::Request& req) {
  QM_CO_TRY(std::string json, co_await http::json_body_text(req));
  QM_CO_TRY(ExportSeqVideoParams params,
            http::json_shape<ExportSeqVideoParams>(json, read_export_seq_video_params));
  auto [events, response] = http::event_stream();
  server::spawn(
      export_seq_video_task(std::move(state), std::move(params), ProgressSender(std::move(events))));
  co_return std::move(response);
}

}  // namespace server::exports
