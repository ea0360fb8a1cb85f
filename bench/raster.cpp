// render_scene of a 1080p scene of 2000 shapes on one thread (the argument
// is the largest shape box in pixels; 80 is the reference scene), a small
// clipped group alone, letterboxing, and the scene written as scene-tree
// JSON.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <map>

#include "bench_scene.hpp"
#include "renderer_core/scene/scene_json.hpp"
#include "renderer_raster/render.hpp"
#include "support/render_context.hpp"

namespace {

// Each scene is built on the first call for its size and kept in a static map for the whole run,
// so the timed loops draw a scene they did not pay to build; references into a std::map stay valid
// when later sizes are added.
const renderer_core::RenderScene& scene(int max_size) {
  static std::map<int, renderer_core::RenderScene> scenes;
  auto it = scenes.find(max_size);
  if (it == scenes.end()) it = scenes.emplace(max_size, bench_scene::make_scene(max_size)).first;
  return it->second;
}

// The argument (80, 40 or 20) picks the cached scene with that largest shape box; only
// render_scene at scale 1 is inside the timed loop.
void BM_render_scene_1080p_2000_shapes(benchmark::State& state) {
  const auto& s = scene(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto p = renderer_raster::render_scene(qm_test::render_context(), s, 1.0f);
    benchmark::DoNotOptimize(p.ok());
  }
}
BENCHMARK(BM_render_scene_1080p_2000_shapes)->Arg(80)->Arg(40)->Arg(20)->Unit(benchmark::kMillisecond);

// One group of 50 shapes over the whole 1080p frame, with and without a
// 100 x 100 clip: the clip must cost a small offscreen, not a full frame.
void BM_clipped_group(benchmark::State& state) {
  using namespace renderer_core;
  // The group spans the whole frame, so without a clip its 50 shapes cover the same area as in the
  // full scene.
  node::Group g;
  g.width = 1920, g.height = 1080;
  const auto& src = scene(80).children;
  // Copies the first 50 top-level nodes of the reference scene, whatever their kind, into the
  // group.
  for (int i = 0; i < 50; ++i) g.children.push_back(src[static_cast<std::size_t>(i)]);
  if (state.range(0)) {
    // The clip fields are fractions of the 1920 x 1080 group: 900 / 1920 and 500 / 1080 put the
    // corner at pixel (900, 500), and 100 / 1920 of 1920 gives a box 100 pixels wide.
    g.clip_x = 900.0 / 1920, g.clip_y = 500.0 / 1080, g.clip_w = 100.0 / 1920, g.clip_h = 100.0 / 1080;
  }
  RenderScene s{1920, 1080, {1, 1, 1, 1}, {RenderNode{1, std::move(g)}}};
  for (auto _ : state) {
    auto p = renderer_raster::render_scene(qm_test::render_context(), s, 1.0f);
    benchmark::DoNotOptimize(p.ok());
  }
}
BENCHMARK(BM_clipped_group)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The 1200 top-level shapes of the reference scene, once through
// render_scene and once as the plainest cairo calls that draw the same
// paths: the difference is what our own layer costs.
renderer_core::RenderScene top_level_scene() {
  // A copy of the cached scene, so dropping its groups leaves the cached one whole; shapes nested
  // inside groups are dropped with them.
  renderer_core::RenderScene s = scene(80);
  std::erase_if(s.children, [](const renderer_core::RenderNode& n) {
    return std::holds_alternative<renderer_core::node::Group>(n.kind);
  });
  return s;
}

void BM_top_level_shapes_render_scene(benchmark::State& state) {
  const auto s = top_level_scene();
  for (auto _ : state) {
    auto p = renderer_raster::render_scene(qm_test::render_context(), s, 1.0f);
    benchmark::DoNotOptimize(p.ok());
  }
}
BENCHMARK(BM_top_level_shapes_render_scene)->Unit(benchmark::kMillisecond);

// Fill and stroke both use the preserve calls so they draw the same path, and the new path clears
// it before the next shape; a colour with alpha 0 skips its pass, and the style's alpha scales
// each colour's own.
void plain_paint(cairo_t* cr, const renderer_core::ShapeStyle& st) {
  const auto& f = st.fill_color;
  const auto& k = st.stroke_color;
  if (f.a != 0) {
    cairo_set_source_rgba(cr, f.r, f.g, f.b, f.a * st.alpha);
    cairo_fill_preserve(cr);
  }
  if (k.a != 0) {
    cairo_set_source_rgba(cr, k.r, k.g, k.b, k.a * st.alpha);
    cairo_set_line_width(cr, st.stroke_width);
    cairo_stroke_preserve(cr);
  }
  cairo_new_path(cr);
}

void BM_top_level_shapes_plain_cairo(benchmark::State& state) {
  using namespace renderer_core;
  const auto s = top_level_scene();
  for (auto _ : state) {
    // The surface is created and destroyed inside the loop, so every iteration pays for a fresh
    // 1920 x 1080 buffer.
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
    cairo_t* cr = cairo_create(surf);
    cairo_set_miter_limit(cr, 4);
    // The scene's fill colour is painted over the whole frame before any shape.
    cairo_set_source_rgb(cr, s.fill_color.r, s.fill_color.g, s.fill_color.b);
    cairo_paint(cr);
    for (const RenderNode& n : s.children) {
      if (auto* r = std::get_if<node::Rect>(&n.kind)) {
        cairo_rectangle(cr, r->x, r->y, r->width, r->height);
        plain_paint(cr, r->style);
      } else if (auto* e = std::get_if<node::Ellipse>(&n.kind)) {
        // Four cubic quarter arcs with the usual circle constant 0.55228475; for x = 0 and width
        // 100 the path starts at (100, ry) and goes down, left, up and back.
        double rx = e->width / 2, ry = e->height / 2, k = 0.55228475;
        double x = e->x, y = e->y;
        cairo_move_to(cr, x + 2 * rx, y + ry);
        cairo_curve_to(cr, x + 2 * rx, y + ry + k * ry, x + rx + k * rx, y + 2 * ry, x + rx, y + 2 * ry);
        cairo_curve_to(cr, x + rx - k * rx, y + 2 * ry, x, y + ry + k * ry, x, y + ry);
        cairo_curve_to(cr, x, y + ry - k * ry, x + rx - k * rx, y, x + rx, y);
        cairo_curve_to(cr, x + rx + k * rx, y, x + 2 * rx, y + ry - k * ry, x + 2 * rx, y + ry);
        cairo_close_path(cr);
        plain_paint(cr, e->style);
      } else if (auto* p = std::get_if<node::Path>(&n.kind)) {
        // cx and cy track the current point, because a cubic's first control point is an offset
        // from it and its second an offset from the cubic's own end point.
        double cx = 0, cy = 0;
        for (const PathCmd& c : p->children) {
          if (auto* m = std::get_if<path_cmd::Move>(&c)) {
            cairo_move_to(cr, cx = m->x, cy = m->y);
          } else if (auto* cu = std::get_if<path_cmd::Cubic>(&c)) {
            cairo_curve_to(cr, cx + cu->c1_x, cy + cu->c1_y, cu->x + cu->c2_x, cu->y + cu->c2_y, cu->x,
                           cu->y);
            cx = cu->x, cy = cu->y;
          } else if (std::holds_alternative<path_cmd::Close>(c)) {
            cairo_close_path(cr);
          }
        }
        plain_paint(cr, p->style);
      }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surf);
  }
}
BENCHMARK(BM_top_level_shapes_plain_cairo)->Unit(benchmark::kMillisecond);

// The 16:9 reference scene is drawn into a 1000 x 1000 target, which takes the letterboxing path.
void BM_render_scene_fit_1000x1000(benchmark::State& state) {
  for (auto _ : state) {
    auto p = renderer_raster::render_scene_fit(qm_test::render_context(), scene(80), 1000, 1000);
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
  // The size of one JSON output times the iteration count gives the throughput; json_bytes reports
  // that one size.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_write_scene_json)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
