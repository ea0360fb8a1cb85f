#include "server/render/render_frames.hpp"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "common/log.hpp"
#include "engine/animation_file.hpp"
#include "engine/eval.hpp"
#include "platform/file_io.hpp"
#include "platform/interrupt.hpp"
#include "renderer_core/scene/scene_json.hpp"
#include "renderer_raster/png_encode.hpp"
#include "renderer_raster/render.hpp"
#include "server/cli/cli_definition.hpp"
#include "server/render/frame_budget.hpp"
#include "server/render/frame_pool.hpp"
#include "server/render/render_resources.hpp"
#include "server/runtime/blocking.hpp"
#include "server/runtime/runtime.hpp"

namespace server {

namespace {

constexpr const char* kTarget = "server::render";

}  // namespace

std::string frame_file_name(std::uint64_t number, std::string_view extension) {
  std::string name = "frame";
  name += std::to_string(number);
  name.append(extension);
  return name;
}

std::size_t render_pool_size(std::optional<std::uint64_t> threads, const char* env_value,
                             std::size_t processors) {
  std::uint64_t size = 0;
  if (threads && *threads != 0) {
    size = *threads;
  } else if (auto from_env = cli::parse_unsigned(env_value ? env_value : "", UINT64_MAX);
             from_env && *from_env != 0) {
    size = *from_env;
  } else {
    size = processors;
  }
  if (size == 0) size = 1;
  return static_cast<std::size_t>(std::min<std::uint64_t>(size, kMaxRenderThreads));
}

std::size_t render_pool_size(std::optional<std::uint64_t> threads) {
  return render_pool_size(threads, std::getenv(kRenderThreadsVar), available_parallelism());
}

namespace {

// Each file of a frame goes to a hidden name in the output directory and is
// renamed over its own: a reader never sees it half-written, and a link
// planted under the name is replaced, never written through. Frames are
// made again as easily as they were made, so nothing waits for the disk.
constexpr platform::ReplaceOptions kFrameFileWrite{.follow_links = false, .sync = false, .temp_suffix = {}};

// The pixmap and, at worst as large, its PNG.
std::uint64_t frame_bytes(const renderer_core::RenderScene& scene, const RenderRun& run) {
  const std::uint64_t pixmaps = run.target_resolution
                                    ? renderer_raster::fit_pixmap_bytes(scene, run.target_resolution->width,
                                                                        run.target_resolution->height)
                                    : renderer_raster::scene_pixmap_bytes(scene, 1.0f);
  return 2 * pixmaps;
}

common::Result<std::vector<std::uint8_t>> draw_and_encode(const renderer_core::RenderScene& scene,
                                                          const RenderRun& run) {
  // Held from before the pixmap exists until it is freed again.
  ByteBudget::Lease lease = frame_byte_budget().acquire(frame_bytes(scene, run));
  common::Result<renderer_raster::Pixmap> drawn =
      run.target_resolution ? renderer_raster::render_scene_fit(scene, run.target_resolution->width,
                                                                run.target_resolution->height)
                            : renderer_raster::render_scene(scene, 1.0f);
  if (!drawn) return std::move(drawn).error();
  return renderer_raster::encode_png(*drawn);
}

}  // namespace

common::Status render_frame_to_png(std::uint32_t frame, const RenderRun& run) {
  return render_frame_to_png(frame, frame, run);
}

common::Status render_frame_to_png(std::uint32_t frame, std::uint64_t file_number, const RenderRun& run) {
  if (run.watch.cancel && run.watch.cancel->load(std::memory_order_relaxed))
    return common::Error("cancelled");
  if (platform::interrupt_requested()) return common::Error("interrupted");
  QM_TRY(renderer_core::RenderScene scene, engine::build_scene(*run.animation, frame, run.scene_index));
  QM_TRY(std::vector<std::uint8_t> png, draw_and_encode(scene, run));

  const std::filesystem::path png_path = *run.output_dir / frame_file_name(file_number, ".png");
  QM_TRY_VOID(platform::replace_file(
      png_path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()), kFrameFileWrite));
  if (run.log_writes) QM_INFO(kTarget, "wrote " + png_path.native(), common::log::field("frame", frame));
  if (run.write_tree) {
    std::string json;
    json.reserve(128);
    renderer_core::write_scene_json(scene, json);
    const std::filesystem::path json_path = *run.output_dir / frame_file_name(file_number, ".json");
    QM_TRY_VOID(platform::replace_file(json_path, json, kFrameFileWrite));
    if (run.log_writes) QM_INFO(kTarget, "wrote " + json_path.native(), common::log::field("frame", frame));
  }
  if (run.watch.on_frame) run.watch.on_frame(frame);
  return {};
}

common::Status render_frames_blocking(const FrameList& frames, const RenderRun& run,
                                      std::optional<std::uint64_t> threads) {
  clear_render_image_cache();
  std::optional<RenderWarmup> warmup;
  if (frames.size() > 0) warmup.emplace(*run.animation, frames[0]);
  QM_TRY(std::unique_ptr<FramePool> pool, FramePool::create(render_pool_size(threads)));
  return pool->for_each_until_failure(frames.size(),
                                      [&](std::uint64_t i) { return render_frame_to_png(frames[i], run); });
}

boost::asio::awaitable<common::Result<std::shared_ptr<const engine::Animation>>> load_animation_file(
    std::filesystem::path path) {
  auto job = [path] { return engine::read_animation_file(path, engine::AnimationSource::AnyFile); };
  common::Result<engine::AnimationFile> read = co_await spawn_blocking(std::move(job));
  const std::string shown = path.native();
  if (!read) co_return common::Error("failed to read " + shown + ": background task failed");
  engine::AnimationFile& file = read.value();
  switch (file.outcome) {
    case engine::AnimationFile::Outcome::ReadFailed:
      co_return file.error.prefixed("failed to read " + shown + ": ");
    case engine::AnimationFile::Outcome::ParseFailed:
      co_return file.error.prefixed("failed to parse animation JSON: ");
    case engine::AnimationFile::Outcome::Parsed:
      break;
  }
  co_return std::move(file.animation);
}

boost::asio::awaitable<common::Result<std::uint64_t>> render_frames(
    std::shared_ptr<const engine::Animation> animation, std::filesystem::path output_dir,
    std::optional<std::vector<std::uint32_t>> frames, std::optional<std::uint64_t> threads,
    std::optional<TargetResolution> target_resolution, bool write_tree, RenderWatch watch) {
  const std::string shown_dir = output_dir.native();
  if (auto made = platform::create_dir_all(output_dir); !made)
    co_return made.error().prefixed("failed to create output directory " + shown_dir + ": ");

  const std::uint32_t total = animation->frame_count();
  auto list = std::make_shared<const FrameList>(std::move(frames), total);
  const std::uint64_t count = list->size();
  QM_INFO(kTarget, "rendering frames", common::log::field("count", count));

  auto run = std::make_shared<const RenderRun>(RenderRun{
      .animation = std::move(animation),
      .output_dir = std::make_shared<const std::filesystem::path>(std::move(output_dir)),
      .target_resolution = target_resolution,
      .write_tree = write_tree,
      .watch = std::move(watch),
      .scene_index = std::nullopt,
      .log_writes = true,
  });
  auto job = [list, run, threads] { return render_frames_blocking(*list, *run, threads); };
  common::Result<common::Status> outcome = co_await spawn_blocking(std::move(job));
  prune_render_layout_cache();

  if (!outcome) co_return outcome.error().prefixed("render task panicked: ");
  if (!outcome.value()) co_return std::move(outcome).value().error();
  co_return count;
}

std::string frames_rendered_line(std::uint64_t count, const std::filesystem::path& dir) {
  return "rendered " + std::to_string(count) + " frame(s) to " + dir.native() + "\n";
}

}  // namespace server
