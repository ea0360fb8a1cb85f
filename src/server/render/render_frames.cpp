#include "server/render/render_frames.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "common/log.hpp"
#include "engine/animation_file.hpp"
#include "platform/file_io.hpp"
#include "platform/interrupt.hpp"
#include "platform/parallel_pool.hpp"
#include "renderer_core/render_context.hpp"
#include "server/render/frame_drawers.hpp"
#include "server/render/frame_job.hpp"
#include "server/render/frame_processes.hpp"
#include "server/render/frame_runner.hpp"
#include "server/render/render_resources.hpp"
#include "server/runtime/blocking.hpp"
#include "server/runtime/job_failure.hpp"
#include "server/runtime/runtime.hpp"

namespace server {

namespace {

constexpr const char* kTarget = "server::render";

// What every frame job of one run shares.
struct BatchRun {
  std::shared_ptr<renderer_core::RenderContext> render;
  std::shared_ptr<const engine::Animation> animation;
  FrameList frames;
  std::filesystem::path output_dir;
  FrameDrawing drawing;
  bool scene_trees = false;
  std::optional<std::uint64_t> threads;
};

// The blocking body: begins the job and runs the frame jobs, on threads of
// their own or, for a run that gains by them (frame_drawers.hpp), in as
// many worker processes forked once the warm-up is done (frame_processes.cpp
// says why); a worker draws with the render context it was forked with.
// Forking is safe here, as the workers need: the warm-up threads have been
// joined and no frame of the run has been drawn; the other threads are the
// runtime's (waiting for tasks the batch command does not post: its main task
// waits for this job), the interrupt watcher (blocked reading its pipe), idle
// blocking threads and the process room's services, none of which touches
// the renderer or the frame byte budget.
common::Status render_frames_blocking(const BatchRun& run) {
  const renderer_core::RenderJob render_job(*run.render);
  std::optional<RenderWarmup> warmup;
  if (run.frames.size() > 0) warmup.emplace(*run.render, *run.animation, run.frames[0]);
  const std::size_t threads =
      render_pool_size(run.threads, std::getenv(platform::kParallelPoolSizeVar), available_parallelism());
  auto job = [&run](std::uint64_t i) -> common::Status {
    if (platform::interrupt_requested()) return common::Error("interrupted", common::ErrorKind::interrupted);
    const std::uint32_t frame = run.frames[i];
    return write_frame_png_file(*run.render, *run.animation, frame, run.drawing,
                                {.dir = &run.output_dir, .number = frame, .scene_tree = run.scene_trees});
  };
  const FrameRunShape shape{.drawers = threads,
                            .processors = available_parallelism(),
                            .frames = run.frames.size(),
                            .drawn = frames_drawn(*run.animation, run.frames)};
  const FrameDrawers drawers = choose_frame_drawers(shape, std::getenv(kRenderProcessesVar));
  QM_TRACE(
      kTarget,
      drawers == FrameDrawers::processes ? "frames drawn in worker processes" : "frames drawn on threads",
      common::log::field("drawers", threads), common::log::field("drawn_per_frame", shape.drawn.per_frame),
      common::log::field("text_or_pictures", shape.drawn.text_or_pictures));
  if (drawers == FrameDrawers::threads) {
    QM_TRY_VOID(run_frame_jobs(run.frames.size(), job, {.own_threads = threads}));
    return {};
  }
  // The workers start warm: fonts, highlighting and pictures prepared once.
  warmup.reset();
  // But with no pixel buffer kept here for reuse: in every worker its pages
  // would be copied one by one at the first write, dearer than fresh ones.
  renderer_core::RenderContext::idle();
  QM_TRY_VOID(run_frame_jobs_in_processes(run.frames.size(), job,
                                          {.workers = threads, .replacements_dir = run.output_dir}));
  return {};
}

}  // namespace

std::size_t render_pool_size(std::optional<std::uint64_t> threads, const char* env_value,
                             std::size_t processors) {
  if (threads && *threads != 0)
    return static_cast<std::size_t>(std::min<std::uint64_t>(*threads, platform::kMaxParallelPoolThreads));
  if (std::optional<std::size_t> from_env = platform::parallel_pool_size_from(env_value)) return *from_env;
  return std::clamp<std::size_t>(processors, 1, platform::kMaxParallelPoolThreads);
}

boost::asio::awaitable<common::Result<std::shared_ptr<const engine::Animation>>> load_animation_file(
    std::filesystem::path path) {
  auto job = [path] { return engine::read_animation_file(path, engine::AnimationSource::AnyFile); };
  common::Result<engine::AnimationFile> read = co_await spawn_blocking(std::move(job));
  if (read) co_return std::move(read->animation);
  const common::Error& error = read.error();
  if (error.kind == common::ErrorKind::invalid_input)
    co_return error.prefixed("failed to parse animation JSON: ");
  co_return job_error(error, kQuietJob).prefixed("failed to read " + path.native() + ": ");
}

boost::asio::awaitable<common::Result<std::uint64_t>> render_frames(
    std::shared_ptr<renderer_core::RenderContext> render, std::shared_ptr<const engine::Animation> animation,
    std::filesystem::path output_dir, std::optional<std::vector<std::uint32_t>> frames,
    std::optional<std::uint64_t> threads, std::optional<TargetResolution> target_resolution,
    bool write_scene_tree) {
  const std::string shown_dir = output_dir.native();
  if (auto made = platform::create_dir_all(output_dir); !made)
    co_return made.error().prefixed("failed to create output directory " + shown_dir + ": ");

  const std::uint32_t total = animation->frame_count();
  auto run = std::make_shared<const BatchRun>(BatchRun{
      .render = render,
      .animation = std::move(animation),
      .frames = FrameList(std::move(frames), total),
      .output_dir = std::move(output_dir),
      .drawing = {.scene_index = std::nullopt, .fit = target_resolution},
      .scene_trees = write_scene_tree,
      .threads = threads,
  });
  const std::uint64_t count = run->frames.size();
  QM_INFO(kTarget, "rendering frames", common::log::field("count", count));

  auto job = [run] { return render_frames_blocking(*run); };
  common::Status outcome = co_await spawn_blocking(std::move(job));

  if (!outcome) co_return job_error(outcome.error(), kRenderPngJob);
  co_return count;
}

std::string frames_rendered_line(std::uint64_t count, const std::filesystem::path& dir) {
  return "rendered " + std::to_string(count) + " frame(s) to " + dir.native() + "\n";
}

}  // namespace server
