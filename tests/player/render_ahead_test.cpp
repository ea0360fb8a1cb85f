// The render-ahead thread: the window of frames, the order of the work list,
// one batch against the shared cache (with a renderer that records what it
// is asked for), real frames rendered on the pool, and the loop that acts
// on the newest request only and ends when its channel is disconnected.

#include "player/render_ahead.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <shared_mutex>
#include <thread>

#include "player/request_channel.hpp"
#include "player_fixtures.hpp"
#include "support/render_context.hpp"

namespace {

using player::FrameBuffer;
using player::FrameWindow;
using player::RenderedFrame;
using player::RenderRequest;
using player::SharedFrameCache;
using Frames = std::vector<std::uint32_t>;

// The window is the inclusive range pos minus lookback to pos plus lookahead, clamped to frame 0
// and frame total minus 1, with no wrap on overflow. For example 100 with 3 ahead and 2 behind
// gives 98..103. In the last row the last frame is 4294967294, and the huge lookback clamps to 0.
TEST(FrameWindow, AroundThePosition) {
  struct Case {
    std::uint32_t pos, total, lookahead, lookback;
    FrameWindow expected;
  } cases[] = {
      {100, 1000, 3, 2, {98, 103}},
      {0, 1000, 30, 30, {0, 30}},         // nothing behind frame 0
      {999, 1000, 30, 30, {969, 999}},    // nothing past the last frame
      {5, 1000, 0, 0, {5, 5}},            // the requested frame alone
      {10, 20, 4294967295u, 3, {7, 19}},  // pos + lookahead would wrap
      {4294967294u, 4294967295u, 4294967295u, 4294967295u, {0, 4294967294u}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(player::frame_window(c.pos, c.total, c.lookahead, c.lookback), c.expected)
        << "pos " << c.pos << " total " << c.total;
  }
}

// Builds a cache whose buffers are empty; work_list reads only which frame numbers are present.
std::map<std::uint32_t, FrameBuffer> cached(std::initializer_list<std::uint32_t> frames) {
  std::map<std::uint32_t, FrameBuffer> out;
  for (std::uint32_t f : frames) out[f] = std::make_shared<const std::vector<std::uint32_t>>();
  return out;
}

// Going forward the list runs ahead from the nearest frame, then behind from the farthest; going
// backward it mirrors this. The requested frame and frames already cached never appear.
TEST(WorkList, OrderByDirection) {
  struct Case {
    const char* what;
    std::uint32_t pos;
    bool forward;
    FrameWindow window;
    std::map<std::uint32_t, FrameBuffer> cache;
    Frames expected;
  };
  const Case cases[] = {
      {"forward: ahead from the nearest, then behind from the farthest",
       100,
       true,
       {98, 103},
       {},
       {101, 102, 103, 98, 99}},
      {"backward: behind from the nearest, then ahead from the farthest",
       100,
       false,
       {98, 103},
       {},
       {99, 98, 103, 102, 101}},
      {"cached frames are left out", 100, true, {98, 103}, cached({102}), {101, 103, 98, 99}},
      {"the requested frame is never listed, cached or not",
       100,
       true,
       {98, 103},
       cached({100}),
       {101, 102, 103, 98, 99}},
      {"all cached", 100, false, {98, 103}, cached({98, 99, 101, 102, 103}), {}},
      {"the window alone", 5, true, {5, 5}, {}, {}},
      {"at frame 0 nothing behind", 0, true, {0, 3}, {}, {1, 2, 3}},
      {"at the last frame backward", 9, false, {6, 9}, {}, {8, 7, 6}},
      {"at the top of the range",
       4294967295u,
       true,
       {4294967293u, 4294967295u},
       {},
       {4294967293u, 4294967294u}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(player::work_list(c.pos, c.forward, c.window, c.cache), c.expected) << c.what;
  }
}

// A renderer that records the work lists it is given and renders every
// frame as a buffer filled with its frame number, except the frames listed
// as failing.
struct FakeRender {
  // The work list of every render call, in order, for checking what each batch asked for.
  std::vector<Frames> calls;
  // Frames the fake leaves out of its result, as if rendering them had failed.
  std::set<std::uint32_t> failing;

  // The closure captures this, so the FakeRender must outlive any call of the returned function.
  // Each buffer holds w times h words, all equal to the frame number, and w is widened to size_t
  // before multiplying.
  player::RenderWork fn() {
    return [this](const Frames& work, std::uint32_t w, std::uint32_t h) {
      calls.push_back(work);
      std::vector<RenderedFrame> out;
      for (std::uint32_t f : work) {
        // A failing frame is simply absent from the result, so it never reaches the cache.
        if (failing.contains(f)) continue;
        out.push_back({f, std::make_shared<const std::vector<std::uint32_t>>(std::size_t{w} * h, f)});
      }
      return out;
    };
  }
};

// Frame numbers in the cache in ascending order, since the map is ordered. It is read without the
// lock, which these batch tests can do because no other thread runs.
Frames cached_frames(const SharedFrameCache& shared) {
  Frames out;
  for (const auto& [f, buffer] : shared.cache.frames) out.push_back(f);
  return out;
}

// Builds a request for frame, width, height and direction; forward unless told otherwise.
RenderRequest request(std::uint32_t frame, std::uint32_t w, std::uint32_t h, bool forward = true) {
  return RenderRequest{frame, w, h, forward};
}

TEST(RenderBatch, RendersTheMissingFramesAndEvictsTheRest) {
  SharedFrameCache shared;
  FakeRender render;
  // run_batch takes a request, the cache, the timeline length, then lookahead and lookback, and
  // returns true here after rendering. Its window is 98..103 around 100.
  EXPECT_TRUE(player::run_batch(request(100, 4, 2), shared, 1000, 3, 2, render.fn()));
  ASSERT_EQ(render.calls.size(), 1u);
  EXPECT_EQ(render.calls[0], (Frames{101, 102, 103, 98, 99}));
  EXPECT_EQ(cached_frames(shared), (Frames{98, 99, 101, 102, 103}));
  EXPECT_EQ(shared.cache.width, 4u);
  EXPECT_EQ(shared.cache.height, 2u);
  EXPECT_EQ(*shared.lookup(101, 4, 2), std::vector<std::uint32_t>(8, 101));
  // The cache is keyed by size as well, so a 2 × 4 lookup of a frame rendered at 4 × 2 finds
  // nothing.
  EXPECT_EQ(shared.lookup(101, 2, 4), nullptr) << "a lookup at another size misses";

  // One frame on: only the new frame ahead is rendered; 98 leaves the window.
  EXPECT_TRUE(player::run_batch(request(101, 4, 2), shared, 1000, 3, 2, render.fn()));
  EXPECT_EQ(render.calls.back(), (Frames{104, 100}));
  EXPECT_EQ(cached_frames(shared), (Frames{99, 100, 101, 102, 103, 104}));
}

TEST(RenderBatch, AFullWindowRendersNothingAndKeepsOldFrames) {
  SharedFrameCache shared;
  FakeRender render;
  player::run_batch(request(100, 4, 2), shared, 1000, 3, 2, render.fn());
  // The window 99..102 around 100 (lookahead 2, lookback 1) is all there
  // but 100 itself, which is never listed: nothing to do, and the frames
  // outside it stay until a batch renders something.
  EXPECT_FALSE(player::run_batch(request(100, 4, 2, false), shared, 1000, 2, 1, render.fn()));
  EXPECT_EQ(render.calls.size(), 1u);
  EXPECT_EQ(cached_frames(shared), (Frames{98, 99, 101, 102, 103}));
}

TEST(RenderBatch, SizeChangeEmptiesTheCacheEvenWithNothingToRender) {
  SharedFrameCache shared;
  FakeRender render;
  player::run_batch(request(100, 4, 2), shared, 1000, 3, 2, render.fn());
  // A new size clears every frame and records 8 × 8 even though a window with no lookaround has no
  // work to do.
  EXPECT_FALSE(player::run_batch(request(100, 8, 8), shared, 1000, 0, 0, render.fn()));
  EXPECT_TRUE(shared.cache.frames.empty());
  EXPECT_EQ(shared.cache.width, 8u);
  EXPECT_EQ(shared.cache.height, 8u);
}

TEST(RenderBatch, ZeroSizeOrEmptyTimelineChangesNothing) {
  SharedFrameCache shared;
  FakeRender render;
  player::run_batch(request(100, 4, 2), shared, 1000, 3, 2, render.fn());
  // A zero width, a zero height or an empty timeline returns false before anything is touched: no
  // render call, no size change, no eviction.
  EXPECT_FALSE(player::run_batch(request(100, 0, 9), shared, 1000, 3, 2, render.fn()));
  EXPECT_FALSE(player::run_batch(request(100, 9, 0), shared, 1000, 3, 2, render.fn()));
  EXPECT_FALSE(player::run_batch(request(100, 9, 9), shared, 0, 3, 2, render.fn()));
  EXPECT_EQ(render.calls.size(), 1u);
  EXPECT_EQ(shared.cache.width, 4u) << "not even the size changes";
  EXPECT_EQ(cached_frames(shared).size(), 5u);
}

TEST(RenderBatch, NoLookaroundRendersNothing) {
  SharedFrameCache shared;
  FakeRender render;
  // With no lookahead or lookback the window is frame 7 alone, which is never listed, so the
  // renderer is not even called.
  EXPECT_FALSE(player::run_batch(request(7, 4, 2), shared, 1000, 0, 0, render.fn()));
  EXPECT_TRUE(render.calls.empty());
}

TEST(RenderBatch, AFailedFrameIsTriedAgainByTheNextBatch) {
  SharedFrameCache shared;
  FakeRender render;
  render.failing = {102};
  player::run_batch(request(100, 4, 2), shared, 1000, 3, 2, render.fn());
  EXPECT_EQ(cached_frames(shared), (Frames{98, 99, 101, 103}));
  render.failing.clear();
  player::run_batch(request(100, 4, 2), shared, 1000, 3, 2, render.fn());
  // Frame 102 was absent from the cache, so the same window lists it again and it alone is
  // rendered.
  EXPECT_EQ(render.calls.back(), (Frames{102}));
  EXPECT_EQ(cached_frames(shared), (Frames{98, 99, 101, 102, 103}));
}

TEST(RenderFramesParallel, RendersEachFrameInWorkListOrder) {
  const auto animations = player_test::animations_of(package_test::scene_json(10, {}));
  const auto timeline = player_test::timeline_of(*animations);
  // The timeline has frames 0 to 9; frame 11 yields no entry, so six requested frames give five
  // results.
  const Frames work{7, 2, 9, 0, 5, 11};  // 11 is past the timeline's end
  const auto out =
      player::render_frames_parallel(qm_test::render_context(), work, *timeline, *animations, 3, 2);
  // Results stay in work-list order despite parallel rendering, and each 3 × 2 frame has 6 pixels.
  ASSERT_EQ(out.size(), 5u);
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].frame, work[i]);
    ASSERT_EQ(out[i].pixels->size(), 6u);
    // The black scene, scaled to fit 3 × 2 on black: every word 0.
    EXPECT_EQ(*std::max_element(out[i].pixels->begin(), out[i].pixels->end()), 0u);
  }
}

TEST(RenderFramesParallel, PixelsAre0RGBOfTheFrame) {
  auto text = std::string(R"({"scene":{"frames":2,"fill_color":"#102030","width":4,"height":4,)"
                          R"("children":[],"cues":[]},"nodes":[]})");
  const auto animations = player_test::animations_of(text);
  const auto timeline = player_test::timeline_of(*animations);
  const auto out =
      player::render_frames_parallel(qm_test::render_context(), {1}, *timeline, *animations, 4, 4);
  ASSERT_EQ(out.size(), 1u);
  // Each pixel is one word with the red, green and blue bytes in the low 24 bits, so #102030 reads
  // as 0x102030.
  EXPECT_EQ(out[0].pixels->front(), 0x102030u);
  EXPECT_EQ(out[0].pixels->back(), 0x102030u);
}

TEST(RenderFramesParallel, AbandonedWorkIsSkipped) {
  const auto animations = player_test::animations_of(package_test::scene_json(10, {}));
  const auto timeline = player_test::timeline_of(*animations);
  // The last argument is asked whether the work is abandoned; answering true every time leaves
  // every frame unrendered.
  const auto out = player::render_frames_parallel(qm_test::render_context(), {1, 2, 3}, *timeline,
                                                  *animations, 3, 2, [] { return true; });
  EXPECT_TRUE(out.empty());
}

// A render-ahead loop on a thread of its own over a 1000-frame timeline of
// 2 × 2 frames, with the cache shared with the test.
class RenderAheadLoop : public ::testing::Test {
 protected:
  // The receiver goes to the thread while the sender stays in the fixture. The ASSERT returns from
  // start only, so the test continues with a thread that never started.
  void start(std::uint32_t lookahead, std::uint32_t lookback) {
    auto [tx, rx] = player::make_channel<RenderRequest>();
    sender.emplace(std::move(tx));
    auto started =
        player::RenderAheadThread::start(std::make_shared<renderer_core::RenderContext>(), std::move(rx),
                                         cache, animations, timeline, lookahead, lookback);
    ASSERT_TRUE(started.ok());
    thread = std::move(*started);
  }

  // Waits until `done` holds for the cache, or fails after 20 s.
  template <class Pred>
  bool wait_for(Pred done) {
    // Polls under a deadline, so that a thread that never fills the cache fails the test instead
    // of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        // A shared lock, since the render-ahead thread writes the cache under the same lock; it is
        // dropped before sleeping so the thread can write.
        std::shared_lock read(cache->lock);
        if (done(cache->cache)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  std::shared_ptr<const package::AnimationList> animations =
      player_test::animations_of(package_test::scene_json(1000, {}));
  std::shared_ptr<const package::Timeline> timeline = player_test::timeline_of(*animations);
  std::shared_ptr<SharedFrameCache> cache = std::make_shared<SharedFrameCache>();
  // Optional so that reset() destroys the only sender, which disconnects the channel and ends the
  // loop.
  std::optional<player::RequestSender> sender;
  player::RenderAheadThread thread;
};

TEST(NextRequest, TheNewestQueuedRequestWins) {
  auto [tx, rx] = player::make_channel<RenderRequest>();
  for (std::uint32_t i = 1; i <= 10; ++i) tx.send(request(i, 2, 2));
  // next_request drains everything queued and returns the newest, so a burst of ten requests
  // becomes one.
  EXPECT_EQ(player::next_request(rx), request(10, 2, 2));
  EXPECT_EQ(rx.try_recv(), std::nullopt) << "the nine others were dropped";

  // Disconnected while draining: the newest still comes, then nothing.
  tx.send(request(20, 2, 2));
  tx.send(request(21, 2, 2, false));
  { auto gone = std::move(tx); }
  EXPECT_EQ(player::next_request(rx), request(21, 2, 2, false));
  // Once the queue is empty and the channel disconnected, there is nothing: the loop's signal to
  // end.
  EXPECT_EQ(player::next_request(rx), std::nullopt);
}

TEST_F(RenderAheadLoop, EndsOnceTheSenderIsGone) {
  start(3, 3);
  sender->send(request(10, 2, 2));
  // Lookaround 3 and 3 around frame 10 gives 7..13 less frame 10 itself: six frames.
  ASSERT_TRUE(wait_for([](const player::FrameCache& c) { return c.frames.size() == 6; }));
  sender.reset();
  thread.wait();  // returns: the thread has ended
  // Only the fixture still holds the cache, so the ended thread has released its shared_ptr.
  EXPECT_EQ(cache.use_count(), 1) << "the thread let go of its share of the cache";
}

TEST_F(RenderAheadLoop, ABatchQueuedBeforeTheDisconnectionStillRuns) {
  start(3, 3);
  // The request is queued and the sender dropped at once; the loop still takes the request and
  // renders before it sees the disconnection.
  sender->send(request(10, 2, 2));
  sender.reset();
  thread.wait();
  // The test still holds the cache, so the batch was worth finishing.
  std::shared_lock read(cache->lock);
  EXPECT_EQ(cache->cache.frames.size(), 6u);
}

TEST(RequestChannel, QueuedValuesOutliveTheSenders) {
  auto [tx, rx] = player::make_channel<int>();
  {
    player::Sender<int> copy = tx;
    EXPECT_TRUE(copy.send(1));
  }
  // Destroying the copy leaves tx, so the channel stays connected.
  EXPECT_FALSE(rx.disconnected()) << "one sender is left";
  EXPECT_TRUE(tx.send(2));
  { auto gone = std::move(tx); }
  EXPECT_TRUE(rx.disconnected());
  // Values sent before the disconnection are still delivered in order; only after them does recv
  // return nullopt instead of blocking.
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(RequestChannel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = player::make_channel<int>();
  { auto gone = std::move(rx); }
  // With the receiver destroyed, send reports failure by returning false.
  EXPECT_FALSE(tx.send(1));
}

TEST(RequestChannel, RecvWakesForAValueFromAnotherThread) {
  auto [tx, rx] = player::make_channel<int>();
  // The sender lives in the producer's lambda, so it is destroyed when that thread finishes; after
  // join the channel is disconnected and recv returns nullopt.
  std::thread producer([tx = std::move(tx)] { tx.send(7); });
  EXPECT_EQ(rx.recv(), 7);
  producer.join();
  EXPECT_EQ(rx.recv(), std::nullopt);
}

}  // namespace
