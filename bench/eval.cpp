// Frame evaluation (build_scene) on one thread with logging filtered to
// "info": (a) 10 000 constant rectangles; (b) 1 000 rectangles with 100
// keyframes each (steps, linear stretches and holds) in their x, evaluated
// at random frames, and the same with six attributes of 100 keyframes each;
// (c) a column of 100, 1 000 and 2 000 one-line texts, each placed by
// default_x and default_y (their layouts are cache hits after the first
// frame: what is timed is the evaluation and its measuring). The counter
// `ns_per_text` shows whether the column costs in proportion to its texts;
// (d) a column of 34, 1 000 and 10 000 rectangles each as high as the place
// of the one before it asks, and columns of groups whose rectangles are as
// high as the natural size of the group before them asks (`ns_per_child`,
// `ns_per_group`: in proportion to the children again).
//
// Heap allocations are counted by replacing the global allocator: the
// counter `allocs_per_frame` is what one build_scene call allocates, which
// is the scene's own lists, not the attributes.

#include "engine/eval.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "bench_animation.hpp"
#include "common/log.hpp"
#include "engine/animdef.hpp"
#include "support/render_context.hpp"

// ---- Counting allocator

namespace {
std::atomic<std::int64_t> g_allocs{0};

void* counted(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void* counted_aligned(std::size_t n, std::align_val_t a) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  std::size_t align = static_cast<std::size_t>(a);
  void* p = std::aligned_alloc(align, (n + align - 1) / align * align);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t n) {
  return counted(n);
}
void* operator new[](std::size_t n) {
  return counted(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* operator new(std::size_t n, std::align_val_t a) {
  return counted_aligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return counted_aligned(n, a);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}

namespace {

constexpr std::uint32_t kFrames = 1000;

std::string scene_json(const std::string& nodes, std::size_t count) {
  std::string roots;
  roots.reserve(count * 7);
  for (std::size_t i = 1; i <= count; ++i) {
    if (i > 1) roots += ',';
    roots += std::to_string(i);
  }
  return R"({"scene": {"frames": )" + std::to_string(kFrames) +
         R"(, "fill_color": "#202020", "width": 1920, "height": 1080, "children": [)" + roots +
         R"(]}, "nodes": [)" + nodes + "]}";
}

using bench_animation::parse;

std::shared_ptr<const engine::Animation> constant_rects(std::size_t count) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> pos(0, 1900), size(4, 200);
  std::string nodes;
  nodes.reserve(count * 200);
  for (std::size_t i = 1; i <= count; ++i) {
    if (i > 1) nodes += ',';
    nodes += R"({"id": )" + std::to_string(i) + R"(, "kind": "rect", "x": )" + std::to_string(pos(rng)) +
             R"(, "y": )" + std::to_string(pos(rng) / 2) + R"(, "width": )" + std::to_string(size(rng)) +
             R"(, "height": )" + std::to_string(size(rng)) +
             R"(, "z_level": 0, "fill_color": "#3366cc", "stroke_color": "", "stroke_width": 0, "alpha": 1})";
  }
  return parse(scene_json(nodes, count));
}

// 100 keyframes at distinct random frames below kFrames: about a third
// steps, a half linear, the rest holds (never the first).
std::string keyframes(std::mt19937& rng, bool colour) {
  std::vector<std::uint32_t> frames(kFrames);
  for (std::uint32_t i = 0; i < kFrames; ++i) frames[i] = i;
  std::shuffle(frames.begin(), frames.end(), rng);
  frames.resize(100);
  std::sort(frames.begin(), frames.end());
  std::uniform_real_distribution<double> value(0, 1);
  std::string out = R"({"values": [)";
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i > 0) out += ',';
    const double kind = value(rng);
    if (i > 0 && kind < 0.15) {
      out += R"({"frame": )" + std::to_string(frames[i]) + R"(, "op": "hold"})";
      continue;
    }
    std::string v;
    if (colour) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\"#%06x\"", static_cast<unsigned>(value(rng) * 0xffffff));
      v = buf;
    } else {
      v = std::to_string(value(rng) * 500);
    }
    out += "[" + std::to_string(frames[i]) + ", " + v + (kind < 0.5 ? R"(, "S"])" : R"(, "L"])");
  }
  return out + "]}";
}

// Rectangles whose first `animated` attributes of x, y, width, height, fill
// colour and alpha have 100 keyframes each; the others are constants.
std::shared_ptr<const engine::Animation> keyframed_rects(std::size_t count, int animated) {
  std::mt19937 rng(12);
  const char* keys[] = {"x", "y", "width", "height", "fill_color", "alpha"};
  const char* constants[] = {"10", "20", "30", "40", R"("#3366cc")", "1"};
  std::string nodes;
  for (std::size_t i = 1; i <= count; ++i) {
    if (i > 1) nodes += ',';
    nodes += R"({"id": )" + std::to_string(i) + R"(, "kind": "rect")";
    for (int k = 0; k < 6; ++k) {
      nodes += std::string(", \"") + keys[k] + "\": ";
      nodes += k < animated ? keyframes(rng, k == 4) : constants[k];
    }
    nodes += R"(, "z_level": 0, "stroke_color": "", "stroke_width": 0})";
  }
  return parse(scene_json(nodes, count));
}

void run(benchmark::State& state, const engine::Animation& anim, bool random_frames, double attrs) {
  common::log::set_filter("info");
  std::mt19937 rng(13);
  std::uniform_int_distribution<std::uint32_t> frame(0, kFrames - 1);
  std::int64_t allocs = 0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    const std::uint32_t f = random_frames ? frame(rng) : 0;
    const std::int64_t before = g_allocs.load(std::memory_order_relaxed);
    auto scene = engine::build_scene(qm_test::render_context(), anim, f);
    allocs += g_allocs.load(std::memory_order_relaxed) - before;
    ++frames;
    if (!scene.ok()) {
      state.SkipWithError(scene.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(scene);
  }
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / static_cast<double>(frames ? frames : 1);
  state.counters["ns_per_attr"] = benchmark::Counter(
      static_cast<double>(frames) * attrs, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ConstantRects10k(benchmark::State& state) {
  static auto anim = constant_rects(10000);
  run(state, *anim, false, 10000 * 9.0);
}
BENCHMARK(BM_ConstantRects10k)->Unit(benchmark::kMillisecond);

// 100 keyframes per node, in its x.
void BM_KeyframedRects1k(benchmark::State& state) {
  static auto anim = keyframed_rects(1000, 1);
  run(state, *anim, true, 1000 * 9.0);
}
BENCHMARK(BM_KeyframedRects1k)->Unit(benchmark::kMillisecond);

// Six attributes of each node with 100 keyframes each.
void BM_KeyframedRects1kSixAttributes(benchmark::State& state) {
  static auto anim = keyframed_rects(1000, 6);
  run(state, *anim, true, 1000 * 9.0);
}
BENCHMARK(BM_KeyframedRects1kSixAttributes)->Unit(benchmark::kMillisecond);

// A column of `count` texts (text, t_group, t_span each).
std::shared_ptr<const engine::Animation> column_of_texts(std::size_t count) {
  const std::string style =
      R"("fill_color": "black", "stroke_color": "", "stroke_width": 0, "alpha": 1, "font": "DejaVu Sans", )"
      R"("font_size": 12, "font_weight": 400, "italic": false)";
  std::string children, nodes;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string t = std::to_string(2 + 3 * i), g = std::to_string(3 + 3 * i),
                      sp = std::to_string(4 + 3 * i);
    children += (i ? ", " : "") + t;
    nodes += R"(, {"id": )" + t + R"(, "kind": "text", "x": {"fn": "default_x", "node": )" + t +
             R"(}, "y": {"fn": "default_y", "node": )" + t + R"(}, "z_level": 0, )" + style +
             R"(, "children": [)" + g + "]}";
    nodes += R"(, {"id": )" + g + R"(, "kind": "t_group", )" + style + R"(, "children": [)" + sp + "]}";
    nodes += R"(, {"id": )" + sp + R"(, "kind": "t_span", "text": "line )" + std::to_string(i) +
             R"( of the column", )" + style + "}";
  }
  return parse(
      R"([{"scene": {"name": "column", "frames": 1, "fill_color": "white", "width": 1920, )"
      R"("height": 1080, "children": [1], "cues": []}, "nodes": [{"id": 1, "kind": "group", "x": 0, )"
      R"("y": 0, "width": 1920, "height": 1080, "alpha": 1, "rotation": 0, "pivot_x": 0, "pivot_y": 0, )"
      R"("scale_x": 1, "scale_y": 1, "z_level": 0, "clip_x": 0, "clip_y": 0, "clip_w": 1920, )"
      R"("clip_h": 1080, "layout": {"kind": "column", "gap": 2, "align": 0, "reserve": false}, )"
      R"("children": [)" +
      children + "]}" + nodes + "]}]");
}

void BM_ColumnOfTexts(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  auto anim = column_of_texts(count);
  run(state, *anim, false, static_cast<double>(count));
  state.counters["ns_per_text"] =
      benchmark::Counter(static_cast<double>(state.iterations() * count),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ColumnOfTexts)->Arg(100)->Arg(1000)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

// The group of a scene of 1920 × 1080 with `layout` and `children`, then
// `nodes` (each beginning with a comma).
std::shared_ptr<const engine::Animation> laid_out(const std::string& layout, const std::string& children,
                                                  const std::string& nodes) {
  return parse(
      R"([{"scene": {"name": "lane", "frames": 1, "fill_color": "white", "width": 1920, "height": 1080, )"
      R"("children": [1], "cues": []}, "nodes": [{"id": 1, "kind": "group", "x": 0, "y": 0, "width": 1920, )"
      R"("height": 1080, "alpha": 1, "rotation": 0, "pivot_x": 0, "pivot_y": 0, "scale_x": 1, "scale_y": 1, )"
      R"("z_level": 0, "clip_x": 0, "clip_y": 0, "clip_w": 1, "clip_h": 1, "layout": )" +
      layout + R"(, "children": [)" + children + "]}" + nodes + "]}]");
}

constexpr const char* kRectStyle =
    R"("z_level": 0, "fill_color": "#3366cc", "stroke_color": "", "stroke_width": 0, "alpha": 1)";

std::string placed(const std::string& id) {
  return R"("x": {"fn": "default_x", "node": )" + id + R"(}, "y": {"fn": "default_y", "node": )" + id + "}";
}

// A column of `count` rectangles, child k 1 + 0.0001 × default_y(k − 1) high:
// each child's extent asks for the place of the one before it.
std::shared_ptr<const engine::Animation> column_asking_the_place_before(std::size_t count) {
  std::string children, nodes;
  for (std::size_t k = 0; k < count; ++k) {
    const std::string id = std::to_string(2 + k);
    children += (k ? ", " : "") + id;
    const std::string height =
        k == 0 ? std::string("1")
               : R"({"fn": "+", "a": 1, "b": {"fn": "*", "a": 0.0001, "b": {"fn": "default_y", "node": )" +
                     std::to_string(1 + k) + "}}}";
    nodes += R"(, {"id": )" + id + R"(, "kind": "rect", )" + placed(id) + R"(, "width": 5, "height": )" +
             height + ", " + kRectStyle + "}";
  }
  return laid_out(R"({"kind": "column", "gap": 1, "align": 0, "reserve": false})", children, nodes);
}

// A column of `count` groups, each a column of two rectangles as high as half
// the natural height of the group before it, plus one, and each group as
// high as its own natural height: the sizes of neighbours.
std::shared_ptr<const engine::Animation> groups_asking_the_size_before(std::size_t count) {
  std::string children, nodes;
  for (std::size_t k = 1; k <= count; ++k) {
    const std::string g = std::to_string(10 * k), a = std::to_string(10 * k + 1),
                      b = std::to_string(10 * k + 2);
    children += (k > 1 ? ", " : "") + g;
    const std::string height =
        k == 1 ? std::string("1")
               : R"({"fn": "+", "a": 1, "b": {"fn": "*", "a": 0.5, "b": {"fn": "default_height", "node": )" +
                     std::to_string(10 * (k - 1)) + "}}}";
    nodes +=
        R"(, {"id": )" + g + R"(, "kind": "group", )" + placed(g) +
        R"(, "width": 50, "height": {"fn": "default_height", "node": )" + g +
        R"(}, "alpha": 1, "rotation": 0, "pivot_x": 0, "pivot_y": 0, "scale_x": 1, "scale_y": 1, )"
        R"("z_level": 0, "clip_x": 0, "clip_y": 0, "clip_w": 1, "clip_h": 1, "layout": {"kind": "column", )"
        R"("gap": 0, "align": 0, "reserve": false}, "children": [)" +
        a + ", " + b + "]}";
    for (const std::string& r : {a, b}) {
      nodes += R"(, {"id": )" + r + R"(, "kind": "rect", )" + placed(r) + R"(, "width": 5, "height": )" +
               height + ", " + kRectStyle + "}";
    }
  }
  return laid_out(R"({"kind": "column", "gap": 0, "align": 0, "reserve": false})", children, nodes);
}

// Each child measured once for the lane: before, 34 children went past the
// frame's node budget (2^(n/2) questions).
void BM_ColumnAskingThePlaceBefore(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  auto anim = column_asking_the_place_before(count);
  run(state, *anim, false, static_cast<double>(count) * 9.0);
  state.counters["ns_per_child"] =
      benchmark::Counter(static_cast<double>(state.iterations() * count),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ColumnAskingThePlaceBefore)->Arg(34)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Each group's natural height measured once: before, 18 groups went past the
// node budget (2^n questions).
void BM_GroupsAskingTheSizeBefore(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  auto anim = groups_asking_the_size_before(count);
  run(state, *anim, false, static_cast<double>(count) * 3 * 9.0);
  state.counters["ns_per_group"] =
      benchmark::Counter(static_cast<double>(state.iterations() * count),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GroupsAskingTheSizeBefore)->Arg(18)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
