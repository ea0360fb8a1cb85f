// Image decoding, SVG and OpenRaster loading and drawing, the layers of a
// drawing with 200 of them, and threads that share one SVG drawing (the cost
// of librsvg's handle pool against private drawings and against one lock
// around rendering).

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <malloc.h>

#include <mutex>
#include <random>
#include <sstream>

#include "../tests/support/image_fixtures.hpp"
#include "../tests/support/resident_memory.hpp"
#include "../tests/support/zip_writer.hpp"
#include "renderer_core/base/image_decode.hpp"
#include "renderer_core/image/image_cache.hpp"
#include "renderer_raster/image_draw.hpp"
#include "support/render_context.hpp"

namespace {

using namespace renderer_core;
using renderer_core::Transform;

constexpr std::uint32_t k4kW = 3840, k4kH = 2160;

// A picture with smooth areas and noise, so that it compresses like a photo
// rather than like a flat colour.
std::array<std::uint8_t, 4> photo_pixel(std::uint32_t x, std::uint32_t y, std::minstd_rand& rng) {
  const auto n = static_cast<std::uint8_t>(rng() & 15);
  return {static_cast<std::uint8_t>((x * 255 / k4kW + n) & 255),
          static_cast<std::uint8_t>((y * 255 / k4kH + n) & 255),
          static_cast<std::uint8_t>(((x + y) / 16 + n) & 255), static_cast<std::uint8_t>(200 + (n & 7))};
}

const std::vector<std::uint8_t>& png_4k() {
  static const auto bytes = [] {
    std::minstd_rand rng(1);
    return test_support::rgba_png(k4kW, k4kH,
                                  [&](std::uint32_t x, std::uint32_t y) { return photo_pixel(x, y, rng); });
  }();
  return bytes;
}

const std::vector<std::uint8_t>& jpeg_4k() {
  static const auto bytes = [] {
    std::minstd_rand rng(2);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(k4kW) * k4kH * 3);
    for (std::uint32_t y = 0; y < k4kH; ++y)
      for (std::uint32_t x = 0; x < k4kW; ++x) {
        const auto p = photo_pixel(x, y, rng);
        std::copy(p.begin(), p.begin() + 3, rgb.begin() + (static_cast<std::size_t>(y) * k4kW + x) * 3);
      }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long len = 0;
    tjCompress2(tj, rgb.data(), k4kW, 0, k4kH, TJPF_RGB, &out, &len, TJSAMP_420, 90, 0);
    std::vector<std::uint8_t> v(out, out + len);
    tjFree(out);
    tjDestroy(tj);
    return v;
  }();
  return bytes;
}

// 1920 × 1080 with five labelled layers: 1500 paths (curves, gradients,
// strokes, transforms, opacity) and a few lines of text.
const std::vector<std::uint8_t>& complex_svg() {
  static const auto bytes = [] {
    std::minstd_rand rng(3);
    auto r = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::ostringstream s;
    s << R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape" )"
      << R"(width="1920" height="1080" viewBox="0 0 1920 1080"><defs>)";
    for (int g = 0; g < 20; ++g) {
      s << "<linearGradient id='g" << g << "' x1='0' y1='0' x2='1' y2='1'><stop offset='0' stop-color='#"
        << std::hex << (rng() & 0xffffff) << "'/><stop offset='1' stop-color='#" << (rng() & 0xffffff)
        << std::dec << "' stop-opacity='0.6'/></linearGradient>";
    }
    s << "</defs>";
    for (int layer = 0; layer < 5; ++layer) {
      s << "<g inkscape:label='layer" << layer << "' transform='rotate(" << layer * 3 << " 960 540)'>";
      for (int i = 0; i < 300; ++i) {
        const int x = r(1920), y = r(1080);
        s << "<path d='M" << x << ' ' << y << " c" << r(200) - 100 << ' ' << r(200) - 100 << ' '
          << r(200) - 100 << ' ' << r(200) - 100 << ' ' << r(300) - 150 << ' ' << r(300) - 150 << " q"
          << r(100) << ' ' << r(100) << ' ' << r(80) - 40 << ' ' << r(80) << "z' fill='url(#g" << r(20)
          << ")' stroke='#333' stroke-width='" << 1 + r(4) << "' fill-opacity='0." << 5 + r(5) << "'/>";
      }
      s << "<text x='" << 100 + layer * 300 << "' y='" << 100 + layer * 150
        << "' font-family='DejaVu Sans' font-size='48'>Layer " << layer << " text</text></g>";
    }
    s << "</svg>";
    return test_support::bytes_of(s.str());
  }();
  return bytes;
}

// 1920 × 1080 with 200 labelled layers of 30 curved, stroked paths each and
// an unlabelled frame over them.
const std::vector<std::uint8_t>& svg_200_layers() {
  static const auto bytes = [] {
    std::minstd_rand rng(4);
    auto r = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::ostringstream s;
    s << R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape" )"
      << R"(width="1920" height="1080" viewBox="0 0 1920 1080">)";
    for (int layer = 0; layer < 200; ++layer) {
      s << "<g inkscape:label='layer" << layer << "' inkscape:groupmode='layer'>";
      for (int i = 0; i < 30; ++i) {
        const int x = 100 + r(1720), y = 100 + r(880);
        s << "<path d='M" << x << ' ' << y << " c" << r(160) - 80 << ' ' << r(160) - 80 << ' ' << r(160) - 80
          << ' ' << r(160) - 80 << ' ' << r(200) - 100 << ' ' << r(200) - 100 << "z' fill='#" << std::hex
          << (rng() & 0xffffff) << std::dec << "' stroke='#333' stroke-width='" << 1 + r(3)
          << "' fill-opacity='0." << 5 + r(5) << "'/>";
      }
      s << "</g>";
    }
    s << R"(<rect x="20" y="20" width="1880" height="1040" fill="none" stroke="#111" stroke-width="8"/></svg>)";
    return test_support::bytes_of(s.str());
  }();
  return bytes;
}

const std::vector<std::uint8_t>& ora_10_layers() {
  static const auto bytes = [] {
    std::vector<test_support::ZipEntrySpec> entries;
    std::ostringstream stack;
    stack << "<image w='1920' h='1080'><stack>";
    for (int i = 0; i < 10; ++i) {
      const std::string src = "data/layer" + std::to_string(i) + ".png";
      stack << "<layer name='layer" << i << "' src='" << src << "' x='" << i * 10 << "' y='" << i * 5
            << "'/>";
      std::minstd_rand rng(10 + i);
      // A sparse layer: a band of paint on transparency, as drawing layers are.
      auto png = test_support::rgba_png(1920, 1080, [&](std::uint32_t x, std::uint32_t y) {
        const bool paint = (y / 60) % 10 == static_cast<std::uint32_t>(i);
        const auto n = static_cast<std::uint8_t>(rng() & 7);
        return paint ? std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x & 255), n, 100, 255}
                     : std::array<std::uint8_t, 4>{0, 0, 0, 0};
      });
      entries.push_back({src, std::move(png), test_support::ZipMethod::Stored});
    }
    stack << "</stack></image>";
    entries.insert(entries.begin(),
                   {"stack.xml", test_support::bytes_of(stack.str()), test_support::ZipMethod::Zstd});
    return test_support::make_zip(entries);
  }();
  return bytes;
}

void init() {}

void BM_DecodePng4K(benchmark::State& state) {
  const auto& bytes = png_4k();
  for (auto _ : state) {
    auto p = decode_picture(bytes);
    if (!p) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(p);
  }
  state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(BM_DecodePng4K)->Unit(benchmark::kMillisecond);

void BM_DecodeJpeg4K(benchmark::State& state) {
  const auto& bytes = jpeg_4k();
  for (auto _ : state) {
    auto p = decode_picture(bytes);
    if (!p) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(p);
  }
  state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(BM_DecodeJpeg4K)->Unit(benchmark::kMillisecond);

void BM_LoadComplexSvg(benchmark::State& state) {
  init();
  const auto& bytes = complex_svg();
  for (auto _ : state) {
    auto e = decode_image_file(qm_test::had(qm_test::render_context().svg()), qm_test::fonts(), "svg", bytes);
    if (!e) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(e);
  }
  state.counters["file_kB"] = static_cast<double>(bytes.size()) / 1e3;
}
BENCHMARK(BM_LoadComplexSvg)->Unit(benchmark::kMillisecond);

struct Frame {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
  cairo_t* cr = cairo_create(surface);
  ~Frame() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  renderer_raster::Canvas canvas() const { return {cr, 0, 0, 1920, 1080}; }
  void clear() {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_paint(cr);
    cairo_restore(cr);
  }
};

const SvgDrawing& drawing_of(const ImageRef& e) {
  return *std::get<image_content::Svg>(e->content).tree;
}

void BM_DrawComplexSvg(benchmark::State& state) {
  init();
  ImageRef e = decode_image_file(qm_test::had(qm_test::render_context().svg()), qm_test::fonts(), "svg",
                                 complex_svg());
  const auto fit = renderer_raster::image_fit(1920, 1080, e->width, e->height, true);
  const float opacity = static_cast<float>(state.range(0)) / 100.0f;
  Frame f;
  for (auto _ : state) {
    f.clear();
    renderer_raster::draw_svg_tree(f.canvas(), drawing_of(e), *fit, Transform{}, opacity);
  }
  state.SetLabel(opacity == 1 ? "direct" : "through offscreen");
}
BENCHMARK(BM_DrawComplexSvg)->Arg(100)->Arg(50)->Unit(benchmark::kMillisecond);

// The first draw of a freshly parsed drawing, which also measures whether it
// paints outside its canvas (it does: its curves run off the edges), against
// the draws after it above.
void BM_FirstDrawComplexSvg(benchmark::State& state) {
  init();
  Frame f;
  for (auto _ : state) {
    state.PauseTiming();
    ImageRef e = decode_image_file(qm_test::had(qm_test::render_context().svg()), qm_test::fonts(), "svg",
                                   complex_svg());
    const auto fit = renderer_raster::image_fit(1920, 1080, e->width, e->height, true);
    f.clear();
    state.ResumeTiming();
    renderer_raster::draw_svg_tree(f.canvas(), drawing_of(e), *fit, Transform{}, 1.0f);
  }
}
BENCHMARK(BM_FirstDrawComplexSvg)->Unit(benchmark::kMillisecond);

void BM_LoadOpenRaster10Layers(benchmark::State& state) {
  init();
  const auto& bytes = ora_10_layers();
  for (auto _ : state) {
    auto e = decode_image_file(qm_test::had(qm_test::render_context().svg()), qm_test::fonts(), "ora", bytes);
    if (!e || std::get<image_content::OpenRaster>(e->content).layers.size() != 10)
      state.SkipWithError("load failed");
    benchmark::DoNotOptimize(e);
  }
  state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(BM_LoadOpenRaster10Layers)->Unit(benchmark::kMillisecond);

void BM_DrawOpenRaster10Layers(benchmark::State& state) {
  init();
  test_support::TempDir dir;
  const std::string path = dir.write("ten.ora", ora_10_layers());
  node::Image im;
  im.path = common::SharedStr(path);
  im.width = 1920;
  im.height = 1080;
  if (!qm_test::load_image(path)) state.SkipWithError("load failed");  // drawing only, not loading
  Frame f;
  for (auto _ : state) {
    f.clear();
    if (!renderer_raster::draw_image(qm_test::render_context(), f.canvas(), im, Transform{}, 1.0f).ok())
      state.SkipWithError("draw failed");
  }
  qm_test::image_cache().clear();
}
BENCHMARK(BM_DrawOpenRaster10Layers)->Unit(benchmark::kMillisecond);

// The drawing of 200 layers in a 1920 × 1080 box, whole ("whole") and with
// one layer hidden ("199 layers"), which draws the other layers one by one.
// First frame: from an empty image cache, as a frame of a new render job,
// with held_MB the memory its entries then hold. Next frames: the cache
// warm, as every further frame of the job.
node::Image two_hundred_layers(const std::string& path, bool hide_one) {
  node::Image im;
  im.path = common::SharedStr(path);
  im.width = 1920;
  im.height = 1080;
  if (hide_one) im.hidden_layers = {common::SharedStr("layer7")};
  return im;
}

void BM_SvgLayersFirstFrame(benchmark::State& state) {
  init();
  test_support::TempDir dir;
  const node::Image im = two_hundred_layers(dir.write("layers.svg", svg_200_layers()), state.range(0) != 0);
  Frame f;
  double held = 0;
  for (auto _ : state) {
    state.PauseTiming();
    qm_test::image_cache().clear();
    malloc_trim(0);
    const double before = static_cast<double>(qm_test::resident_bytes());
    state.ResumeTiming();
    f.clear();
    if (!renderer_raster::draw_image(qm_test::render_context(), f.canvas(), im, Transform{}, 1.0f).ok())
      state.SkipWithError("draw failed");
    held = static_cast<double>(qm_test::resident_bytes()) - before;
  }
  qm_test::image_cache().clear();
  state.counters["held_MB"] = held / 1e6;
  state.SetLabel(state.range(0) ? "199 layers" : "whole");
}
BENCHMARK(BM_SvgLayersFirstFrame)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_SvgLayersNextFrame(benchmark::State& state) {
  init();
  test_support::TempDir dir;
  const node::Image im = two_hundred_layers(dir.write("layers.svg", svg_200_layers()), state.range(0) != 0);
  Frame f;
  if (!renderer_raster::draw_image(qm_test::render_context(), f.canvas(), im, Transform{}, 1.0f).ok())
    state.SkipWithError("draw failed");
  for (auto _ : state) {
    f.clear();
    if (!renderer_raster::draw_image(qm_test::render_context(), f.canvas(), im, Transform{}, 1.0f).ok())
      state.SkipWithError("draw failed");
  }
  qm_test::image_cache().clear();
  state.SetLabel(state.range(0) ? "199 layers" : "whole");
}
BENCHMARK(BM_SvgLayersNextFrame)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

// Eight threads render frames that all draw one SVG. "pool": the drawing of
// the image cache shared by every thread (the handle pool); "private": each
// thread parses a drawing of its own (no sharing at all, the floor); "lock":
// one shared handle behind a mutex, the alternative to the pool.
enum Sharing { kPool = 0, kPrivate = 1, kLock = 2 };

ImageRef g_shared;
std::mutex g_render_lock;

void BM_EightThreadsShareOneSvg(benchmark::State& state) {
  init();
  const auto mode = static_cast<Sharing>(state.range(0));
  // Google Benchmark starts the timed loop of all threads together, after
  // this set-up; the first thread makes the shared drawing.
  static std::mutex setup;
  {
    std::lock_guard lock(setup);
    if (!g_shared)
      g_shared = decode_image_file(qm_test::had(qm_test::render_context().svg()), qm_test::fonts(), "svg",
                                   complex_svg());
  }
  ImageRef mine = mode == kPrivate ? decode_image_file(qm_test::had(qm_test::render_context().svg()),
                                                       qm_test::fonts(), "svg", complex_svg())
                                   : nullptr;
  Frame f;
  int frame = 0;
  {
    // One untimed frame per thread: the pool grows to its working size
    // (one handle per thread that renders at the same time, each parsed once).
    std::unique_lock lock(g_render_lock, std::defer_lock);
    if (mode == kLock) lock.lock();
    const ImageRef& e = mode == kPrivate ? mine : g_shared;
    if (e) {
      const auto fit = renderer_raster::image_fit(960, 540, e->width, e->height, true);
      renderer_raster::draw_svg_tree(f.canvas(), drawing_of(e), *fit, Transform{}, 1.0f);
    }
  }
  for (auto _ : state) {
    const ImageRef& e = mode == kPrivate ? mine : g_shared;
    const auto fit = renderer_raster::image_fit(960, 540, e->width, e->height, true);
    // Each frame moves the drawing a little, as an animation does.
    const Transform m = Transform::translate(static_cast<float>(frame % 50) * 4, 100);
    f.clear();
    if (mode == kLock) {
      std::lock_guard lock(g_render_lock);
      renderer_raster::draw_svg_tree(f.canvas(), drawing_of(e), *fit, m, 1.0f);
    } else {
      renderer_raster::draw_svg_tree(f.canvas(), drawing_of(e), *fit, m, 1.0f);
    }
    ++frame;
  }
  if (state.thread_index() == 0) {
    state.counters["pool_handles"] =
        mode == kPool ? static_cast<double>(drawing_of(g_shared).pooled_handles()) : 0;
  }
  state.SetLabel(mode == kPool ? "pool" : mode == kPrivate ? "private" : "lock");
}
BENCHMARK(BM_EightThreadsShareOneSvg)
    ->Arg(kPool)
    ->Arg(kPrivate)
    ->Arg(kLock)
    ->Threads(8)
    ->Iterations(40)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
