// How frame drawing scales with threads, in one process and without the PNG
// encoding and file writes of render-png (bench/render_threads.sh times
// those runs): the animations of scaling_scenes.hpp, every frame evaluated
// and drawn once per iteration by T fresh threads that take frames in
// order, as `render-png --threads T` does. Wall time and the processor time
// of the whole process per iteration (all threads), so the two show how
// much of the work waits on other threads.
//
// `bench_render_threads --write-scenes=DIR` only writes rects.json,
// labels.json and light.json into DIR.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/animdef.hpp"
#include "engine/eval.hpp"
#include "platform/thread.hpp"
#include "renderer_raster/render.hpp"
#include "scaling_scenes.hpp"
#include "support/render_context.hpp"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "render_threads: %s\n", what.c_str());
  std::exit(1);
}

std::shared_ptr<const engine::Animation> parse(const std::string& text) {
  auto parsed = engine::parse_animation(text);
  if (!parsed) fail(parsed.error().message);
  return std::move(parsed).value();
}

const engine::Animation& animation(int which) {
  static const auto rects = parse(scaling_scenes::rects_json());
  static const auto labels = parse(scaling_scenes::labels_json());
  return which == 0 ? *rects : *labels;
}

// Every frame of `a` once, on `threads` threads started for the purpose.
void draw_all(const engine::Animation& a, int threads) {
  std::atomic<std::uint32_t> next{0};
  const std::uint32_t frames = a.frame_count();
  auto work = [&] {
    for (std::uint32_t f; (f = next.fetch_add(1)) < frames;) {
      auto scene = engine::build_scene(qm_test::render_context(), a, f);
      if (!scene) fail(scene.error().message);
      auto pixmap = renderer_raster::render_scene(qm_test::render_context(), *scene, 1.0f);
      if (!pixmap) fail(pixmap.error().message);
      benchmark::DoNotOptimize(pixmap->words().data());
    }
  };
  std::vector<platform::Thread> pool;
  for (int i = 0; i < threads; ++i) {
    auto t = platform::start_thread("bench-frames",
                                    {.stack_size = platform::kEvalStackSize, .frame_heap = true}, work);
    if (!t) fail(t.error().message);
    pool.push_back(std::move(t).value());
  }
  for (platform::Thread& t : pool) t.join();
}

void BM_frames(benchmark::State& state, int which) {
  const engine::Animation& a = animation(which);
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) draw_all(a, threads);
  state.counters["frames"] = a.frame_count();
}

BENCHMARK_CAPTURE(BM_frames, rects, 0)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_frames, labels, 1)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    constexpr const char* kWrite = "--write-scenes=";
    if (std::strncmp(argv[i], kWrite, std::strlen(kWrite)) == 0) {
      scaling_scenes::write_scaling_scenes(argv[i] + std::strlen(kWrite));
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
