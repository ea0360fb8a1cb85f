// Pixel buffers of frame- and offscreen-sized pixmaps: 2 MiB-aligned and
// advised for huge pages, taken back by the thread that gave them up (or,
// once it has ended, by any thread), and always handed out as a new pixmap
// wants them: all zero, or all the fill word.

#include "renderer_raster/pixel_buffers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/allocator.hpp"
#include "renderer_core/render_context.hpp"
#include "renderer_raster/pixmap.hpp"
#include "support/eventually.hpp"
#include "support/memory_maps.hpp"

namespace {

using renderer_raster::Pixmap;
namespace pixel_buffers = renderer_raster::pixel_buffers;

std::uintptr_t data_of(const Pixmap& p) {
  return reinterpret_cast<std::uintptr_t>(p.words().data());
}

Pixmap made(std::uint32_t w, std::uint32_t h, std::uint32_t word = 0) {
  auto p = Pixmap::create_filled(w, h, word);
  EXPECT_TRUE(p.ok());
  return std::move(p).value();
}

void scribble(Pixmap& p) {
  auto words = p.words();
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint32_t>(i * 2654435761u);
  p.mark_dirty();
}

bool all_words(const Pixmap& p, std::uint32_t word) {
  const auto words = p.words();
  return std::all_of(words.begin(), words.end(), [&](std::uint32_t w) { return w == word; });
}

TEST(PixelBuffers, FrameBuffersAreHugePageAlignedAndAdvised) {
  const Pixmap frame = made(1920, 1080);
  EXPECT_EQ(data_of(frame) % pixel_buffers::kHugePageBytes, 0u);
  std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string mode;
  std::getline(thp, mode);
  if (mode.find("[never]") != std::string::npos || mode.empty())
    GTEST_SKIP() << "transparent huge pages are off here";
  EXPECT_NE(qm_test::vm_flags(data_of(frame)).find(" hg"), std::string::npos)
      << qm_test::vm_flags(data_of(frame));
}

// A mapping for a buffer its owner keeps (the PNG encoder's output): as
// aligned and advised as a frame's, zero, and never counted as kept.
TEST(PixelBuffers, HugeMappingsAreAlignedAdvisedAndNotKept) {
  const std::size_t before = pixel_buffers::cached_bytes();
  const std::size_t bytes = 10'500'000;
  auto* data = static_cast<std::uint8_t*>(pixel_buffers::map_huge(bytes));
  ASSERT_NE(data, nullptr);
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  EXPECT_EQ(address % pixel_buffers::kHugePageBytes, 0u);
  EXPECT_TRUE(std::all_of(data, data + bytes, [](std::uint8_t b) { return b == 0; }));
  std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string mode;
  std::getline(thp, mode);
  if (mode.find("[never]") == std::string::npos && !mode.empty()) {
    EXPECT_NE(qm_test::vm_flags(address).find(" hg"), std::string::npos) << qm_test::vm_flags(address);
  }
  pixel_buffers::unmap_huge(data, bytes);
  EXPECT_EQ(pixel_buffers::cached_bytes(), before);
}

TEST(PixelBuffers, AFreedFrameBufferComesBackCleared) {
  std::uintptr_t first = 0;
  {
    Pixmap p = made(1920, 1080);
    first = data_of(p);
    scribble(p);
  }
  {
    Pixmap p = made(1920, 1080);
    EXPECT_EQ(data_of(p), first) << "the thread's own buffer is taken back";
    EXPECT_TRUE(all_words(p, 0));
    scribble(p);
  }
  Pixmap filled = made(1920, 1080, 0xFF204060u);
  EXPECT_EQ(data_of(filled), first);
  EXPECT_TRUE(all_words(filled, 0xFF204060u));
}

// A picture made from its own bytes takes a recycled buffer without
// clearing it first: every word is written, none of the old ones is left.
TEST(PixelBuffers, APictureOnARecycledBufferHoldsOnlyItsOwnPixels) {
  std::thread([] {
    constexpr std::uint32_t kW = 640, kH = 480;
    std::uintptr_t first = 0;
    {
      Pixmap p = made(kW, kH);
      first = data_of(p);
      scribble(p);
    }
    std::vector<std::uint8_t> rgba(std::size_t{kW} * kH * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i)
      rgba[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i % 251);
    auto picture = Pixmap::from_rgba_premultiplied(rgba, kW, kH);
    ASSERT_TRUE(picture.ok());
    EXPECT_EQ(data_of(*picture), first) << "the thread's own buffer is taken back";
    EXPECT_TRUE(picture->rgba_premultiplied() == rgba);
  }).join();
}

// From 256 KiB up (an offscreen of a clipped group or a translucent
// picture) a buffer is kept as a frame's is: every size up to 2 MiB takes
// back the one buffer of that class, however the sizes change.
TEST(PixelBuffers, OffscreenSizedBuffersAreKeptAndTakenBackCleared) {
  std::thread([] {
    std::uintptr_t first = 0;
    {
      Pixmap p = made(300, 250);  // 300 KB
      first = data_of(p);
      EXPECT_EQ(first % pixel_buffers::kHugePageBytes, 0u);
      scribble(p);
    }
    {
      Pixmap p = made(480, 320, 0xFF0A0B0Cu);  // 614 KB
      EXPECT_EQ(data_of(p), first);
      EXPECT_TRUE(all_words(p, 0xFF0A0B0Cu));
      scribble(p);
    }
    const Pixmap p = made(700, 700);  // 1.96 MB
    EXPECT_EQ(data_of(p), first);
    EXPECT_TRUE(all_words(p, 0));
  }).join();
}

TEST(PixelBuffers, BuffersOfAThreadThatEndedServeOthers) {
  // A size of its own class (about 9.8 MB, 10 MiB rounded up), so that no
  // other buffer of this thread matches.
  std::uintptr_t given_up = 0;
  std::thread([&] {
    Pixmap p = made(1601, 1601);
    given_up = data_of(p);
    scribble(p);
  }).join();
  const Pixmap p = made(1601, 1601);
  EXPECT_EQ(data_of(p), given_up);
  EXPECT_TRUE(all_words(p, 0));
}

TEST(PixelBuffers, ManyThreadsTakeAndGiveAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> bad(6, 0);
  for (std::size_t t = 0; t < bad.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 12; ++i) {
        const std::uint32_t w = i % 3 == 0 ? 1024 : 1920, h = i % 2 ? 1080 : 600;
        Pixmap p = made(w, h, i % 4 == 0 ? 0xFF112233u : 0);
        if (!all_words(p, i % 4 == 0 ? 0xFF112233u : 0)) ++bad[t];
        scribble(p);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int b : bad) EXPECT_EQ(b, 0);
}

TEST(PixelBuffers, TrimGivesBackEveryKeptBufferAndLeavesThoseInUse) {
  // Kept buffers in three places: this thread's cache, the cache of a
  // thread that still runs, and the pool (from a thread that has ended).
  std::thread([] { scribble(*std::make_unique<Pixmap>(made(1601, 1601))); }).join();
  std::mutex mu;
  std::condition_variable cv;
  bool released = false, done = false;
  std::thread other([&] {
    { scribble(*std::make_unique<Pixmap>(made(1920, 1080))); }
    std::unique_lock lock(mu);
    released = true;
    cv.notify_all();
    cv.wait(lock, [&] { return done; });
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return released; });
  }
  { scribble(*std::make_unique<Pixmap>(made(1024, 1024))); }
  Pixmap in_use = made(1920, 1080, 0xFF010203u);
  ASSERT_GE(pixel_buffers::cached_bytes(), 3 * pixel_buffers::kHugePageBytes);

  renderer_core::RenderContext::idle();
  EXPECT_EQ(pixel_buffers::cached_bytes(), 0u);
  EXPECT_TRUE(all_words(in_use, 0xFF010203u));
  scribble(in_use);

  // Buffers are taken and kept as before.
  {
    Pixmap p = made(1920, 1080, 0xFF445566u);
    EXPECT_TRUE(all_words(p, 0xFF445566u));
    scribble(p);
  }
  EXPECT_GT(pixel_buffers::cached_bytes(), 0u);
  EXPECT_TRUE(all_words(made(1920, 1080), 0));
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  other.join();
  // The ended thread's cache went to the pool, which a trim empties too.
  renderer_core::RenderContext::idle();
  EXPECT_EQ(pixel_buffers::cached_bytes(), 0u);
}

TEST(PixelBuffers, TrimWhileThreadsRenderIsSafe) {
  std::atomic<int> running{4};
  std::vector<std::thread> threads;
  std::vector<int> bad(4, 0);
  for (std::size_t t = 0; t < bad.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const std::uint32_t word = i % 3 == 0 ? 0xFF778899u : 0;
        Pixmap p = made(i % 2 ? 1920 : 1024, i % 4 < 2 ? 1080 : 700, word);
        if (!all_words(p, word)) ++bad[t];
        scribble(p);
      }
      --running;
    });
  }
  int trims = 0;
  while (running > 0 || trims == 0) {
    renderer_core::RenderContext::idle();
    ++trims;
  }
  for (auto& th : threads) th.join();
  for (int b : bad) EXPECT_EQ(b, 0);
  renderer_core::RenderContext::idle();
  EXPECT_EQ(pixel_buffers::cached_bytes(), 0u);
}

TEST(PixelBuffers, SmallBuffersAreZeroedToo) {
  {
    Pixmap p = made(100, 100);
    scribble(p);
  }
  EXPECT_TRUE(all_words(made(100, 100), 0));
}

// Kept buffers are mapped on their own, where no heap trim reaches: they
// go back with the idle trim of the heaps, and only then.
TEST(PixelBuffers, KeptFrameBuffersStayWhileJobsRunAndGoWithTheIdleTrim) {
  auto job = std::make_unique<platform::FrameMemoryUse>();
  ASSERT_TRUE(Pixmap::create_filled(1920, 1080, 0).ok());
  const std::uint64_t before = platform::idle_trim_count();
  ASSERT_GT(pixel_buffers::cached_bytes(), 0u);
  std::this_thread::sleep_for(platform::kIdleTrimDelay * 2);
  EXPECT_GT(pixel_buffers::cached_bytes(), 0u) << "kept for the next frame while a job runs";
  job.reset();
  ASSERT_TRUE(qm_test::eventually([&] { return platform::idle_trim_count() > before; }));
  EXPECT_EQ(pixel_buffers::cached_bytes(), 0u);
}

}  // namespace
