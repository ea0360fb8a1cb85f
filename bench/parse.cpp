// Parsing speed and peak memory of parse_animation on generated documents:
// a mixed one of about 20 MB (many scenes, thousands of nodes of every kind
// with constant, keyframed, called and inherited attributes), one heavy in
// keyframes and one heavy in nested calls; and on the scenes of the
// thread-scaling runs (bench/scaling_scenes.hpp), whose reading comes before
// the first frame of a batch run: 4 MB of rectangles and 0.2 MB of labels.
//
// `bench_parse --files=A.json,B.json [--rounds=N]` instead parses each named
// file N times (5 by default) and prints the median time and speed of one
// parse; under `valgrind --tool=callgrind` with
// `--toggle-collect='engine::parse_animation*'` it counts the instructions of
// the parses alone (divide by N).
//
// Peak memory is counted by replacing the global allocator: the counters
// report the most heap in use at once while parsing (the model and every
// temporary), without and with the document text itself, per byte of text.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "engine/animdef.hpp"
#include "scaling_scenes.hpp"

// ---- Counting allocator

namespace {
// While false the hooks below pass every allocation and free through uncounted; peak_heap_of_parse
// sets it only around one parse, so the timed loops never pay for the atomic updates.
std::atomic<bool> g_counting{false};
// Counted in usable block size, not requested size, and reset to zero for each measurement, so a
// block allocated before the reset and freed while counting lowers it.
std::atomic<std::int64_t> g_in_use{0};
std::atomic<std::int64_t> g_peak{0};

void note_alloc(void* p) {
  if (!p || !g_counting.load(std::memory_order_relaxed)) return;
  // fetch_add returns the total before the addition, so the size is added once more to get the
  // total including this block: 1000 in use plus a 48-byte block gives now = 1048.
  std::int64_t now = g_in_use.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                     static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t peak = g_peak.load(std::memory_order_relaxed);
  // On failure compare_exchange_weak reloads the stored peak into peak and the loop retries; it
  // ends once the stored peak is at least now, whichever thread raised it.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
// Subtracts the same usable size note_alloc added, so a block both allocated and freed while
// counting leaves g_in_use unchanged.
void note_free(void* p) {
  if (p && g_counting.load(std::memory_order_relaxed))
    g_in_use.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
}
void* counted_alloc(std::size_t n) {
  // A zero-byte request asks for one byte, so a null pointer can only mean failure.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
void* counted_aligned(std::size_t n, std::align_val_t a) {
  std::size_t align = static_cast<std::size_t>(a);
  // aligned_alloc takes a size that is a multiple of the alignment, so n is rounded up: n = 100
  // with 64-byte alignment gives (163 / 64) * 64 = 128.
  void* p = std::aligned_alloc(align, (n + align - 1) / align * align);
  if (!p) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
// Every operator delete form below ends here; the size and alignment given to delete are ignored,
// since free and malloc_usable_size need only the pointer.
void counted_free(void* p) {
  note_free(p);
  std::free(p);
}
}  // namespace

// Replacing the global operator new sends every heap allocation in the program, the parser's and
// the std containers' alike, through the counting hooks.
void* operator new(std::size_t n) {
  return counted_alloc(n);
}
void* operator new[](std::size_t n) {
  return counted_alloc(n);
}
// The nothrow forms return null on failure instead of throwing; note_alloc skips null.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  void* p = std::malloc(n ? n : 1);
  note_alloc(p);
  return p;
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  void* p = std::malloc(n ? n : 1);
  note_alloc(p);
  return p;
}
void* operator new(std::size_t n, std::align_val_t a) {
  return counted_aligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return counted_aligned(n, a);
}
void operator delete(void* p) noexcept {
  counted_free(p);
}
void operator delete[](void* p) noexcept {
  counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  counted_free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  counted_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  counted_free(p);
}

// ---- Document generator

namespace {

// Writes a JSON animation document from a xorshift sequence with a fixed seed, so a new Gen with a
// given Mix and target size produces the same text on every run.
class Gen {
 public:
  // The first three fields are cumulative thresholds on a roll from 0 to 99; what is left below
  // 100 after their sum gives plain constants, 60 percent for 25, 10 and 5.
  struct Mix {
    int keyframed;   // percent of attributes that are keyframed
    int called;      // percent that are calls
    int inherited;   // percent that are inherited constants
    int keyframes;   // keyframes per keyframed attribute
    int call_depth;  // nesting of arithmetic calls
  };

  explicit Gen(Mix mix) : mix_(mix) {}

  // Whole scenes are appended until the text reaches target_bytes, so the result overshoots by up
  // to one scene plus the closing bracket; out_ is cleared first because the previous call moved
  // it out.
  std::string document(std::size_t target_bytes) {
    out_.clear();
    out_.reserve(target_bytes + target_bytes / 8);
    out_ += "[\n";
    int scene = 0;
    while (out_.size() < target_bytes) {
      if (scene > 0) out_ += ",\n";
      write_scene(scene++);
    }
    out_ += "\n]\n";
    return std::move(out_);
  }

 private:
  // Xorshift with shifts 13, 17 and 5; the nonzero seed keeps the state from reaching zero, where
  // it would stay.
  std::uint32_t rnd() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  int pick(int n) { return static_cast<int>(rnd() % static_cast<std::uint32_t>(n)); }
  // Uses 10000 evenly spaced steps from lo up to but never reaching hi: real(-500, 500) with rnd()
  // % 10000 = 2500 gives -500 + 1000 * 0.25 = -250.
  double real(double lo, double hi) { return lo + (hi - lo) * (rnd() % 10000) / 10000.0; }

  void num_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    out_ += buf;
  }

  // With the mixed Mix, rolls 0 to 24 give keyframes, 25 to 34 a call, 35 to 39 an inherited
  // constant and 40 to 99 a plain number; keyframes are written only at depth 0.
  void number_expr(int depth = 0) {
    int roll = pick(100);
    if (roll < mix_.keyframed && depth == 0) {
      out_ += "{\"values\": [";
      // Frames start at 0 and grow by 1 to 30 per key, so they strictly increase.
      int frame = 0;
      for (int k = 0; k < mix_.keyframes; ++k) {
        if (k) out_ += ", ";
        out_ += "{\"frame\": " + std::to_string(frame) + ", \"value\": ";
        // One value in eight is a call, started at depth 1 so it counts toward call_depth.
        if (depth < 1 && pick(8) == 0) {
          call_expr(depth + 1);
        } else {
          num_text(real(-500, 500));
        }
        // The first key always gets "S"; later keys get it one time in three and "L" otherwise.
        out_ += k == 0 || pick(3) == 0 ? ", \"tr\": \"S\"}" : ", \"tr\": \"L\"}";
        frame += 1 + pick(30);
      }
      out_ += "]}";
    } else if (roll < mix_.keyframed + mix_.called) {
      call_expr(depth);
    } else if (roll < mix_.keyframed + mix_.called + mix_.inherited) {
      out_ += "{\"expr\": ";
      num_text(real(0, 1));
      out_ += "}";
    } else {
      num_text(real(-1000, 1000));
    }
  }

  // Recurses into binary operations until call_depth or a one-in-four draw ends it with one of
  // four leaf functions; the left operand is always another call, the right one only half the
  // time, otherwise a number from 1 to 10.
  void call_expr(int depth) {
    static const char* kOps[] = {"+", "-", "*", "/", "norm"};
    // At call_depth a leaf is forced: a keyframe value in keyframe_doc starts at depth 1 with
    // call_depth 1, so it is always a single function.
    if (depth >= mix_.call_depth || pick(4) == 0) {
      switch (pick(4)) {
        case 0:
          out_ += "{\"fn\": \"default_width\", \"node\": " + std::to_string(pick(50)) + "}";
          return;
        case 1:
          out_ += "{\"fn\": \"default_x\", \"node\": " + std::to_string(pick(50)) + "}";
          return;
        case 2:
          out_ += "{\"fn\": \"path_x\", \"node\": " + std::to_string(pick(50)) + ", \"t\": ";
          num_text(real(0, 1));
          out_ += "}";
          return;
        default:
          out_ += "{\"fn\": \"node_transform_x\", \"source\": 1, \"target\": 2, \"x\": ";
          num_text(real(0, 100));
          out_ += ", \"y\": 0}";
          return;
      }
    }
    out_ += "{\"fn\": \"";
    out_ += kOps[pick(5)];
    out_ += "\", \"a\": ";
    call_expr(depth + 1);
    out_ += ", \"b\": ";
    if (pick(2)) {
      call_expr(depth + 1);
    } else {
      num_text(real(1, 10));
    }
    out_ += "}";
  }

  void color_expr() {
    static const char* kColors[] = {"\"#ff0000\"",   "\"rebeccapurple\"",    "\"rgb(10 20 30 / 50%)\"",
                                    "\"#12345678\"", "\"hsl(120 50% 50%)\"", "\"\"",
                                    "\"white\""};
    // Colors use the same keyframed percentage as numbers, but their keyframes are a fixed two-key
    // list.
    if (pick(100) < mix_.keyframed) {
      out_ +=
          "{\"values\": [{\"frame\": 0, \"value\": \"#000000\", \"tr\": \"S\"}, "
          "{\"frame\": 20, \"value\": \"#ffffff\", \"tr\": \"L\"}]}";
    } else {
      out_ += kColors[pick(7)];
    }
  }

  // Starts with a comma, so it may only follow a member already written, such as the id head
  // writes first.
  void key(const char* k) {
    out_ += ", \"";
    out_ += k;
    out_ += "\": ";
  }
  void num_key(const char* k) {
    key(k);
    number_expr();
  }
  void style() {
    key("fill_color");
    color_expr();
    key("stroke_color");
    color_expr();
    num_key("stroke_width");
    num_key("alpha");
  }
  void text_style() {
    style();
    key("font");
    out_ += pick(4) ? "\"DejaVu Sans\"" : "{\"expr\": \"DejaVu Sans\"}";
    num_key("font_size");
    num_key("font_weight");
    key("italic");
    out_ += pick(2) ? "false" : "{\"expr\": true}";
  }
  // Leaves the object open for the caller's keys and brace; start lies in 0 to 59 and end in 60 to
  // 119, so when both appear end comes after start.
  void head(int id, const char* kind) {
    out_ += "    {\"id\": " + std::to_string(id) + ", \"kind\": \"" + kind + "\"";
    if (pick(3) == 0) out_ += ", \"start\": " + std::to_string(pick(60));
    if (pick(4) == 0) out_ += ", \"end\": " + std::to_string(60 + pick(60));
  }
  void children(int first, int count) {
    key("children");
    out_ += "[";
    for (int i = 0; i < count; ++i) {
      if (i) out_ += ", ";
      out_ += std::to_string(first + i);
    }
    out_ += "]";
  }

  // One scene: a root group holding rects, ellipses, a text with spans, a
  // path with commands and an image with a layer.
  void write_scene(int index) {
    out_ += "  {\"scene\": {\"name\": \"Scene " + std::to_string(index) +
            "\", \"frames\": 120, \"fill_color\": \"#202020\", \"width\": 1920, \"height\": 1080, "
            "\"children\": [1], \"cues\": [30, 60]},\n   \"nodes\": [\n";
    // Ids come out as root 1, shapes 2 to 61, text 62, spans 63 to 66, path 67, commands 68 to 75,
    // image 76 and layer 77: 77 nodes per scene, with ids repeating in every scene.
    int next = 2;
    const int shapes = 60;
    // Children of the root group are written first as ids; nodes follow.
    std::vector<int> group_children;
    for (int i = 0; i < shapes; ++i) group_children.push_back(next++);
    int text = next++;
    int span0 = next++;
    int spans = 4;
    // span0 already took one id, so the remaining three spans take the next three.
    next += spans - 1;
    int path = next++;
    int cmd0 = next;
    int cmds = 8;
    next += cmds;
    int image = next++;
    int layer = next++;

    head(1, "group");
    num_key("x");
    num_key("y");
    num_key("width");
    num_key("height");
    for (const char* k : {"alpha", "rotation", "pivot_x", "pivot_y", "scale_x", "scale_y", "z_level",
                          "clip_x", "clip_y", "clip_w", "clip_h"}) {
      num_key(k);
    }
    key("layout");
    out_ += pick(2) ? "{\"kind\": \"column\", \"gap\": 10, \"align\": 0.5, \"reserve\": false}"
                    : "{\"kind\": \"center\"}";
    key("children");
    out_ += "[";
    // Each shape id gets a separator after it, so the text, path and image ids close the list
    // without a trailing comma.
    for (int id : group_children) out_ += std::to_string(id) + ", ";
    out_ += std::to_string(text) + ", " + std::to_string(path) + ", " + std::to_string(image) + "]";
    out_ += "}";

    for (int id : group_children) {
      out_ += ",\n";
      head(id, pick(3) ? "rect" : "ellipse");
      num_key("x");
      num_key("y");
      num_key("width");
      num_key("height");
      num_key("z_level");
      style();
      out_ += "}";
    }
    out_ += ",\n";
    head(text, "text");
    num_key("x");
    num_key("y");
    num_key("z_level");
    text_style();
    if (pick(2)) out_ += ", \"sh_language\": \"python\", \"sh_theme\": \"InspiredGitHub\"";
    children(span0, spans);
    out_ += "}";
    for (int s = 0; s < spans; ++s) {
      out_ += ",\n";
      head(span0 + s, "t_span");
      key("text");
      out_ += "\"Some words of the span, with \\\"quotes\\\" and \\u00e9\"";
      text_style();
      out_ += "}";
    }
    out_ += ",\n";
    head(path, "path");
    num_key("z_level");
    num_key("crop_start");
    num_key("crop_end");
    style();
    children(cmd0, cmds);
    out_ += "}";
    for (int c = 0; c < cmds; ++c) {
      out_ += ",\n";
      const char* kinds[] = {"move", "line", "cubic", "close"};
      // The first command is a move, the last a close, and the six between are each line or cubic,
      // from kinds[1] or kinds[2].
      const char* k = c == 0 ? "move" : (c == cmds - 1 ? "close" : kinds[1 + pick(2)]);
      head(cmd0 + c, k);
      if (std::string(k) != "close") {
        num_key("x");
        num_key("y");
      }
      if (std::string(k) == "cubic") {
        num_key("c1_x");
        num_key("c1_y");
        num_key("c2_x");
        num_key("c2_y");
      }
      out_ += "}";
    }
    out_ += ",\n";
    head(image, "image");
    num_key("x");
    num_key("y");
    num_key("width");
    num_key("height");
    num_key("z_level");
    num_key("alpha");
    key("path");
    out_ += "\"images/picture.svg\"";
    key("keep_aspect");
    out_ += "true";
    children(layer, 1);
    out_ += "},\n";
    head(layer, "layer");
    num_key("x");
    num_key("y");
    num_key("width");
    num_key("height");
    num_key("z_level");
    num_key("alpha");
    key("layer_name");
    out_ += "\"Eyes\"}";
    out_ += "\n   ],\n   \"info\": {\"script\": \"scene.qmpy\", \"index\": " + std::to_string(index) + "}}";
  }

  Mix mix_;
  std::uint32_t state_ = 2463534242u;
  std::string out_;
};

constexpr std::size_t kTarget = 20 * 1000 * 1000;

const std::string& mixed_doc() {
  // Built once on first call, so generation happens outside the timed loop: 25 percent keyframed
  // with 4 keys, 10 percent calls, 5 percent inherited, calls nested up to 3.
  static const std::string doc = Gen({25, 10, 5, 4, 3}).document(kTarget);
  return doc;
}
const std::string& keyframe_doc() {
  // No calls are rolled here, yet keyframe values still become single-function calls one time in
  // eight.
  static const std::string doc = Gen({90, 0, 0, 12, 1}).document(kTarget);
  return doc;
}
const std::string& call_doc() {
  // With no keyframed share, the keyframes field is never used.
  static const std::string doc = Gen({0, 90, 0, 0, 6}).document(kTarget);
  return doc;
}

// The most heap in use at once during one parse, beyond what was in use
// before it.
std::int64_t peak_heap_of_parse(const std::string& doc) {
  g_in_use.store(0);
  g_peak.store(0);
  // Counting starts only after both counters are reset, so no hook sees a half-reset state.
  g_counting.store(true);
  {
    // The result is destroyed before counting stops, so its frees are counted too, but they cannot
    // lower the peak already recorded.
    auto result = engine::parse_animation(doc);
    benchmark::DoNotOptimize(result);
  }
  g_counting.store(false);
  return g_peak.load();
}

void run(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) {
    auto result = engine::parse_animation(doc);
    if (!result.ok()) {
      state.SkipWithError(result.error().message.c_str());
      return;
    }
    // Dropping the animation is not part of parsing.
    state.PauseTiming();
    result = common::Error("");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(doc.size()));
  const double size = static_cast<double>(doc.size());
  // One extra untimed parse after the loop measures memory, so the hooks never slow the timed
  // parses.
  const double peak = static_cast<double>(peak_heap_of_parse(doc));
  state.counters["doc_MB"] = size / 1e6;
  state.counters["peak_heap_x"] = peak / size;
  // A 20 MB text whose parse peaks at 60 MB gives peak_heap_x 3.0 and peak_with_text_x 4.0.
  state.counters["peak_with_text_x"] = (peak + size) / size;
}

const std::string& rects_doc() {
  static const std::string doc = scaling_scenes::rects_json();
  return doc;
}
const std::string& labels_doc() {
  static const std::string doc = scaling_scenes::labels_json();
  return doc;
}

void BM_ParseMixed(benchmark::State& state) {
  run(state, mixed_doc());
}
void BM_ParseKeyframeHeavy(benchmark::State& state) {
  run(state, keyframe_doc());
}
void BM_ParseCallHeavy(benchmark::State& state) {
  run(state, call_doc());
}

void BM_ParseRects(benchmark::State& state) {
  run(state, rects_doc());
}
void BM_ParseLabels(benchmark::State& state) {
  run(state, labels_doc());
}

BENCHMARK(BM_ParseMixed)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ParseKeyframeHeavy)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ParseCallHeavy)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ParseRects)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ParseLabels)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The median of `rounds` parses of each file, printed one line a file.
int parse_files(const std::string& list, int rounds) {
  std::stringstream names(list);
  std::string name;
  // Names are split at commas; the first unreadable file or failed parse ends the run with status
  // 1, leaving later files unparsed.
  while (std::getline(names, name, ',')) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", name.c_str());
      return 1;
    }
    // The whole file is read before timing, so only parse_animation is timed.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      auto result = engine::parse_animation(text);
      auto t1 = std::chrono::steady_clock::now();
      if (!result.ok()) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), result.error().message.c_str());
        return 1;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    // main keeps rounds at least 1, so ms is never empty; with an even count this takes the upper
    // middle value, index 2 of 4.
    const double median = ms[ms.size() / 2];
    // Bytes per millisecond divided by 1000 gives MB/s: 20,000,000 bytes in 100 ms gives 200 MB/s.
    std::printf("%s: %zu bytes, median of %d parses %.3f ms, %.1f MB/s\n", name.c_str(), text.size(), rounds,
                median, static_cast<double>(text.size()) / 1e3 / median);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* files = nullptr;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    // Flags are read before benchmark::Initialize; with --files the benchmark library is never
    // started.
    if (std::strncmp(argv[i], "--files=", 8) == 0) files = argv[i] + 8;
    // A value that is not a number reads as 0 and, like any negative count, is raised to 1.
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
  }
  if (files) return parse_files(files, rounds);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
