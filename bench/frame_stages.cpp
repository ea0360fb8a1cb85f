// The three stages of one render-png frame job on the demo animation
// (1920 x 1080): evaluation (build_scene), drawing (render_scene) and PNG
// encoding, each averaged over the demo's frames; and the PNG encoder's
// settings side by side (compression level, row filters, zlib strategy),
// with the size of the files they make.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/animdef.hpp"
#include "engine/eval.hpp"
#include "platform/file_io.hpp"
#include "renderer_core/resources.hpp"
#include "renderer_raster/png_encode.hpp"
#include "renderer_raster/render.hpp"

namespace {

struct Demo {
  std::shared_ptr<const engine::Animation> animation;
  std::vector<renderer_core::RenderScene> scenes;  // every frame, evaluated
  std::vector<renderer_raster::Pixmap> pixmaps;    // every 8th frame, drawn
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "frame_stages: %s\n", what.c_str());
  std::exit(1);
}

const Demo& demo() {
  static const Demo* d = [] {
    renderer_core::Resources::init();
    auto* out = new Demo();
    auto text = platform::read_file(QM_SOURCE_DIR "/examples/demo/demo.json");
    if (!text) fail(text.error().message);
    auto parsed = engine::parse_animation(*text);
    if (!parsed) fail(parsed.error().message);
    out->animation = *parsed;
    for (std::uint32_t f = 0; f < out->animation->frame_count(); ++f) {
      auto scene = engine::build_scene(*out->animation, f);
      if (!scene) fail(scene.error().message);
      out->scenes.push_back(std::move(*scene));
    }
    for (std::size_t f = 0; f < out->scenes.size(); f += 8) {
      auto pixmap = renderer_raster::render_scene(out->scenes[f], 1.0f);
      if (!pixmap) fail(pixmap.error().message);
      out->pixmaps.push_back(std::move(*pixmap));
    }
    return out;
  }();
  return *d;
}

void BM_stage_1_evaluate(benchmark::State& state) {
  const Demo& d = demo();
  const std::uint32_t total = d.animation->frame_count();
  std::uint32_t frame = 0;
  for (auto _ : state) {
    auto scene = engine::build_scene(*d.animation, frame);
    benchmark::DoNotOptimize(scene);
    frame = (frame + 1) % total;
  }
}
BENCHMARK(BM_stage_1_evaluate)->Unit(benchmark::kMillisecond);

void BM_stage_2_draw(benchmark::State& state) {
  const Demo& d = demo();
  std::size_t i = 0;
  for (auto _ : state) {
    auto pixmap = renderer_raster::render_scene(d.scenes[i], 1.0f);
    benchmark::DoNotOptimize(pixmap);
    i = (i + 1) % d.scenes.size();
  }
}
BENCHMARK(BM_stage_2_draw)->Unit(benchmark::kMillisecond);

void encode(benchmark::State& state, const renderer_raster::PngOptions& options) {
  const Demo& d = demo();
  std::size_t i = 0;
  std::size_t bytes = 0;
  std::size_t files = 0;
  for (auto _ : state) {
    auto png = renderer_raster::encode_png(d.pixmaps[i], options);
    if (!png) fail(png.error().message);
    bytes += png->size();
    ++files;
    i = (i + 1) % d.pixmaps.size();
  }
  state.counters["KiB"] = static_cast<double>(bytes) / static_cast<double>(files) / 1024.0;
}

void BM_stage_3_png_encode(benchmark::State& state) {
  encode(state, renderer_raster::PngOptions{});
}
BENCHMARK(BM_stage_3_png_encode)->Unit(benchmark::kMillisecond);

// The colour conversion alone (premultiplied words to straight RGBA bytes).
void BM_png_row_conversion(benchmark::State& state) {
  const Demo& d = demo();
  const renderer_raster::Pixmap& p = d.pixmaps[0];
  std::vector<std::uint8_t> out(p.pixel_count() * 4);
  for (auto _ : state) {
    renderer_raster::words_to_rgba_straight(p.words(), out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_png_row_conversion)->Unit(benchmark::kMillisecond);

// Args: zlib level, filter (0 none, 1 sub, 2 up, 3 adaptive), strategy (0
// default, 1 filtered, 2 run-length).
void BM_png_settings(benchmark::State& state) {
  renderer_raster::PngOptions options;
  options.compression_level = static_cast<int>(state.range(0));
  options.filter = static_cast<renderer_raster::PngFilter>(state.range(1));
  options.strategy = static_cast<renderer_raster::PngStrategy>(state.range(2));
  encode(state, options);
}
BENCHMARK(BM_png_settings)
    ->ArgNames({"level", "filter", "strategy"})
    ->Args({1, 0, 0})
    ->Args({2, 0, 0})
    ->Args({3, 0, 0})
    ->Args({6, 0, 0})
    ->Args({1, 1, 0})
    ->Args({1, 1, 2})
    ->Args({1, 2, 0})
    ->Args({1, 2, 2})
    ->Args({3, 2, 2})
    ->Args({6, 3, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
