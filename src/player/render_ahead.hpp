#pragma once
// The render-ahead thread: it keeps the frames around the playback position
// rendered in the shared frame cache, so that redraws during playback copy
// a finished frame instead of rendering on the event loop. It acts on the
// newest request only, renders the frames of the window around it that are
// missing (in parallel on the process-wide data-parallel pool) and drops
// the frames that have left the window.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "package/timeline.hpp"
#include "platform/thread.hpp"
#include "player/frame_cache.hpp"
#include "renderer_core/render_context_fwd.hpp"

namespace player {

// The frames kept around a position, both ends included.
struct FrameWindow {
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;

  friend bool operator==(const FrameWindow&, const FrameWindow&) = default;
};

// `lookahead` frames after `pos` (not past the last of `total` frames, which
// must be at least 1) and `lookback` before it (not below 0).
FrameWindow frame_window(std::uint32_t pos, std::uint32_t total, std::uint32_t lookahead,
                         std::uint32_t lookback);

// The frames of `window` to render for a request at `pos`, in rendering
// order, leaving out those in `cached` and `pos` itself. Forward: the frames
// ahead from the nearest, then those behind from the farthest. Backward: the
// frames behind from the nearest, then those ahead from the farthest.
std::vector<std::uint32_t> work_list(std::uint32_t pos, bool forward, FrameWindow window,
                                     const std::map<std::uint32_t, FrameBuffer>& cached);

struct RenderedFrame {
  std::uint32_t frame = 0;
  FrameBuffer pixels;
};

// Evaluates and renders every frame of `work` at width × height with
// `render` on the process-wide data-parallel pool and returns those that
// could be rendered, in `work`'s order (a frame whose evaluation fails is
// left out). Frames not yet started when `abandoned` answers true are
// skipped.
std::vector<RenderedFrame> render_frames_parallel(renderer_core::RenderContext& render,
                                                  const std::vector<std::uint32_t>& work,
                                                  const package::Timeline& timeline,
                                                  const package::AnimationList& animations,
                                                  std::uint32_t width, std::uint32_t height,
                                                  const std::function<bool()>& abandoned = {});

// How a batch renders its work list (render_frames_parallel in the player;
// tests count what is asked for).
using RenderWork = std::function<std::vector<RenderedFrame>(const std::vector<std::uint32_t>& work,
                                                            std::uint32_t width, std::uint32_t height)>;

// One batch for `request` over a timeline of `total` frames: a size change
// empties the cache, the missing frames of the window are rendered with no
// lock held, then published together and the frames outside the window
// dropped. Requests with a zero size, or for an empty timeline, change
// nothing. Returns whether anything was rendered (a job of the render
// context, which the caller then ends).
bool run_batch(const RenderRequest& request, SharedFrameCache& cache, std::uint32_t total,
               std::uint32_t lookahead, std::uint32_t lookback, const RenderWork& render);

// Waits for a request, then takes every further one already queued; the
// newest wins, the others are dropped unseen. None once every sender has
// gone and nothing is queued.
std::optional<RenderRequest> next_request(RequestReceiver& requests);

// The thread's body: waits for requests, takes the newest of those queued
// and runs its batch with `render`, ending each batch that rendered as a job
// of it, until every sender is gone.
void render_ahead_loop(std::shared_ptr<renderer_core::RenderContext> render, RequestReceiver requests,
                       std::shared_ptr<SharedFrameCache> cache,
                       std::shared_ptr<const package::AnimationList> animations,
                       std::shared_ptr<const package::Timeline> timeline, std::uint32_t lookahead,
                       std::uint32_t lookback);

// The running thread. Releasing it waits for the thread to end, so every
// sender of its channel must be gone first (the thread ends once it sees
// the channel disconnected); a batch still running when nobody else holds
// the cache any more skips its remaining frames. The player releases it
// before it removes the extraction directory, so no render can still be
// reading pictures from there.
class RenderAheadThread {
 public:
  RenderAheadThread() = default;
  RenderAheadThread(RenderAheadThread&&) noexcept = default;
  RenderAheadThread& operator=(RenderAheadThread&& other) noexcept;
  RenderAheadThread(const RenderAheadThread&) = delete;
  RenderAheadThread& operator=(const RenderAheadThread&) = delete;
  ~RenderAheadThread() { wait(); }

  // Fails with "failed to start the render-ahead thread: " and the system's
  // text.
  static common::Result<RenderAheadThread> start(std::shared_ptr<renderer_core::RenderContext> render,
                                                 RequestReceiver requests,
                                                 std::shared_ptr<SharedFrameCache> cache,
                                                 std::shared_ptr<const package::AnimationList> animations,
                                                 std::shared_ptr<const package::Timeline> timeline,
                                                 std::uint32_t lookahead, std::uint32_t lookback);

  // Waits for the thread's end (nothing when none runs).
  void wait();

 private:
  platform::Thread thread_;
};

}  // namespace player
