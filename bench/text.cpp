// Text: layout misses (a 100-character span, a 1000-character paragraph, a
// paragraph of a script its font lacks, which falls back cluster by
// cluster), a layout-cache hit, highlighting a 200-line Python file (and
// 30-line files on 1 and 8 threads at once), a 1080p frame with 2000 glyphs
// on one thread, layout throughput of 1 and 8 threads laying out distinct
// texts at once, 1 and 8 first frames of 300 labels at once, frames of
// texts of many different large colour glyph pictures, and the layouts of
// 20 frames of characters that fall back to other fonts and of emoji.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <sys/resource.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/utf8.hpp"
#include "renderer_core/draw/text_draw.hpp"
#include "renderer_core/font_resources.hpp"
#include "renderer_core/highlight/highlight.hpp"
#include "renderer_core/test_font.hpp"
#include "renderer_core/text/glyph_cache.hpp"
#include "renderer_core/text/glyph_pictures.hpp"
#include "renderer_core/text/text_layout.hpp"
#include "renderer_core/text/thread_resources.hpp"
#include "renderer_raster/render.hpp"
#include "support/image_fixtures.hpp"
#include "support/render_context.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace renderer_core;

void init() {}

RenderTextSpan make_span(std::string text, double size = 20, const char* family = "DejaVu Sans") {
  RenderTextSpan s;
  s.text = SharedStr(text);
  s.style.fill_color = Inheritable<Color>::Set(Color{0, 0, 0, 1});
  s.style.stroke_color = Inheritable<Color>::Set(Color{0, 0, 0, 0});
  s.style.stroke_width = Inheritable<double>::Set(0);
  s.style.alpha = Inheritable<double>::Set(1);
  s.style.font_family = Inheritable<SharedStr>::Set(SharedStr(family));
  s.style.font_size = Inheritable<double>::Set(size);
  s.style.font_weight = Inheritable<double>::Set(400);
  s.style.italic = Inheritable<bool>::Set(false);
  return s;
}

// Words of 2 to 9 letters separated by spaces, `chars` characters in all.
std::string words(std::size_t chars, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < chars) {
    std::size_t n = 2 + rng() % 8;
    for (std::size_t i = 0; i < n && out.size() < chars; ++i)
      out.push_back(static_cast<char>('a' + rng() % 26));
    if (out.size() < chars) out.push_back(' ');
  }
  return out;
}

// Every iteration lays out a text not seen before, `base` in `family` after
// a counter (the cache is emptied now and then, outside the timing, so it
// does not grow without bound).
void layout_misses(benchmark::State& state, const std::string& base, const char* family = "DejaVu Sans") {
  init();
  auto tr = thread_resources(qm_test::fonts());
  std::uint64_t n = 0;
  for (auto _ : state) {
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "%07llu ", static_cast<unsigned long long>(n++));
    RenderTextSpan s = make_span(prefix + base, 20, family);
    const RenderTextSpan* refs[] = {&s};
    benchmark::DoNotOptimize(layout_spans(qm_test::render_context(), *tr, refs));
    if (n % 64 == 0) {
      state.PauseTiming();
      qm_test::render_context().layouts().clear();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_layout_miss_100_chars(benchmark::State& state) {
  layout_misses(state, words(100 - 8, 7));
}
BENCHMARK(BM_layout_miss_100_chars)->Unit(benchmark::kMicrosecond);

void BM_layout_miss_1000_char_paragraph(benchmark::State& state) {
  layout_misses(state, words(1000 - 8, 7));
}
BENCHMARK(BM_layout_miss_1000_char_paragraph)->Unit(benchmark::kMicrosecond);

// Arabic words with vowel marks in a font without Arabic: every cluster
// falls back (to an installed font that has the script), the words of the
// line as one script run.
void BM_layout_miss_fallback_paragraph(benchmark::State& state) {
  // Three-letter roots, each letter with a fatha (U+064E).
  std::mt19937 rng(11);
  std::string base;
  while (base.size() < 1000) {
    for (int i = 0; i < 3; ++i) {
      common::append_utf8(base, 0x0628 + rng() % 16);  // beh ... zain and more
      common::append_utf8(base, 0x064E);
    }
    base += ' ';
  }
  layout_misses(state, base, "Liberation Sans");
}
BENCHMARK(BM_layout_miss_fallback_paragraph)->Unit(benchmark::kMicrosecond);

void BM_layout_cache_hit(benchmark::State& state) {
  init();
  auto tr = thread_resources(qm_test::fonts());
  RenderTextSpan a = make_span(words(60, 1)), b = make_span(words(40, 2), 30);
  const RenderTextSpan* refs[] = {&a, &b};
  benchmark::DoNotOptimize(layout_spans(qm_test::render_context(), *tr, refs));
  for (auto _ : state) benchmark::DoNotOptimize(layout_spans(qm_test::render_context(), *tr, refs));
}
BENCHMARK(BM_layout_cache_hit)->Unit(benchmark::kNanosecond);

std::string python_source(int lines) {
  static const char* kLines[] = {
      "import os, sys  # standard modules",
      "from typing import Dict, List, Optional",
      "",
      "class Scene(object):",
      "    \"\"\"A scene with nodes and cue frames.\"\"\"",
      "    def __init__(self, name: str, frames: int = 24) -> None:",
      "        self.name = name",
      "        self.frames = frames * 2 + 0x10",
      "        self.nodes: List[Dict[str, float]] = []",
      "    def add(self, kind, **attrs):",
      "        if kind not in ('rect', 'ellipse', \"text\"):",
      "            raise ValueError(f'unknown kind {kind!r}')",
      "        self.nodes.append({'kind': kind, **attrs})",
      "        return len(self.nodes) - 1",
      "",
      "def build(path: Optional[str] = None) -> Scene:",
      "    scene = Scene('intro', frames=48)",
      "    for i in range(10):",
      "        scene.add('rect', x=i * 12.5, y=3.0e2, alpha=0.75)",
      "    return scene",
  };
  std::string out;
  for (int i = 0; i < lines; ++i) {
    out += kLines[i % std::size(kLines)];
    out += '\n';
  }
  return out;
}

void BM_highlight_200_line_python(benchmark::State& state) {
  init();
  const std::string src = python_source(200);
  benchmark::DoNotOptimize(highlight_code(qm_test::syntax_repository(), src, "py",
                                          "InspiredGitHub"));  // loads the syntax repository
  for (auto _ : state)
    benchmark::DoNotOptimize(highlight_code(qm_test::syntax_repository(), src, "py", "InspiredGitHub"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_highlight_200_line_python)->Unit(benchmark::kMillisecond);

// N threads (the argument) each highlight a 30-line text of their own per
// iteration, all at once. Highlights share the process's one syntax
// repository and run one at a time: `lines_per_s` of all threads together
// shows what that costs against one thread (text drawing's memo keeps a text
// that frames share from being highlighted twice; this is the case it does
// not help, a different text in every frame).
void BM_highlight_threads_distinct_texts(benchmark::State& state) {
  init();
  const int threads = static_cast<int>(state.range(0));
  constexpr int kLines = 30;
  benchmark::DoNotOptimize(highlight_code(qm_test::syntax_repository(), "x = 1\n", "py",
                                          "InspiredGitHub"));  // loads the repository
  std::vector<std::string> texts;
  for (int t = 0; t < threads; ++t)
    texts.push_back(python_source(kLines) + "# thread " + std::to_string(t) + "\n");
  std::barrier start(threads + 1), done(threads + 1);
  std::atomic<bool> stop{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (;;) {
        start.arrive_and_wait();
        if (stop.load()) return;
        benchmark::DoNotOptimize(
            highlight_code(qm_test::syntax_repository(), texts[t], "py", "InspiredGitHub"));
        done.arrive_and_wait();
      }
    });
  }
  for (auto _ : state) {
    start.arrive_and_wait();
    done.arrive_and_wait();
  }
  stop.store(true);
  start.arrive_and_wait();
  for (auto& th : pool) th.join();
  state.counters["lines_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * threads * (kLines + 1), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_highlight_threads_distinct_texts)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// 40 text nodes of 59 characters (about 2000 drawn glyphs; spaces draw
// nothing) over a 1920 x 1080 frame;
// with argument 0 the same frame without text, for the background's share.
RenderScene text_scene(bool with_text, double size = 28) {
  RenderScene scene{1920, 1080, Color{1, 1, 1, 1}, {}};
  if (!with_text) return scene;
  for (int i = 0; i < 40; ++i) {
    node::Text t;
    t.x = 10 + (i % 2) * 950;
    t.y = 10 + (i / 2) * 52;
    t.z_level = Inheritable<double>::Set(0);
    t.children.push_back(TextChild(make_span(words(59, 100 + static_cast<std::uint32_t>(i)), size)));
    scene.children.push_back(RenderNode{static_cast<std::uint64_t>(i + 1), std::move(t)});
  }
  return scene;
}

std::size_t drawn_glyphs(const RenderScene& scene) {
  std::size_t n = 0;
  auto tr = thread_resources(qm_test::fonts());
  for (const auto& node : scene.children) {
    SpanList spans;
    collect_spans(std::get<node::Text>(node.kind).children[0], spans);
    for (const auto& g : layout_spans(qm_test::render_context(), *tr, spans)->glyphs) n += g.shape ? 1 : 0;
  }
  return n;
}

void BM_render_1080p_2000_glyphs(benchmark::State& state) {
  init();
  const RenderScene scene =
      text_scene(state.range(0) != 0, state.range(1) ? static_cast<double>(state.range(1)) : 28);
  benchmark::DoNotOptimize(
      renderer_raster::render_scene(qm_test::render_context(), scene, 1).ok());  // layouts cached
  for (auto _ : state)
    benchmark::DoNotOptimize(renderer_raster::render_scene(qm_test::render_context(), scene, 1).ok());
  state.counters["glyphs"] = static_cast<double>(drawn_glyphs(scene));
}
// The same text moving a fraction of a pixel every frame: no glyph is drawn
// twice under one transform, so every fill goes to cairo.
void BM_render_1080p_2000_glyphs_moving(benchmark::State& state) {
  init();
  RenderScene scene = text_scene(true);
  for (auto _ : state) {
    for (auto& n : scene.children) std::get<node::Text>(n.kind).x += 0.37;
    benchmark::DoNotOptimize(renderer_raster::render_scene(qm_test::render_context(), scene, 1).ok());
  }
}
BENCHMARK(BM_render_1080p_2000_glyphs_moving)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_render_1080p_2000_glyphs)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 8})
    ->Args({1, 60})
    ->Unit(benchmark::kMillisecond);

// N worker threads (the argument; kept for the whole run, as a render
// pool's are) each lay out 64 texts of their own per iteration, all misses,
// at the same time: they share only the layout cache's brief lookups and
// stores. `layouts_per_s` counts the layouts of all threads together.
void BM_layout_threads_distinct_texts(benchmark::State& state) {
  init();
  const int threads = static_cast<int>(state.range(0));
  constexpr int kPerRound = 64;
  std::barrier start(threads + 1), done(threads + 1);
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> round{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      auto tr = thread_resources(qm_test::fonts());
      const std::string base = words(92, 11 + static_cast<std::uint32_t>(t));
      for (;;) {
        start.arrive_and_wait();
        if (stop.load()) return;
        const std::uint64_t r = round.load();
        for (int i = 0; i < kPerRound; ++i) {
          char prefix[32];
          std::snprintf(prefix, sizeof prefix, "%02d%06llu ", t,
                        static_cast<unsigned long long>((r * kPerRound + i) % 1000000));
          RenderTextSpan s = make_span(prefix + base);
          const RenderTextSpan* refs[] = {&s};
          benchmark::DoNotOptimize(layout_spans(qm_test::render_context(), *tr, refs));
        }
        done.arrive_and_wait();
      }
    });
  }
  for (auto _ : state) {
    round.fetch_add(1);
    start.arrive_and_wait();
    done.arrive_and_wait();
    if (round.load() % 8 == 0) {
      state.PauseTiming();
      qm_test::render_context().layouts().clear();
      state.ResumeTiming();
    }
  }
  stop.store(true);
  start.arrive_and_wait();
  for (auto& th : pool) th.join();
  qm_test::render_context().layouts().clear();
  state.counters["layouts_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * threads * kPerRound, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_layout_threads_distinct_texts)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// The first frames of a run of 300 labels: N threads (the argument) lay out
// the same 300 labels at once, in the same order, from an empty cache. A
// label is laid out by one thread while the others wait for it, so eight
// threads do one thread's work; `layouts_made` counts the layouts stored
// per iteration (300 when none is made twice).
void BM_first_frames_300_labels(benchmark::State& state) {
  init();
  const int threads = static_cast<int>(state.range(0));
  constexpr int kLabels = 300;
  std::vector<RenderTextSpan> labels;
  for (int i = 0; i < kLabels; ++i) labels.push_back(make_span("Label " + std::to_string(i), 18));
  std::barrier start(threads + 1), done(threads + 1);
  std::atomic<bool> stop{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (;;) {
        start.arrive_and_wait();
        if (stop.load()) return;
        for (const RenderTextSpan& s : labels) {
          const RenderTextSpan* refs[] = {&s};
          auto tr = thread_resources(qm_test::fonts());
          benchmark::DoNotOptimize(layout_spans(qm_test::render_context(), *tr, refs));
        }
        done.arrive_and_wait();
      }
    });
  }
  std::uint64_t made = 0;
  for (auto _ : state) {
    state.PauseTiming();
    qm_test::render_context().layouts().clear();
    state.ResumeTiming();
    start.arrive_and_wait();
    done.arrive_and_wait();
    made += qm_test::render_context().layouts().size();
  }
  stop.store(true);
  start.arrive_and_wait();
  for (auto& th : pool) th.join();
  qm_test::render_context().layouts().clear();
  state.counters["layouts_made"] =
      static_cast<double>(made) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_first_frames_300_labels)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The floor: the same 2000 glyph outlines as prebuilt cairo paths, each
// appended and filled with nothing else around it.
void BM_cairo_reference_2000_glyph_fills(benchmark::State& state) {
  using namespace renderer_core;
  init();
  const RenderScene scene = text_scene(true);
  std::vector<cairo_path_t*> paths;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
  cairo_t* cr = cairo_create(surface);
  {
    auto tr = thread_resources(qm_test::fonts());
    for (const auto& n : scene.children) {
      const auto& t = std::get<node::Text>(n.kind);
      SpanList spans;
      collect_spans(t.children[0], spans);
      auto layout = layout_spans(qm_test::render_context(), *tr, spans);
      GlyphPath placed;
      for (const auto& g : layout->glyphs) {
        if (!g.shape || !build_glyph_path(g.shape->segments, {g.x, g.y}, 0, placed)) continue;
        cairo_new_path(cr);
        double cx = 0, cy = 0;
        for (const auto& s : placed.segments) {
          if (auto* m = std::get_if<seg::MoveTo>(&s))
            cairo_move_to(cr, t.x + m->p.x, t.y + m->p.y), cx = m->p.x, cy = m->p.y;
          else if (auto* l = std::get_if<seg::LineTo>(&s))
            cairo_line_to(cr, t.x + l->p.x, t.y + l->p.y), cx = l->p.x, cy = l->p.y;
          else if (auto* q = std::get_if<seg::QuadTo>(&s)) {
            cairo_curve_to(cr, t.x + cx + 2.0 / 3 * (q->c.x - cx), t.y + cy + 2.0 / 3 * (q->c.y - cy),
                           t.x + q->p.x + 2.0 / 3 * (q->c.x - q->p.x),
                           t.y + q->p.y + 2.0 / 3 * (q->c.y - q->p.y), t.x + q->p.x, t.y + q->p.y);
            cx = q->p.x, cy = q->p.y;
          } else if (auto* c = std::get_if<seg::CubicTo>(&s)) {
            cairo_curve_to(cr, t.x + c->c1.x, t.y + c->c1.y, t.x + c->c2.x, t.y + c->c2.y, t.x + c->p.x,
                           t.y + c->p.y);
            cx = c->p.x, cy = c->p.y;
          } else
            cairo_close_path(cr);
        }
        paths.push_back(cairo_copy_path(cr));
      }
    }
  }
  cairo_new_path(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  for (auto _ : state) {
    for (cairo_path_t* p : paths) {
      cairo_append_path(cr, p);
      cairo_fill(cr);
    }
  }
  state.counters["glyphs"] = static_cast<double>(paths.size());
  for (cairo_path_t* p : paths) cairo_path_destroy(p);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_cairo_reference_2000_glyph_fills)->Unit(benchmark::kMillisecond);

// A frame of one text of N glyphs from a bitmap font whose every glyph is
// its own side × side picture (a disc, a few kilobytes of PNG each; the
// arguments N and side): the pictures are decoded as they are drawn, into a
// cache of at most 64 MiB, so a text of more than that decodes them again in
// every frame. `cache_MiB` is what the cache holds after a frame, `decodes`
// the pictures decoded per frame, `peak_rss_MiB` the process's peak so far.
void BM_render_colour_glyph_frame(benchmark::State& state) {
  init();
  const int glyphs = static_cast<int>(state.range(0));
  const auto side = static_cast<std::uint32_t>(state.range(1));
  static qm_test::TempDir dir;
  const std::string family = "QM Bench Pictures " + std::to_string(glyphs) + " " + std::to_string(side);
  const auto png = test_support::rgba_png(side, side, [side](std::uint32_t x, std::uint32_t y) {
    const double dx = x + 0.5 - side / 2.0, dy = y + 0.5 - side / 2.0;
    const bool in = dx * dx + dy * dy < side * side / 4.0;
    return std::array<std::uint8_t, 4>{255, static_cast<std::uint8_t>(in ? 200 : 0), 0,
                                       static_cast<std::uint8_t>(in ? 255 : 0)};
  });
  const auto [font, text] = test_font::pictures_font(
      family, glyphs, 0xE000, static_cast<int>(side), [&png](int) { return png; }, 50);
  const std::filesystem::path fonts = dir / (std::to_string(glyphs) + "-" + std::to_string(side));
  std::filesystem::create_directory(fonts);
  test_font::write_file(fonts / "pictures.ttf", font);
  qm_test::fonts().load_dirs(std::vector<std::filesystem::path>{fonts});
  RenderScene scene{1200, 800, Color{0, 0, 0, 1}, {}};
  node::Text t;
  t.x = 10;
  t.y = 10;
  t.z_level = Inheritable<double>::Set(0);
  t.children.push_back(TextChild(make_span(text, 20, family.c_str())));
  scene.children.push_back(RenderNode{1, std::move(t)});
  GlyphPictureCache& pictures = qm_test::render_context().glyph_pictures();
  std::uint64_t decodes = 0, frames = 0;
  for (auto _ : state) {
    const std::uint64_t before = pictures.decodes();
    benchmark::DoNotOptimize(renderer_raster::render_scene(qm_test::render_context(), scene, 1).ok());
    decodes += pictures.decodes() - before;
    ++frames;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["glyphs"] = glyphs;
  state.counters["decodes"] = static_cast<double>(decodes) / static_cast<double>(frames);
  state.counters["cache_MiB"] = static_cast<double>(pictures.bytes()) / (1 << 20);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}
BENCHMARK(BM_render_colour_glyph_frame)
    ->Args({1000, 256})
    ->Args({200, 1024})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// The texts of bench/text_scenes.py's fallback.json (1 200 characters DejaVu
// Sans lacks per frame: symbols, CJK, Hangul, letters of other scripts) and
// emoji.json (300 emoji per frame: pictographs, skin tones, ZWJ sequences,
// flags, keycaps), no frame's characters shown in another.
std::vector<std::string> fallback_frames(bool emoji) {
  constexpr int kFrames = 20;
  auto add = [](std::string& out, char32_t c) { common::append_utf8(out, c); };
  std::vector<std::string> frames;
  for (int f = 0; f < kFrames; ++f) {
    std::string text;
    int n = 0;
    auto next = [&](char32_t c) {
      add(text, c);
      if (++n % (emoji ? 40 : 60) == 0) text += '\n';
    };
    if (!emoji) {
      std::vector<char32_t> symbols;
      for (char32_t c = 0x2190; c <= 0x2BFF; ++c) symbols.push_back(c);
      for (char32_t c = 0x1F300; c <= 0x1F6FF; ++c) symbols.push_back(c);
      const std::size_t share = symbols.size() / kFrames;
      for (std::size_t i = 0; i < share; ++i) next(symbols[f * share + i]);
      for (int i = 0; i < 600; ++i) next(0x4E00 + f * 600 + i);
      for (int i = 0; i < 200; ++i) next(0xAC00 + f * 200 + i);
      const char32_t scripts[] = {0x0900, 0x0E01, 0x10A0, 0x1200, 0x0D85, 0x1780};
      for (int i = 0; i < 200; ++i) next(scripts[(f + i / 40) % 6] + i % 40);
    } else {
      for (int i = 0; i < 200; ++i) next(0x1F300 + (f * 200 + i) % 0x400);
      for (char32_t p = 0x1F466; p < 0x1F46A; ++p) {
        add(text, p);
        next(0x1F3FB + f % 5);
      }
      for (int i = 0; i < 20; ++i) {
        add(text, 0x1F466 + i % 4);
        add(text, 0x200D);
        next(0x1F466 + (i + f) % 4);
      }
      for (int i = 0; i < 50; ++i) {
        add(text, 0x1F1E6 + (f + i) % 26);
        next(0x1F1E6 + (3 * f + i) % 26);
      }
      for (int i = 0; i < 16; ++i) {
        text += static_cast<char>('0' + i % 10);
        add(text, 0xFE0F);
        next(0x20E3);
      }
    }
    frames.push_back(std::move(text));
  }
  return frames;
}

// One iteration lays out the 20 frames' texts in DejaVu Sans at size 16 on
// one thread, as a render's thread does them one after the other (the
// layout cache emptied first, outside the timing; the thread's fonts kept,
// as a render thread keeps them, though not its choices for the 24 000
// clusters, more than it remembers). Arguments: the
// texts (0 fallback, 1 emoji) and the fonts (0 the installed ones, 1 those
// and the tests' real fonts as a font directory: Noto, Noto CJK, Noto Color
// Emoji and Inter, which scripts/test_fonts.sh fetches into the build tree).
void BM_layout_fallback_frames(benchmark::State& state) {
  init();
  if (state.range(1) == 1) {
    static const bool loaded = [] {
      if (!std::filesystem::is_directory(QM_TEST_FONTS_DIR)) return false;
      qm_test::fonts().load_dirs(std::vector<std::filesystem::path>{QM_TEST_FONTS_DIR});
      return true;
    }();
    if (!loaded) {
      state.SkipWithError("no real fonts: run scripts/test_fonts.sh " QM_TEST_FONTS_DIR);
      return;
    }
  }
  const std::vector<std::string> frames = fallback_frames(state.range(0) == 1);
  std::vector<RenderTextSpan> spans;
  for (const auto& text : frames) spans.push_back(make_span(text, 16));
  std::size_t glyphs = 0;
  auto tr = thread_resources(qm_test::fonts());
  for (auto _ : state) {
    state.PauseTiming();
    qm_test::render_context().layouts().clear();
    state.ResumeTiming();
    glyphs = 0;
    for (const RenderTextSpan& s : spans) {
      const RenderTextSpan* refs[] = {&s};
      glyphs += layout_spans(qm_test::render_context(), *tr, refs)->glyphs.size();
    }
  }
  state.counters["glyphs"] = static_cast<double>(glyphs);
}
BENCHMARK(BM_layout_fallback_frames)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
