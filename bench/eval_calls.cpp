// Frame evaluation with function calls, one thread, logging filtered to
// "info":
//   (a) a row of N rectangles, each placed by "default_x" of itself. Nothing
//       is cached between questions, so child n measures the n - 1 before
//       it: the cost grows with N squared (N = 50, 100, 200);
//   (b) a text of 50 spans and 50 rectangles placed at the spans by
//       "default_x" / "default_y" (each question evaluates the whole text
//       again; the layout itself comes from the layout cache);
//   (c) a path of 100 cubics and 100 rectangles placed along it by
//       "path_x" / "path_y" (each call evaluates and measures the path);
//   (d) all_node_bounds of 10 000 nodes (100 rotated and scaled groups of 99
//       rectangles).

#include <benchmark/benchmark.h>

#include <string>

#include "bench_animation.hpp"
#include "common/log.hpp"
#include "engine/animdef.hpp"
#include "engine/eval.hpp"
#include "engine/node_bounds.hpp"
#include "support/render_context.hpp"

namespace {

// nodes must be comma-separated JSON objects with no leading comma, and roots a comma-separated
// list of ids. The scene has 100 frames.
std::string scene_json(const std::string& nodes, const std::string& roots) {
  return R"({"scene": {"frames": 100, "fill_color": "#202020", "width": 1920, "height": 1080, "children": [)" +
         roots + R"(]}, "nodes": [)" + nodes + "]}";
}

using bench_animation::parse;

// Closes the rect object, so the size argument of rect() must begin with a comma.
constexpr const char* kRectRest =
    R"(, "z_level": 0, "fill_color": "#3366cc", "stroke_color": "", "stroke_width": 0, "alpha": 1})";

// For example, rect(5, "10", "20", R"(, "width": 4, "height": 4)") gives {"id": 5, "kind": "rect",
// "x": 10, "y": 20, "width": 4, "height": 4, ...}.
std::string rect(unsigned id, const std::string& x, const std::string& y, const std::string& size) {
  return R"({"id": )" + std::to_string(id) + R"(, "kind": "rect", "x": )" + x + R"(, "y": )" + y + size +
         kRectRest;
}

// For example, call_on("default_x", 7) gives {"fn": "default_x", "node": 7}.
std::string call_on(const char* fn, unsigned node) {
  return R"({"fn": ")" + std::string(fn) + R"(", "node": )" + std::to_string(node) + "}";
}

// keys must supply the position, size, transform and layout. This helper adds alpha, z_level, the
// clip and the children.
std::string group(unsigned id, const std::string& keys, const std::string& children) {
  return R"({"id": )" + std::to_string(id) + R"(, "kind": "group", )" + keys +
         R"(, "alpha": 1, "z_level": 0, "clip_x": 0, "clip_y": 0, "clip_w": 1, "clip_h": 1, "children": [)" +
         children + "]}";
}

// Group 1 holds rectangles with ids 2 to n + 1, each placed by default_x and default_y of its own
// id. Their widths 4 + i % 7 vary from 4 to 10, so every position depends on the widths before it.
std::shared_ptr<const engine::Animation> row_of(unsigned n) {
  std::string nodes, children;
  for (unsigned i = 2; i < n + 2; ++i) {
    nodes += ", " + rect(i, call_on("default_x", i), call_on("default_y", i),
                         R"(, "width": )" + std::to_string(4 + i % 7) + R"(, "height": 20)");
    // No comma goes before the first child, id 2.
    children += (i > 2 ? "," : "") + std::to_string(i);
  }
  const std::string keys =
      R"("x": 0, "y": 0, "width": 1900, "height": 40, "rotation": 0, "pivot_x": 0, "pivot_y": 0, "scale_x": 1, "scale_y": 1, "layout": {"kind": "row", "gap": 2, "align": 0.5, "reserve": false})";
  // Each entry in nodes begins with ", ", so appending it right after the group object keeps the
  // array valid.
  return parse(scene_json(group(1, keys, children) + nodes, "1"));
}

constexpr const char* kStyle = R"("fill_color": "white", "stroke_color": "", "stroke_width": 0, "alpha": 1)";

// Text 1 has spans 100 to 149. Each span i has a marker rectangle 200 + i placed at it, and the
// markers are roots next to the text.
std::shared_ptr<const engine::Animation> spans_with_markers() {
  constexpr unsigned kSpans = 50;
  std::string nodes =
      R"({"id": 1, "kind": "text", "x": 100, "y": 100, "z_level": 0, )" + std::string(kStyle) +
      R"(, "font": "DejaVu Sans", "font_size": 24, "font_weight": 400, "italic": false, "children": [)";
  for (unsigned i = 0; i < kSpans; ++i) nodes += (i ? "," : "") + std::to_string(100 + i);
  nodes += "]}";
  std::string roots = "1";
  for (unsigned i = 0; i < kSpans; ++i) {
    const unsigned span = 100 + i;
    // Five words a line, ten lines.
    const std::string text = std::string("word") + std::to_string(i) + (i % 5 == 4 ? "\\n" : " ");
    nodes +=
        R"(, {"id": )" + std::to_string(span) + R"(, "kind": "t_span", )" + kStyle +
        R"(, "font": {"expr": "DejaVu Sans"}, "font_size": {"expr": 24}, "font_weight": 400, "italic": false, "text": ")" +
        text + "\"}";
    const unsigned marker = 200 + i;
    nodes += ", " + rect(marker, call_on("default_x", span), call_on("default_y", span),
                         R"(, "width": 4, "height": 4)");
    roots += "," + std::to_string(marker);
  }
  return parse(scene_json(nodes, roots));
}

// Path 1 holds move 2 and cubics 3 to 102. The riders get ids 1000 to 1099.
std::shared_ptr<const engine::Animation> path_with_riders() {
  constexpr unsigned kCubics = 100, kRiders = 100;
  std::string nodes = R"({"id": 1, "kind": "path", "z_level": 0, "crop_start": 0, "crop_end": 1, )" +
                      std::string(kStyle) + R"(, "children": [2)";
  for (unsigned i = 0; i < kCubics; ++i) nodes += "," + std::to_string(3 + i);
  nodes += R"(]}, {"id": 2, "kind": "move", "x": 0, "y": 500})";
  for (unsigned i = 0; i < kCubics; ++i) {
    // End points step 19 along y = 500, for example i = 0 ends at 19 and i = 99 at 1900. The
    // control y values flip sign from one cubic to the next.
    nodes += R"(, {"id": )" + std::to_string(3 + i) + R"(, "kind": "cubic", "x": )" +
             std::to_string(19 * (i + 1)) + R"(, "y": 500, "c1_x": 5, "c1_y": )" + (i % 2 ? "-80" : "80") +
             R"(, "c2_x": -5, "c2_y": )" + (i % 2 ? "-80" : "80") + "}";
  }
  std::string roots = "1";
  for (unsigned i = 0; i < kRiders; ++i) {
    // t is the midpoint of each hundredth, from 0.005 to 0.995. std::to_string writes it as, for
    // example, "0.005000".
    const std::string t = std::to_string((i + 0.5) / kRiders);
    const unsigned id = 1000 + i;
    nodes += ", " + rect(id, R"({"fn": "path_x", "node": 1, "t": )" + t + "}",
                         R"({"fn": "path_y", "node": 1, "t": )" + t + "}", R"(, "width": 4, "height": 4)");
    roots += "," + std::to_string(id);
  }
  return parse(scene_json(nodes, roots));
}

// Each group takes one id and then 99 for its rectangles, so 100 groups use ids 1 to 10000.
std::shared_ptr<const engine::Animation> many_nodes() {
  constexpr unsigned kGroups = 100, kPerGroup = 99;
  std::string nodes, roots;
  unsigned id = 1;
  for (unsigned g = 0; g < kGroups; ++g) {
    const unsigned gid = id++;
    std::string children;
    for (unsigned r = 0; r < kPerGroup; ++r) {
      const unsigned rid = id++;
      children += (r ? "," : "") + std::to_string(rid);
      // Rectangles are spread from x 0 to 294 and y 0 to 45 inside their group.
      nodes += ", " +
               rect(rid, std::to_string(r * 3), std::to_string(r % 10 * 5), R"(, "width": 10, "height": 10)");
    }
    const std::string keys =
        R"("x": )" + std::to_string(g * 19) + R"(, "y": 100, "width": 300, "height": 50, "rotation": )" +
        std::to_string(g * 7) +
        R"(, "pivot_x": 0.5, "pivot_y": 0.5, "scale_x": 1.5, "scale_y": 0.75, "layout": {"kind": "center"})";
    nodes += ", " + group(gid, keys, children);
    roots += (g ? "," : "") + std::to_string(gid);
  }
  // substr(2) drops the ", " in front of the first node, because here nothing comes before it.
  return parse(scene_json(nodes.substr(2), roots));
}

// Frame 0 is evaluated each iteration. A failed build ends the run with the engine's message, so
// failing runs are not timed.
void build(benchmark::State& state, const engine::Animation& anim) {
  common::log::set_filter("info");
  for (auto _ : state) {
    auto scene = engine::build_scene(qm_test::render_context(), anim, 0);
    if (!scene.ok()) {
      state.SkipWithError(scene.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(scene);
  }
}

void BM_RowPlacedByDefaultX(benchmark::State& state) {
  // Parsed again for each Arg, since the row's length changes; the other benchmarks keep a static
  // animation that is parsed once.
  const auto anim = row_of(static_cast<unsigned>(state.range(0)));
  build(state, *anim);
  // Seconds per placed child: it grows with the row's length.
  state.counters["per_child"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RowPlacedByDefaultX)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_TextWith50PositionedSpans(benchmark::State& state) {
  static const auto anim = spans_with_markers();
  build(state, *anim);
}
BENCHMARK(BM_TextWith50PositionedSpans)->Unit(benchmark::kMicrosecond);

void BM_PathOf100CubicsWith100Riders(benchmark::State& state) {
  static const auto anim = path_with_riders();
  build(state, *anim);
}
BENCHMARK(BM_PathOf100CubicsWith100Riders)->Unit(benchmark::kMicrosecond);

void BM_AllNodeBounds10k(benchmark::State& state) {
  common::log::set_filter("info");
  static const auto anim = many_nodes();
  std::size_t n = 0;
  for (auto _ : state) {
    auto bounds = engine::all_node_bounds(qm_test::render_context(), *anim, 0);
    n = bounds.size();
    benchmark::DoNotOptimize(bounds);
  }
  // This is the size from the last iteration, which is the same on every frame 0 call.
  state.counters["nodes"] = static_cast<double>(n);
}
BENCHMARK(BM_AllNodeBounds10k)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
