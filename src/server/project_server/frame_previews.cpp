#include "server/project_server/frame_previews.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "common/base64.hpp"
#include "common/log.hpp"
#include "engine/animdef.hpp"
#include "platform/allocator.hpp"
#include "renderer_core/render_context.hpp"
#include "server/project_server/route_failure.hpp"
#include "server/render/frame_job.hpp"
#include "server/render/frame_runner.hpp"
#include "server/runtime/blocking.hpp"

namespace server {

namespace {

constexpr const char* kTarget = "server::service";

// What one frame adds to a range's answer besides its Base64 text: the
// JSON around it, at most {"n":4294967295,"png":""} and a comma.
constexpr std::uint64_t kItemBytes = 32;

// The frames of one range, kept within the answer's budget.
class RangeResults {
 public:
  explicit RangeResults(std::uint64_t budget) : budget_(budget) {}

  // False, keeping nothing, when the frame would take the answer past its
  // budget.
  bool add(std::uint32_t n, std::string png_base64) {
    const std::uint64_t bytes = png_base64.size() + kItemBytes;
    std::lock_guard lock(mutex_);
    if (bytes > budget_ - std::min(used_, budget_)) return false;
    used_ += bytes;
    frames_.emplace_back(n, std::move(png_base64));
    return true;
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return frames_.size();
  }

  // The compact JSON array of the frames in ascending order; each frame's
  // text is released as soon as it has been copied.
  std::string take_json() {
    std::sort(frames_.begin(), frames_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    out.reserve(used_ + 2);
    out.push_back('[');
    for (auto& [n, png] : frames_) {
      if (out.size() > 1) out.push_back(',');
      out.append("{\"n\":");
      out.append(std::to_string(n));
      out.append(",\"png\":\"");
      out.append(png);
      out.append("\"}");
      std::string().swap(png);
    }
    out.push_back(']');
    frames_.clear();
    return out;
  }

 private:
  const std::uint64_t budget_;
  std::mutex mutex_;
  std::uint64_t used_ = 0;  // under mutex_
  std::vector<std::pair<std::uint32_t, std::string>> frames_;
};

// How a preview draws: at its scale.
FrameDrawing preview_drawing(std::optional<std::uint32_t> scene, float scale, bool alone) {
  return FrameDrawing{
      .scene_index = preview_scene_index(scene), .fit = std::nullopt, .scale = scale, .alone = alone};
}

}  // namespace

std::optional<std::string_view> range_stop_reason(const RangeLimits& limits) {
  if (limits.cancel && limits.cancel->load(std::memory_order_relaxed)) return "cancelled";
  if (limits.client_gone && limits.client_gone->load(std::memory_order_relaxed)) return kClientGone;
  return std::nullopt;
}

std::string answer_budget_error(std::uint64_t budget) {
  constexpr std::uint64_t kMiB = 1 << 20;
  const std::string amount =
      budget % kMiB == 0 ? std::to_string(budget / kMiB) + " MiB" : std::to_string(budget) + " bytes";
  return "the answer would pass its budget of " + amount;
}

namespace {

// The scale of a preview: 1 when none is given, else clamped to 0.01 … 256
// (infinity becomes 256). NaN passes unchanged; drawing refuses it.
float preview_scale(std::optional<float> scale) {
  const float s = scale.value_or(1.0f);
  if (s < 0.01f) return 0.01f;
  if (s > 256.0f) return 256.0f;
  return s;  // NaN compares false both ways and stays as it is
}

}  // namespace

common::Result<std::string> render_frames_base64(renderer_core::RenderContext& render,
                                                 const engine::Animation& animation, std::uint32_t from,
                                                 std::uint32_t to, std::optional<std::uint32_t> scene,
                                                 float scale, const RangeLimits& limits) {
  platform::FrameMemoryUse memory;
  const renderer_core::RenderJob render_job(render);

  RangeResults results(limits.answer_bytes);
  const FrameDrawing drawing = preview_drawing(scene, scale, false);
  // One job per frame: the frame's evaluation, drawing, PNG and Base64.
  auto job = [&](std::uint64_t i) -> common::Status {
    const auto n = static_cast<std::uint32_t>(from + i);
    common::Result<std::vector<std::uint8_t>> png = render_frame_png_bytes(render, animation, n, drawing);
    if (!png) {
      // A frame that cannot be drawn fails the range; one that fails to
      // evaluate or encode is only left out.
      if (is_drawing_fault(png.error().kind)) return std::move(png).error();
      return {};
    }
    if (!results.add(n, common::base64(*png))) return common::Error(answer_budget_error(limits.answer_bytes));
    return {};
  };
  FrameRunOptions options;
  for (const std::atomic<bool>* flag : {limits.cancel, limits.client_gone}) {
    if (flag) options.stop_flags.push_back(flag);
  }
  QM_TRY(const FrameRunEnd end, run_frame_jobs(std::uint64_t{to} - from + 1, job, options));
  if (end == FrameRunEnd::Stopped) {
    QM_DEBUG(kTarget, "frame range stopped", common::log::field("from", from), common::log::field("to", to),
             common::log::field("frames", results.count()),
             common::log::debug_field("reason", range_stop_reason(limits).value_or("")));
    // A range cut short for a client that left is no answer: a 200 would
    // read as a whole render with frames missing.
    if (limits.client_gone && limits.client_gone->load(std::memory_order_relaxed))
      return common::Error(kClientGone);
  }
  return results.take_json();
}

boost::asio::awaitable<http::Response> frame_handler(AppState state, http::Request& req) {
  QM_CO_TRY(std::uint32_t n, http::path_param<std::uint32_t>(req, "n"));
  QM_CO_TRY(FrameQuery query, http::query<FrameQuery>(req));
  std::shared_ptr<const engine::Animation> animation = state.animation();
  if (!animation) co_return http::Response::text(404, "no animation");

  auto job = [render = state.render(), animation = std::move(animation), n,
              drawing = preview_drawing(query.scene, preview_scale(query.scale), true)] {
    platform::FrameMemoryUse memory;
    return render_frame_png_bytes(*render, *animation, n, drawing);
  };
  common::Result<std::vector<std::uint8_t>> png = co_await spawn_blocking(std::move(job));
  if (!png) co_return failure_response(FailingRoute::frame, png.error());
  co_return http::Response::bytes(200, "image/png", std::string(png->begin(), png->end()));
}

boost::asio::awaitable<http::Response> frames_handler(AppState state, http::Request& req) {
  QM_CO_TRY(FramesQuery query, http::query<FramesQuery>(req));
  std::shared_ptr<const engine::Animation> animation = state.animation();
  if (!animation) co_return http::Response::text(404, "no animation");
  if (query.to < query.from) co_return http::Response::text(400, "invalid range");
  state.clear_range_cancel();
  const float scale = preview_scale(query.scale);
  QM_DEBUG(kTarget, "frame range started", common::log::field("from", query.from),
           common::log::field("to", query.to));

  auto job = [render = state.render(), animation = std::move(animation), query, scale,
              cancel = state.range_cancel_flag(), client_gone = req.client_gone,
              budget = state.range_answer_bytes()] {
    return render_frames_base64(
        *render, *animation, query.from, query.to, query.scene, scale,
        {.cancel = cancel.get(), .client_gone = client_gone.get(), .answer_bytes = budget});
  };
  common::Result<std::string> frames = co_await spawn_blocking(std::move(job));
  if (!frames) co_return failure_response(FailingRoute::frames, frames.error());
  co_return http::Response::json(200, std::move(frames).value());
}

}  // namespace server
