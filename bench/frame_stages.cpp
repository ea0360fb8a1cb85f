// The four stages of one render-png frame job, each averaged over the frames
// of an animation: evaluation (build_scene), drawing (render_scene), PNG
// encoding and the file write, on the demo (1920 x 1080, 168 frames) and on
// the mixed scene of mixed_scene.hpp (1920 x 1080, 48 frames). Then the
// encoder table: every igzip level with each row filter, and the libspng /
// zlib encoder of before, on frames drawn from both animations, with the
// mean file size. And the cost of a fresh frame buffer on 1 and 8 threads,
// with and without huge pages.
//
// `bench_frame_stages --write-mixed=DIR` only writes the mixed scene's
// files into DIR (for the timed render-png runs of bench/render_png.sh).

#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/animdef.hpp"
#include "engine/eval.hpp"
#include "mixed_scene.hpp"
#include "platform/file_io.hpp"
#include "renderer_raster/png_encode.hpp"
#include "renderer_raster/render.hpp"
#include "spng_reference.hpp"
#include "support/render_context.hpp"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "frame_stages: %s\n", what.c_str());
  std::exit(1);
}

std::string temp_dir() {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qm_bench_XXXXXX").native();
    if (!mkdtemp(tmpl.data())) fail("cannot make a temporary directory");
    return tmpl;
  }();
  return dir;
}

struct Animation {
  std::shared_ptr<const engine::Animation> animation;
  std::vector<renderer_core::RenderScene> scenes;  // every frame, evaluated
  std::vector<renderer_raster::Pixmap> pixmaps;    // every `stride`-th frame, drawn
  std::vector<std::vector<std::uint8_t>> pngs;     // those, encoded
};

Animation load(const std::string& path, std::size_t stride) {
  Animation out;
  auto text = platform::read_file(path);
  if (!text) fail(text.error().message);
  // The demo names its picture relative to the repository; the benchmark
  // may run from anywhere.
  const std::string rel = "\"examples/demo/";
  for (auto at = text->find(rel); at != std::string::npos; at = text->find(rel, at + rel.size()))
    text->replace(at, rel.size(), "\"" QM_SOURCE_DIR "/examples/demo/");
  auto parsed = engine::parse_animation(*text);
  if (!parsed) fail(parsed.error().message);
  out.animation = *parsed;
  for (std::uint32_t f = 0; f < out.animation->frame_count(); ++f) {
    auto scene = engine::build_scene(qm_test::render_context(), *out.animation, f);
    if (!scene) fail(scene.error().message);
    out.scenes.push_back(std::move(*scene));
  }
  for (std::size_t f = 0; f < out.scenes.size(); f += stride) {
    auto pixmap = renderer_raster::render_scene(qm_test::render_context(), out.scenes[f], 1.0f);
    if (!pixmap) fail(pixmap.error().message);
    auto png = renderer_raster::encode_png(*pixmap);
    if (!png) fail(png.error().message);
    out.pixmaps.push_back(std::move(*pixmap));
    out.pngs.push_back(std::move(*png));
  }
  return out;
}

const Animation& animation(int which) {
  static const Animation* demo = nullptr;
  static const Animation* mixed = nullptr;
  if (which == 0) {
    if (!demo) demo = new Animation(load(QM_SOURCE_DIR "/examples/demo/demo.json", 8));
    return *demo;
  }
  if (!mixed) mixed = new Animation(load(mixed_scene::write_mixed_scene(temp_dir()), 4));
  return *mixed;
}

const char* kNames[] = {"demo", "mixed"};

void stage_evaluate(benchmark::State& state, int which) {
  const Animation& a = animation(which);
  const std::uint32_t total = a.animation->frame_count();
  std::uint32_t frame = 0;
  for (auto _ : state) {
    auto scene = engine::build_scene(qm_test::render_context(), *a.animation, frame);
    benchmark::DoNotOptimize(scene);
    frame = (frame + 1) % total;
  }
}

void stage_draw(benchmark::State& state, int which) {
  const Animation& a = animation(which);
  std::size_t i = 0;
  for (auto _ : state) {
    auto pixmap = renderer_raster::render_scene(qm_test::render_context(), a.scenes[i], 1.0f);
    benchmark::DoNotOptimize(pixmap);
    i = (i + 1) % a.scenes.size();
  }
}

void stage_encode(benchmark::State& state, int which) {
  const Animation& a = animation(which);
  std::size_t bytes = 0;
  for (const auto& png : a.pngs) bytes += png.size();
  std::size_t i = 0;
  for (auto _ : state) {
    auto png = renderer_raster::encode_png(a.pixmaps[i]);
    if (!png) fail(png.error().message);
    i = (i + 1) % a.pixmaps.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes) / static_cast<double>(a.pngs.size());
}

void stage_write(benchmark::State& state, int which) {
  const Animation& a = animation(which);
  const std::string path = temp_dir() + "/frame_write.png";
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& png = a.pngs[i];
    auto written =
        platform::write_file(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    if (!written) fail(written.error().message);
    i = (i + 1) % a.pngs.size();
  }
}

// One row of the encoder table.
struct Setting {
  const char* name;
  bool igzip;
  int level;
  renderer_raster::PngFilter filter;
};

common::Result<std::vector<std::uint8_t>> encode_with(const renderer_raster::Pixmap& p, const Setting& s) {
  if (s.igzip) return renderer_raster::encode_png(p, {s.level, s.filter});
  auto png = spng_reference::encode(p, s.level, s.filter == renderer_raster::PngFilter::Up);
  if (!png) return common::Error("libspng failed");
  return std::move(*png);
}

// ms per frame over the animation's drawn frames, and their mean size
// (every frame once, so that the settings compare on the same frames).
void encode_setting(benchmark::State& state, int which, Setting s) {
  const Animation& a = animation(which);
  std::size_t bytes = 0;
  for (const auto& p : a.pixmaps) {
    auto png = encode_with(p, s);
    if (!png) fail(png.error().message);
    bytes += png->size();
  }
  std::size_t i = 0;
  for (auto _ : state) {
    auto png = encode_with(a.pixmaps[i], s);
    benchmark::DoNotOptimize(png);
    i = (i + 1) % a.pixmaps.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes) / static_cast<double>(a.pixmaps.size());
}

// The colour conversion alone (premultiplied words to straight RGBA bytes).
void BM_png_row_conversion(benchmark::State& state) {
  const renderer_raster::Pixmap& p = animation(1).pixmaps[0];
  std::vector<std::uint8_t> out(p.pixel_count() * 4);
  for (auto _ : state) {
    renderer_raster::words_to_rgba_straight(p.words(), out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_png_row_conversion)->Unit(benchmark::kMillisecond);

// A fresh 1080p frame buffer, filled as render_scene fills the background,
// and unmapped: the page faults of each thread's first frame. `huge` maps
// it 2 MiB-aligned with MADV_HUGEPAGE as the pixmap buffers do; without,
// plain 4 KiB pages as calloc of that size gave before. On 1 and 8 threads
// at once (faults of one process contend in the kernel).
void BM_fresh_frame_buffer(benchmark::State& state) {
  const bool huge = state.range(0) != 0;
  constexpr std::size_t kBytes = std::size_t{1920} * 1080 * 4;
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  constexpr std::size_t kCapacity = (kBytes + kHuge - 1) / kHuge * kHuge;
  const std::size_t span = huge ? kCapacity + kHuge : kBytes;
  for (auto _ : state) {
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) fail("mmap failed");
    void* p = mapped;
    if (huge) {
      p = reinterpret_cast<void*>((reinterpret_cast<std::uintptr_t>(mapped) + kHuge - 1) / kHuge * kHuge);
      madvise(p, kCapacity, MADV_HUGEPAGE);
    }
    auto* words = static_cast<std::uint32_t*>(p);
    std::fill(words, words + kBytes / 4, 0xFF1E1E2Eu);
    benchmark::DoNotOptimize(words[12345]);
    munmap(mapped, span);
  }
}
BENCHMARK(BM_fresh_frame_buffer)
    ->ArgName("huge")
    ->Arg(0)
    ->Arg(1)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void register_all() {
  using renderer_raster::PngFilter;
  for (int which = 0; which < 2; ++which) {
    const std::string n = kNames[which];
    benchmark::RegisterBenchmark(("BM_stage_1_evaluate/" + n).c_str(), stage_evaluate, which)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_stage_2_draw/" + n).c_str(), stage_draw, which)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_stage_3_png_encode/" + n).c_str(), stage_encode, which)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_stage_4_write/" + n).c_str(), stage_write, which)
        ->Unit(benchmark::kMillisecond);
  }
  const Setting settings[] = {
      {"zlib2_none_libspng_before", false, 2, PngFilter::None},
      {"zlib1_up_libspng", false, 1, PngFilter::Up},
      {"igzip0_none", true, 0, PngFilter::None},
      {"igzip0_sub", true, 0, PngFilter::Sub},
      {"igzip0_up", true, 0, PngFilter::Up},
      {"igzip1_none", true, 1, PngFilter::None},
      {"igzip1_sub", true, 1, PngFilter::Sub},
      {"igzip1_up", true, 1, PngFilter::Up},
      {"igzip2_none", true, 2, PngFilter::None},
      {"igzip2_sub", true, 2, PngFilter::Sub},
      {"igzip2_up", true, 2, PngFilter::Up},
      {"igzip3_none", true, 3, PngFilter::None},
      {"igzip3_sub", true, 3, PngFilter::Sub},
      {"igzip3_up", true, 3, PngFilter::Up},
  };
  for (int which = 0; which < 2; ++which) {
    for (const Setting& s : settings) {
      const std::string name = std::string("BM_png_table/") + kNames[which] + "/" + s.name;
      benchmark::RegisterBenchmark(name.c_str(), encode_setting, which, s)->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    constexpr const char* kWrite = "--write-mixed=";
    if (std::strncmp(argv[i], kWrite, std::strlen(kWrite)) == 0) {
      std::printf("%s\n", mixed_scene::write_mixed_scene(argv[i] + std::strlen(kWrite)).c_str());
      return 0;
    }
  }
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(temp_dir(), ec);
  return 0;
}
