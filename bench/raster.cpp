// render_scene of the 2000-shape 1080p scene on one thread, and the same
// scene written as scene-tree JSON.
#include <benchmark/benchmark.h>

#include "bench_scene.hpp"
#include "renderer_core/scene_json.hpp"
#include "renderer_raster/render.hpp"

namespace {

const renderer_core::RenderScene& scene() {
  static const renderer_core::RenderScene s = bench_scene::make_scene();
  return s;
}

void BM_render_scene_1080p_2000_shapes(benchmark::State& state) {
  for (auto _ : state) {
    auto p = renderer_raster::render_scene(scene(), 1.0f);
    benchmark::DoNotOptimize(p.ok());
  }
}
BENCHMARK(BM_render_scene_1080p_2000_shapes)->Unit(benchmark::kMillisecond);

void BM_render_scene_fit_1000x1000(benchmark::State& state) {
  for (auto _ : state) {
    auto p = renderer_raster::render_scene_fit(scene(), 1000, 1000);
    benchmark::DoNotOptimize(p.ok());
  }
}
BENCHMARK(BM_render_scene_fit_1000x1000)->Unit(benchmark::kMillisecond);

void BM_write_scene_json(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    renderer_core::write_scene_json(scene(), out);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_write_scene_json)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
