// render_pdf on 240 frames of the demo played twice (1920 x 1080 pages):
// as the demo stands, and with a 640 x 360 photo-like PNG and a small SVG
// logo on every page. Counters: the document's size, its pages, and how
// many image objects it holds (the picture on every page is embedded once:
// 1). The evaluation of the 240 frames (the other half of a render-pdf run)
// is measured separately.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/animdef.hpp"
#include "engine/eval.hpp"
#include "platform/file_io.hpp"
#include "platform/temp_dir.hpp"
#include "renderer_core/image/image_cache.hpp"
#include "renderer_pdf/render_pdf.hpp"
#include "renderer_raster/pixmap.hpp"
#include "renderer_raster/png_encode.hpp"
#include "support/render_context.hpp"

namespace {

using renderer_core::RenderNode;
using renderer_core::RenderScene;

// Frames wrap at the demo's frame_count, so the demo repeats to fill the pages.
constexpr std::uint32_t kPages = 240;

// Setup failures end the whole process instead of skipping one benchmark.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "pdf: %s\n", what.c_str());
  std::exit(1);
}

const char* kLogo = R"(<svg xmlns="http://www.w3.org/2000/svg" width="120" height="120" viewBox="0 0 120 120">
  <circle cx="60" cy="60" r="54" fill="#f4b6c2" stroke="#2b2d42" stroke-width="6"/>
  <path d="M30 80 L60 25 L90 80 Z" fill="#8d99ae" opacity="0.8"/>
</svg>)";

// Built once by pages() and shared by every benchmark; the three lists hold the same frames and
// differ only in the image appended.
struct Pages {
  std::shared_ptr<const engine::Animation> animation;
  std::vector<RenderScene> plain;         // the demo's frames, from the start again after the last
  std::vector<RenderScene> with_picture;  // the same with the picture
  std::vector<RenderScene> with_logo;     // the same with the logo
  // Holds photo.png and logo.svg; main removes it after the benchmarks.
  std::filesystem::path dir;
};

RenderNode image_node(const std::string& path, double x, double y, double w, double h) {
  renderer_core::node::Image im;
  im.path = common::SharedStr(path);
  im.x = x, im.y = y, im.width = w, im.height = h;
  im.z_level = renderer_core::Inheritable<double>::Set(10);
  return RenderNode{0, std::move(im)};
}

std::string write_picture(const std::filesystem::path& dir) {
  constexpr std::uint32_t w = 640, h = 360;
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // The top four bits of the sequence, 0 to 15, are XORed into the red and green gradients.
      const std::uint8_t noise = static_cast<std::uint8_t>(seed >> 28);
      std::uint8_t* p = &rgba[(std::size_t{y} * w + x) * 4];
      // For x = 320, 320 * 255 / 640 = 127 before the noise is applied.
      p[0] = static_cast<std::uint8_t>(x * 255 / w) ^ noise;
      p[1] = static_cast<std::uint8_t>(y * 255 / h) ^ noise;
      p[2] = static_cast<std::uint8_t>((x + y) & 0xff);
      // Alpha is 255 throughout, so premultiplied and straight colors are equal.
      p[3] = 255;
    }
  }
  auto pixmap = renderer_raster::Pixmap::from_rgba_premultiplied(rgba, w, h);
  if (!pixmap) fail(pixmap.error().message);
  auto png = renderer_raster::encode_png(*pixmap);
  if (!png) fail(png.error().message);
  const std::string path = (dir / "photo.png").native();
  auto written =
      platform::write_file(path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
  if (!written) fail(written.error().message);
  return path;
}

const Pages& pages() {
  // The lambda runs once and the result is never freed; parsing, file writing and scene building
  // all happen outside the timed loops.
  static const Pages* p = [] {
    auto* out = new Pages();
    auto text = platform::read_file(QM_SOURCE_DIR "/examples/demo/demo.json");
    if (!text) fail(text.error().message);
    auto parsed = engine::parse_animation(*text);
    if (!parsed) fail(parsed.error().message);
    out->animation = *parsed;
    auto dir = platform::create_temp_dir("quillmote-bench-pdf-");
    if (!dir) fail(dir.error().message);
    out->dir = *dir;
    const std::string picture = write_picture(out->dir);
    const std::string logo = (out->dir / "logo.svg").native();
    if (auto w = platform::write_file(logo, kLogo); !w) fail(w.error().message);

    const std::uint32_t frames = out->animation->frame_count();
    for (std::uint32_t i = 0; i < kPages; ++i) {
      auto scene = engine::build_scene(qm_test::render_context(), *out->animation, i % frames);
      if (!scene) fail(scene.error().message);
      // The plain copy and the logo copy are taken before the picture is appended, and scene is
      // moved only after, so each list holds just its own image.
      out->plain.push_back(*scene);
      RenderScene logo_page = *scene;
      // The logo covers 1760 to 1880 by 940 to 1060 and the picture 1400 to 1880 by 60 to 330,
      // both inside the page; the picture is drawn at 480 x 270, three quarters of its pixel size.
      logo_page.children.push_back(image_node(logo, 1760, 940, 120, 120));
      out->with_logo.push_back(std::move(logo_page));
      scene->children.push_back(image_node(picture, 1400, 60, 480, 270));
      out->with_picture.push_back(std::move(*scene));
    }
    return out;
  }();
  return *p;
}

std::size_t count(const renderer_pdf::PdfBytes& bytes, std::string_view what) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::size_t n = 0;
  // The next search starts one byte after each match, so overlapping occurrences are counted too.
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void run(benchmark::State& state, const std::vector<RenderScene>& scenes) {
  // Keeps the final iteration's document so the counters after the loop can inspect it.
  renderer_pdf::PdfBytes last;
  for (auto _ : state) {
    auto bytes = renderer_pdf::render_pdf(qm_test::render_context(), scenes);
    if (!bytes) {
      state.SkipWithError(bytes.error().message.c_str());
      return;
    }
    last = std::move(*bytes);
  }
  // The trailing space keeps "/Type /Pages" from matching.
  state.counters["pages"] = static_cast<double>(count(last, "/Type /Page "));
  state.counters["kB"] = static_cast<double>(last.size()) / 1024.0;
  state.counters["image_objects"] = static_cast<double>(count(last, "/Subtype /Image"));
}

void BM_render_pdf_demo_240(benchmark::State& state) {
  run(state, pages().plain);
}
BENCHMARK(BM_render_pdf_demo_240)->Unit(benchmark::kMillisecond);

void BM_render_pdf_demo_240_with_picture(benchmark::State& state) {
  run(state, pages().with_picture);
}
BENCHMARK(BM_render_pdf_demo_240_with_picture)->Unit(benchmark::kMillisecond);

void BM_render_pdf_demo_240_with_svg_logo(benchmark::State& state) {
  run(state, pages().with_logo);
}
BENCHMARK(BM_render_pdf_demo_240_with_svg_logo)->Unit(benchmark::kMillisecond);

// The other half of a render-pdf run: the 240 frames evaluated one after
// another, as the command does before drawing.
void BM_evaluate_240(benchmark::State& state) {
  const Pages& p = pages();
  const std::uint32_t frames = p.animation->frame_count();
  for (auto _ : state) {
    std::vector<RenderScene> scenes;
    // Scenes are rebuilt in every iteration; reserving all 240 avoids regrowth while they are
    // pushed.
    scenes.reserve(kPages);
    for (std::uint32_t i = 0; i < kPages; ++i) {
      auto scene = engine::build_scene(qm_test::render_context(), *p.animation, i % frames);
      if (!scene) fail(scene.error().message);
      scenes.push_back(std::move(*scene));
    }
    benchmark::DoNotOptimize(scenes);
  }
}
BENCHMARK(BM_evaluate_240)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Unknown flags end the program with status 1 before any benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  (void)platform::remove_dir_all(pages().dir);
  return 0;
}
