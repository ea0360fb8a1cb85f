/*
 * Renders preview frames of the cached animation off the I/O threads. Each handler copies the
 * animation's counted reference, clamps the scale and hands a job to spawn_blocking. A single
 * frame is evaluated, drawn and encoded in turn. A range runs one oneTBB task per frame, and the
 * tasks share a RangeResults. It collects the Base64 frames and the first fatal failure, then
 * becomes one sorted JSON array once every task has returned.
 */
#include "server/service/frame_previews.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "common/base64.hpp"
#include "common/log.hpp"
#include "engine/eval.hpp"
#include "renderer_raster/png_encode.hpp"
#include "renderer_raster/render.hpp"
#include "server/render/render_resources.hpp"
#include "server/runtime/blocking.hpp"
#include "server/service/allocator.hpp"

namespace server {

namespace {

constexpr const char* kTarget = "server::service";

// render_scene with a NaN scale refused before any size is worked out from
// it: a NaN has no pixmap size, so it fails as a size that cannot be made.
common::Result<renderer_raster::Pixmap> draw_preview(const renderer_core::RenderScene& scene, float scale) {
  if (std::isnan(scale)) return common::Error("invalid scene dimensions");
  return renderer_raster::render_scene(scene, scale);
}

// What the frame tasks of one range share.
class RangeResults {
 public:
  // Tasks finish in any order, so frames arrive unsorted and are sorted in take_json.
  void add(std::uint32_t n, std::string png_base64) {
    std::lock_guard lock(mutex_);
    frames_.emplace_back(n, std::move(png_base64));
  }
  // Keeps the first failure only.
  void fail(std::string description) {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::move(description);
  }
  // Read without the lock; the range reads it only after parallel_for has returned.
  [[nodiscard]] const std::optional<std::string>& failure() const { return failure_; }

  // The compact JSON array of the frames in ascending order; each frame's
  // text is released as soon as it has been copied.
  std::string take_json() {
    std::sort(frames_.begin(), frames_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t size = 2;
    // Reserves 2 for the brackets, plus each frame's text and 32 for its keys, quotes, comma and
    // up to 10 digits (26 at most). Three frames of 1000 Base64 bytes reserve 2 + 3 × 1032 = 3098.
    for (const auto& [n, png] : frames_) size += png.size() + 32;
    std::string out;
    out.reserve(size);
    out.push_back('[');
    for (auto& [n, png] : frames_) {
      // Only '[' precedes the first element, so every later element gets a leading comma.
      if (out.size() > 1) out.push_back(',');
      out.append("{\"n\":");
      out.append(std::to_string(n));
      out.append(",\"png\":\"");
      out.append(png);
      out.append("\"}");
      // Frees each frame's text once it is copied, so the answer and all the frames are not held
      // at full size together.
      std::string().swap(png);
    }
    out.push_back(']');
    frames_.clear();
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::uint32_t, std::string>> frames_;
  std::optional<std::string> failure_;
};

}  // namespace

PruneLayoutCacheAtExit::~PruneLayoutCacheAtExit() {
  prune_render_layout_cache();
}

float preview_scale(std::optional<float> scale) {
  const float s = scale.value_or(1.0f);
  // For example, no scale gives 1, 0.001 gives 0.01 and 1000 gives 256.
  if (s < 0.01f) return 0.01f;
  if (s > 256.0f) return 256.0f;
  return s;  // NaN compares false both ways and stays as it is
}

FrameOutcome render_frame_png(const engine::Animation& animation, std::uint32_t n,
                              std::optional<std::uint32_t> scene, float scale) {
  using Inner = common::Result<std::string>;
  FrameMemoryUse memory;
  clear_render_image_cache();
  common::Result<renderer_core::RenderScene> built =
      engine::build_scene(animation, n, preview_scene_index(scene));
  // An evaluation failure is the inner error, wrapped in a successful outer result.
  if (!built) return Inner(std::move(built).error());
  common::Result<renderer_raster::Pixmap> pixmap = draw_preview(*built, scale);
  // Pruned whether drawing succeeded or not, but skipped when evaluation failed above.
  prune_render_layout_cache();
  // A drawing failure becomes the outer error, the job's abnormal end.
  if (!pixmap) return std::move(pixmap).error();
  common::Result<std::vector<std::uint8_t>> png = renderer_raster::encode_png(*pixmap);
  if (!png) return Inner(std::move(png).error());
  return Inner(std::string(png->begin(), png->end()));
}

common::Result<std::string> render_frames_base64(const engine::Animation& animation, std::uint32_t from,
                                                 std::uint32_t to, std::optional<std::uint32_t> scene,
                                                 float scale, const std::atomic<bool>& cancel) {
  FrameMemoryUse memory;
  PruneLayoutCacheAtExit prune;
  clear_render_image_cache();

  RangeResults results;
  // Cancelling this context stops the range's tasks that have not yet started.
  tbb::task_group_context group;
  // One task per frame: the frame's evaluation, drawing, PNG and Base64.
  auto render_frame_base64 = [&](std::uint32_t n) {
    // The load is relaxed, and a frame that is already past this check runs to its end.
    if (cancel.load(std::memory_order_relaxed)) return;
    try {
      common::Result<renderer_core::RenderScene> built =
          engine::build_scene(animation, n, preview_scene_index(scene));
      // Evaluation and encoding failures only drop this frame; the range goes on.
      if (!built) return;
      common::Result<renderer_raster::Pixmap> pixmap = draw_preview(*built, scale);
      // A pixmap that cannot be made fails the whole range and cancels the tasks that remain.
      if (!pixmap) {
        results.fail(std::move(pixmap).error().message);
        group.cancel_group_execution();
        return;
      }
      common::Result<std::vector<std::uint8_t>> png = renderer_raster::encode_png(*pixmap);
      if (!png) return;
      results.add(n, common::base64(*png));
    } catch (...) {
      results.fail(detail::describe_failure(std::current_exception()));
      group.cancel_group_execution();
    }
  };
  // Computed in 64 bits, so that `to` = 4294967295 gives an end of 4294967296 instead of wrapping
  // to 0.
  const std::uint64_t end = std::uint64_t{to} + 1;
  // Grain 1 with the simple partitioner splits the range down to one frame per chunk, so each
  // frame is its own task.
  tbb::parallel_for(
      tbb::blocked_range<std::uint64_t>(from, end, 1),
      [&](const tbb::blocked_range<std::uint64_t>& frames) {
        for (std::uint64_t n = frames.begin(); n != frames.end(); ++n) {
          render_frame_base64(static_cast<std::uint32_t>(n));
        }
      },
      tbb::simple_partitioner(), group);

  // A failure discards the frames already rendered.
  if (results.failure()) return common::Error(*results.failure());
  return results.take_json();
}

boost::asio::awaitable<http::Response> frame_handler(AppState state, http::Request& req) {
  QM_EXTRACT(std::uint32_t n, http::path_param<std::uint32_t>(req, "n"));
  QM_EXTRACT(FrameQuery query, http::query<FrameQuery>(req));
  // The job holds this reference, so replacing the cached animation during a render leaves this
  // one alive.
  std::shared_ptr<const engine::Animation> animation = cached_animation(state);
  if (!animation) co_return http::Response::text(404, "no animation");
  const float scale = preview_scale(query.scale);

  auto job = [animation = std::move(animation), n, scene = query.scene, scale] {
    return render_frame_png(*animation, n, scene, scale);
  };
  FrameOutcome outcome = flatten(co_await spawn_blocking(std::move(job)));
  // The outer error is the job's abnormal end, such as a drawing failure; the inner one, checked
  // next, is the frame's own failure.
  if (!outcome) {
    QM_WARN(kTarget, "internal error: " + outcome.error().message);
    co_return http::Response::text(500, "render failed");
  }
  if (!*outcome) {
    QM_WARN(kTarget, "rending failed: " + outcome->error().message);
    co_return http::Response::text(500, "render failed");
  }
  co_return http::Response::bytes(200, "image/png", std::move(*outcome).value());
}

boost::asio::awaitable<http::Response> frames_handler(AppState state, http::Request& req) {
  QM_EXTRACT(FramesQuery query, http::query<FramesQuery>(req));
  std::shared_ptr<const engine::Animation> animation = cached_animation(state);
  if (!animation) co_return http::Response::text(404, "no animation");
  // Checked after the animation, so a reversed range without an animation gets 404.
  if (query.to < query.from) co_return http::Response::text(400, "invalid range");
  // Cleared here, so a cancel sent before this request does not stop it.
  state.cancel_flag->store(false, std::memory_order_relaxed);
  const float scale = preview_scale(query.scale);

  // The job holds its own reference to the flag, so cancel requests reach it while it runs on the
  // pool.
  auto job = [animation = std::move(animation), query, scale, cancel = state.cancel_flag] {
    return render_frames_base64(*animation, query.from, query.to, query.scene, scale, *cancel);
  };
  common::Result<std::string> frames = flatten(co_await spawn_blocking(std::move(job)));
  if (!frames) {
    QM_WARN(kTarget, "parallel frame render failed: " + frames.error().message);
    co_return http::Response::text(500, "render failed");
  }
  co_return http::Response::json(200, std::move(frames).value());
}

}  // namespace server
