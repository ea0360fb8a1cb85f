#include "player/render_ahead.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>

#include "engine/eval.hpp"
#include "platform/modules.hpp"
#include "platform/thread.hpp"
#include "platform/thread_priority.hpp"
#include "renderer_core/render_context.hpp"
#include "renderer_raster/render.hpp"

namespace player {

FrameWindow frame_window(std::uint32_t pos, std::uint32_t total, std::uint32_t lookahead,
                         std::uint32_t lookback) {
  const std::uint64_t last = std::uint64_t{total} - 1;
  const std::uint64_t ahead = std::uint64_t{pos} + lookahead;  // no wrap-around
  return FrameWindow{lookback > pos ? 0 : pos - lookback, static_cast<std::uint32_t>(std::min(last, ahead))};
}

std::vector<std::uint32_t> work_list(std::uint32_t pos, bool forward, FrameWindow window,
                                     const std::map<std::uint32_t, FrameBuffer>& cached) {
  // 64-bit bounds: pos + 1 and the ends of the window may sit at the edges
  // of the 32-bit range.
  const std::int64_t p = pos, lo = window.lo, hi = window.hi;
  std::vector<std::uint32_t> out;
  auto add = [&](std::int64_t f) {
    if (f == p || f < lo || f > hi) return;
    const auto frame = static_cast<std::uint32_t>(f);
    if (!cached.contains(frame)) out.push_back(frame);
  };
  if (forward) {
    for (std::int64_t f = p + 1; f <= hi; ++f) add(f);
    for (std::int64_t f = lo; f < p && f <= hi; ++f) add(f);
  } else {
    for (std::int64_t f = std::min(p - 1, hi); f >= lo; --f) add(f);
    for (std::int64_t f = hi; f > p; --f) add(f);
  }
  return out;
}

std::vector<RenderedFrame> render_frames_parallel(renderer_core::RenderContext& render,
                                                  const std::vector<std::uint32_t>& work,
                                                  const package::Timeline& timeline,
                                                  const package::AnimationList& animations,
                                                  std::uint32_t width, std::uint32_t height,
                                                  const std::function<bool()>& abandoned) {
  std::vector<std::optional<RenderedFrame>> slots(work.size());
  const std::size_t pixels = std::size_t{width} * height;
  // One frame per task: frames are independent and each is a large piece of
  // work, so the pool balances them best one by one.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, work.size(), 1), [&](const auto& range) {
    // Rendering ahead yields to the event loop, also on the pool's threads.
    platform::lower_thread_priority();
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      if (abandoned && abandoned()) return;
      const std::uint32_t frame = work[i];
      if (frame >= timeline.size()) continue;
      const package::TimelineEntry entry = timeline[frame];
      try {
        // Evaluation and drawing are one frame.
        const renderer_core::RenderFrame frame_open(render);
        auto scene = engine::build_scene(render, *animations[entry.animation], entry.local_frame);
        if (!scene) continue;
        auto buffer = std::make_shared<std::vector<std::uint32_t>>(pixels, 0u);
        if (common::Status drawn =
                renderer_raster::render_scene_to_u32(render, *scene, width, height, *buffer);
            !drawn) {
          // A module the frames need ends the player, as a missing library
          // would have; another failure leaves the frame missing.
          if (drawn.error().kind == common::ErrorKind::module_missing) platform::module_failed(drawn.error());
          continue;
        }
        slots[i] = RenderedFrame{frame, std::move(buffer)};
      } catch (const std::bad_alloc&) {
        // A frame that does not fit in memory stays missing, like one that
        // fails to evaluate; the player goes on.
      }
    }
  });
  std::vector<RenderedFrame> out;
  out.reserve(work.size());
  for (auto& slot : slots) {
    if (slot) out.push_back(std::move(*slot));
  }
  return out;
}

bool run_batch(const RenderRequest& request, SharedFrameCache& shared, std::uint32_t total,
               std::uint32_t lookahead, std::uint32_t lookback, const RenderWork& render) {
  if (request.width == 0 || request.height == 0 || total == 0) return false;
  const std::uint32_t pos = request.frame;
  const FrameWindow window = frame_window(pos, total, lookahead, lookback);
  {
    std::unique_lock write(shared.lock);
    FrameCache& cache = shared.cache;
    if (cache.width != request.width || cache.height != request.height) {
      cache.frames.clear();
      cache.width = request.width;
      cache.height = request.height;
    }
  }
  std::vector<std::uint32_t> work;
  {
    std::shared_lock read(shared.lock);
    work = work_list(pos, request.forward, window, shared.cache.frames);
  }
  if (work.empty()) return false;

  std::vector<RenderedFrame> results = render(work, request.width, request.height);
  // Buffers that drop out are freed after the lock is released, not under it.
  std::vector<FrameBuffer> evicted;
  {
    std::unique_lock write(shared.lock);
    auto& frames = shared.cache.frames;
    for (RenderedFrame& r : results) {
      FrameBuffer& slot = frames[r.frame];
      if (slot) evicted.push_back(std::move(slot));
      slot = std::move(r.pixels);
    }
    for (auto it = frames.begin(); it != frames.end();) {
      if (it->first < window.lo || it->first > window.hi) {
        evicted.push_back(std::move(it->second));
        it = frames.erase(it);
      } else {
        ++it;
      }
    }
  }
  evicted.clear();
  return true;
}

void render_ahead_loop(std::shared_ptr<renderer_core::RenderContext> render, RequestReceiver requests,
                       std::shared_ptr<SharedFrameCache> cache,
                       std::shared_ptr<const package::AnimationList> animations,
                       std::shared_ptr<const package::Timeline> timeline, std::uint32_t lookahead,
                       std::uint32_t lookback) {
  // Once every sender is gone and this thread holds the only share of the
  // cache, nobody can see the rest of a batch: it is skipped, so that the
  // player's end does not wait for frames nobody will show.
  const std::function<bool()> abandoned = [&] { return requests.disconnected() && cache.use_count() == 1; };
  const RenderWork work = [&](const std::vector<std::uint32_t>& frames, std::uint32_t width,
                              std::uint32_t height) {
    // A batch is a job; a package's pictures never change, so the cache keeps them.
    const renderer_core::RenderJob batch(*render, renderer_core::RenderJob::Images::as_cached);
    return render_frames_parallel(*render, frames, *timeline, *animations, width, height, abandoned);
  };
  while (std::optional<RenderRequest> request = next_request(requests)) {
    (void)run_batch(*request, *cache, timeline->size(), lookahead, lookback, work);
  }
}

std::optional<RenderRequest> next_request(RequestReceiver& requests) {
  std::optional<RenderRequest> request = requests.recv();
  if (!request) return std::nullopt;
  while (std::optional<RenderRequest> newer = requests.try_recv()) request = newer;
  return request;
}

RenderAheadThread& RenderAheadThread::operator=(RenderAheadThread&& other) noexcept {
  if (this != &other) {
    wait();
    thread_ = std::move(other.thread_);
  }
  return *this;
}

common::Result<RenderAheadThread> RenderAheadThread::start(
    std::shared_ptr<renderer_core::RenderContext> render, RequestReceiver requests,
    std::shared_ptr<SharedFrameCache> cache, std::shared_ptr<const package::AnimationList> animations,
    std::shared_ptr<const package::Timeline> timeline, std::uint32_t lookahead, std::uint32_t lookback) {
  RenderAheadThread started;
  // It evaluates and draws frames: the evaluation stack.
  auto thread = platform::start_thread(
      "render-ahead", {.stack_size = platform::kEvalStackSize, .frame_heap = true},
      [](std::shared_ptr<renderer_core::RenderContext> r, RequestReceiver rx,
         std::shared_ptr<SharedFrameCache> c, std::shared_ptr<const package::AnimationList> a,
         std::shared_ptr<const package::Timeline> t, std::uint32_t ahead, std::uint32_t back) {
        render_ahead_loop(std::move(r), std::move(rx), std::move(c), std::move(a), std::move(t), ahead, back);
      },
      std::move(render), std::move(requests), std::move(cache), std::move(animations), std::move(timeline),
      lookahead, lookback);
  if (!thread) return thread.error().prefixed("failed to start the render-ahead thread: ");
  started.thread_ = std::move(thread).value();
  return started;
}

void RenderAheadThread::wait() {
  thread_.join();
}

}  // namespace player
