// render_scene of a 1080p scene of 2000 shapes on one thread (the argument
// is the largest shape box in pixels; 80 is the reference scene), a small
// clipped group alone, letterboxing, and the scene written as scene-tree
// JSON.
#include <benchmark/benchmark.h>

#include <map>

#include "bench_scene.hpp"
#include "renderer_core/scene_json.hpp"
#include "renderer_raster/render.hpp"

namespace {

const renderer_core::RenderScene& scene(int max_size) {
  static std::map<int, renderer_core::RenderScene> scenes;
  auto it = scenes.find(max_size);
  if (it == scenes.end()) it = scenes.emplace(max_size, bench_scene::make_scene(max_size)).first;
  return it->second;
}

void BM_render_scene_1080p_2000_shapes(benchmark::State& state) {
  const auto& s = scene(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto p = renderer_raster::render_scene(s, 1.0f);
    benchmark::DoNotOptimize(p.ok());
  }
}
BENCHMARK(BM_render_scene_1080p_2000_shapes)->Arg(80)->Arg(40)->Arg(20)->Unit(benchmark::kMillisecond);

// One group of 50 shapes over the whole 1080p frame, with and without a
// 100 x 100 clip: the clip must cost a small offscreen, not a full frame.
void BM_clipped_group(benchmark::State& state) {
  using namespace renderer_core;
  node::Group g;
  g.width = 1920, g.height = 1080;
  const auto& src = scene(80).children;
  for (int i = 0; i < 50; ++i) g.children.push_back(src[static_cast<std::size_t>(i)]);
  if (state.range(0)) {
    g.clip_x = 900.0 / 1920, g.clip_y = 500.0 / 1080, g.clip_w = 100.0 / 1920, g.clip_h = 100.0 / 1080;
  }
  RenderScene s{1920, 1080, {1, 1, 1, 1}, {RenderNode{1, std::move(g)}}};
  for (auto _ : state) {
    auto p = renderer_raster::render_scene(s, 1.0f);
    benchmark::DoNotOptimize(p.ok());
  }
}
BENCHMARK(BM_clipped_group)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_render_scene_fit_1000x1000(benchmark::State& state) {
  for (auto _ : state) {
    auto p = renderer_raster::render_scene_fit(scene(80), 1000, 1000);
    benchmark::DoNotOptimize(p.ok());
  }
}
BENCHMARK(BM_render_scene_fit_1000x1000)->Unit(benchmark::kMillisecond);

void BM_write_scene_json(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    renderer_core::write_scene_json(scene(80), out);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_write_scene_json)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
