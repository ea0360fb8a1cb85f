// The fixed costs of a run, as a fresh process meets them. Every
// measurement runs in a child process of its own (this program started
// again with --child), so that nothing is warm from an earlier one:
//
//   BM_help            `quillmote --help`: process start, loading and exit
//   BM_stages/T        one stage after another, each on T threads at once:
//                      the render context made, the font state (system fonts and
//                      fontconfig), the syntax repository (a first
//                      highlight, a different text on each thread), the
//                      first picture and the first SVG (the same two files
//                      on every thread: one decode each), the first frame
//                      of the mixed scene and then a warm one (frames 0 …
//                      T − 1, then T … 2T − 1, evaluated, drawn and
//                      encoded, without the file write)
//   BM_first_frame/T   the first frame alone, with every fixed cost inside
//                      it (render-png prepares fonts, syntax definitions and
//                      pictures beside its first frame instead: see
//                      server::RenderWarmup)
//   BM_font_dir        a font directory of 284 files (copies of the
//                      installed fonts) as `--font-dir` meets it: the font
//                      state, the load of the directory, the first text in
//                      one of its fonts, and the SVG font database of the
//                      directory, which only a run with SVG drawings builds
//   BM_font_dir_shared_map  the same stages but the SVG font database for
//                      a directory of one collection of 512 fonts that all
//                      point at one character map of 557 056 groups
//                      (6.7 MB), the first text in its family
//   BM_font_dir_one_family  the same for 20 collections of 4096 fonts of
//                      one family each (400 KB in all)
//
// Counters are milliseconds per stage (means over the iterations), the
// minor page faults of each (`<stage>_faults`; `process_faults` for the
// whole child), the child's peak resident memory in the font directory
// runs (`peak_kb`), and `decodes`, the pictures decoded in the picture stages
// (2 when the image cache's single flight holds on every thread). `bench_startup --child=stages
// --threads=8 --scene=DIR` prints one child's split, which is also the form
// to run under `valgrind --tool=callgrind` for instruction counts.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <latch>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/animdef.hpp"
#include "engine/eval.hpp"
#include "mixed_scene.hpp"
#include "platform/file_io.hpp"
#include "platform/thread.hpp"
#include "renderer_core/font_resources.hpp"
#include "renderer_core/highlight/highlight.hpp"
#include "renderer_core/image/image_cache.hpp"
#include "renderer_core/test_font.hpp"
#include "renderer_core/text/thread_resources.hpp"
#include "renderer_raster/png_encode.hpp"
#include "renderer_raster/render.hpp"
#include "support/render_context.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_startup: %s\n", what.c_str());
  std::exit(1);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// --- the child ---

// The font directories of the font_dir modes (under the scene directory),
// and the family whose first text each run lays out.
// Only the first builds the SVG font database: fontconfig scans every font
// of a collection afresh, the shared ones too (17 s for the 512 fonts of
// one character map).
struct FontDir {
  std::string dir, family;
  bool svg = false;
};
const std::map<std::string, FontDir>& font_dirs() {
  static const std::map<std::string, FontDir> dirs{
      {"font_dir", {"fonts", "DejaVu Sans", true}},
      {"font_dir_shared_map", {"shared_map", "QM Shared Map"}},
      {"font_dir_one_family", {"one_family", "QM One Family"}},
  };
  return dirs;
}

long peak_resident_kb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The process's page faults so far that needed no disk read: each costs
// the kernel (and a virtual machine's host) a trap and a page of zeroes.
long minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Runs `work(i)` for i = 0 … threads − 1, each on a thread of its own
// started before any begins, and returns the wall time from the common
// start until the last has finished.
// (The threads wait without spinning, which would count under callgrind.)
double on_threads(int threads, const std::function<void(int)>& work) {
  std::latch ready(threads + 1), go(1);
  std::vector<platform::Thread> pool;
  for (int i = 0; i < threads; ++i) {
    auto t = platform::start_thread("bench-worker",
                                    {.stack_size = platform::kEvalStackSize, .frame_heap = true}, [&, i] {
                                      ready.count_down();
                                      go.wait();
                                      work(i);
                                    });
    if (!t) fail(t.error().message);
    pool.push_back(std::move(*t));
  }
  ready.arrive_and_wait();
  const auto start = Clock::now();
  go.count_down();
  for (auto& t : pool) t.join();
  return ms_since(start);
}

void render_frame(const engine::Animation& animation, std::uint32_t frame) {
  auto scene = engine::build_scene(qm_test::render_context(), animation, frame);
  if (!scene) fail(scene.error().message);
  auto pixmap = renderer_raster::render_scene(qm_test::render_context(), *scene, 1.0f);
  if (!pixmap) fail(pixmap.error().message);
  auto png = renderer_raster::encode_png(*pixmap);
  if (!png) fail(png.error().message);
}

// A few lines of C++ that differ per thread, so that no two threads
// highlight the same text.
std::string code_of_thread(int i) {
  return "int f" + std::to_string(i) + "(int x) {\n  return x * " + std::to_string(i + 2) +
         ";  // scaled\n}\n";
}

std::shared_ptr<const engine::Animation> read_scene(const std::string& dir) {
  auto text = platform::read_file(dir + "/mixed.json");
  if (!text) fail(text.error().message);
  auto animation = engine::parse_animation(*text);
  if (!animation) fail(animation.error().message);
  return *animation;
}

// Prints "name milliseconds" lines, one per stage.
int run_child(const std::string& mode, int threads, const std::string& dir) {
  CALLGRIND_DUMP_STATS_AT("process_start");
  std::vector<std::pair<std::string, double>> out;
  // Under callgrind every stage ends with a dump of its own, named after
  // it: the instructions of each stage, on all its threads together.
  auto stage = [&](const char* name, const std::function<double()>& timed) {
    CALLGRIND_DUMP_STATS_AT("between");
    const long faults = minor_faults();
    out.emplace_back(name, timed());
    out.emplace_back(std::string(name) + "_faults", static_cast<double>(minor_faults() - faults));
    CALLGRIND_DUMP_STATS_AT(name);
  };
  auto threaded = [&](const char* name, const std::function<void(int)>& work) {
    stage(name, [&] { return on_threads(threads, work); });
  };
  // The render context, with nothing built yet.
  auto init = [] {
    const auto start = Clock::now();
    (void)qm_test::render_context();
    return ms_since(start);
  };
  // The animation is read before anything is timed: its parse is the
  // same in a cold process as in a warm one.
  const auto animation = read_scene(dir);
  const auto n = static_cast<std::uint32_t>(threads);
  auto frames_from = [&](std::uint32_t first) {
    return [&, first](int i) { render_frame(*animation, first + static_cast<std::uint32_t>(i)); };
  };
  if (mode == "frame") {
    stage("init", init);
    threaded("first_frame", frames_from(0));
  } else if (mode == "stages") {
    stage("init", init);
    threaded("fonts", [](int) {
      auto res = renderer_core::thread_resources(qm_test::fonts());
      if (res->resolve_stack("DejaVu Sans", 400, renderer_core::FontStyle::Normal).empty()) fail("no font");
    });
    threaded("syntax", [](int i) {
      if (renderer_core::highlight_code(qm_test::syntax_repository(), code_of_thread(i), "cpp",
                                        "InspiredGitHub")
              .runs.empty())
        fail("nothing highlighted");
    });
    const auto decodes = qm_test::image_cache().decodes();
    threaded("picture", [&](int) {
      if (!qm_test::load_image(dir + "/picture.png")) fail("picture.png");
    });
    threaded("svg", [&](int) {
      if (!qm_test::load_image(dir + "/drawing.svg")) fail("drawing.svg");
    });
    out.emplace_back("decodes", static_cast<double>(qm_test::image_cache().decodes() - decodes));
    threaded("first_frame", frames_from(0));
    threaded("warm_frame", frames_from(n));
  } else if (const auto fonts = font_dirs().find(mode); fonts != font_dirs().end()) {
    const FontDir& fd = fonts->second;
    stage("init", init);
    stage("fonts", [] {
      const auto start = Clock::now();
      qm_test::fonts().prepare();
      return ms_since(start);
    });
    stage("font_dir", [&] {
      const auto start = Clock::now();
      qm_test::fonts().load_dirs(std::vector<std::filesystem::path>{dir + "/" + fd.dir});
      return ms_since(start);
    });
    stage("first_text", [&] {
      const auto start = Clock::now();
      auto res = renderer_core::thread_resources(qm_test::fonts());
      if (res->resolve_stack(fd.family, 400, renderer_core::FontStyle::Normal).empty()) fail("no font");
      return ms_since(start);
    });
    if (fd.svg) {
      stage("svg_fonts", [] {
        const auto start = Clock::now();
        if (!qm_test::fonts().svg_db()) fail("no SVG font database");
        return ms_since(start);
      });
    }
  } else {
    fail("unknown --child mode " + mode);
  }
  out.emplace_back("process_faults", static_cast<double>(minor_faults()));
  if (font_dirs().count(mode)) out.emplace_back("peak_kb", static_cast<double>(peak_resident_kb()));
  for (const auto& [name, value] : out) std::printf("%s %.3f\n", name.c_str(), value);
  return 0;
}

// --- the parent ---

// Copies of the installed font files, 284 in all (as many as a Noto
// installation brings), under "fonts".
void write_font_dir(const std::string& dir) {
  constexpr int kFiles = 284;
  std::vector<std::filesystem::path> installed;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/fonts", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const auto ext = it->path().extension();
    if (it->is_regular_file(ec) && (ext == ".ttf" || ext == ".otf")) installed.push_back(it->path());
  }
  if (installed.empty()) fail("no installed fonts under /usr/share/fonts");
  std::sort(installed.begin(), installed.end());
  std::filesystem::create_directories(dir + "/fonts");
  for (int i = 0; i < kFiles; ++i) {
    const auto& from = installed[static_cast<std::size_t>(i) % installed.size()];
    std::filesystem::copy_file(from, dir + "/fonts/" + std::to_string(i) + "-" + from.filename().string(),
                               ec);
    if (ec) fail("cannot copy " + from.string() + ": " + ec.message());
  }
}

// Collections whose fonts share their tables: one of 512 fonts pointing at
// one character map of 557 056 groups, and 20 of 4096 fonts of one family.
void write_shared_collections(const std::string& dir) {
  using test_font::Sharing;
  std::filesystem::create_directories(dir + "/shared_map");
  test_font::write_file(
      dir + "/shared_map/shared.ttc",
      test_font::make_shared_collection({.family = "QM Shared Map", .alternate_below = 0x110000}, 512,
                                        Sharing::Everything));
  std::filesystem::create_directories(dir + "/one_family");
  const std::string family =
      test_font::make_shared_collection({.family = "QM One Family"}, 4096, Sharing::Everything);
  for (int i = 0; i < 20; ++i)
    test_font::write_file(dir + "/one_family/" + std::to_string(i) + ".ttc", family);
}

const std::string& scene_dir() {
  static qm_test::TempDir dir;
  static const bool written = [] {
    mixed_scene::write_mixed_scene(dir.path());
    write_font_dir(dir.path());
    write_shared_collections(dir.path());
    return true;
  }();
  (void)written;
  return dir.path();
}

std::string self_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) fail("cannot find this program: " + ec.message());
  return path.native();
}

// One child's stages.
std::map<std::string, double> child_stages(const std::string& mode, int threads) {
  auto run = qm_test::run_program(
      self_path(), {"--child=" + mode, "--threads=" + std::to_string(threads), "--scene=" + scene_dir()});
  if (run.status != 0) fail("child failed: " + run.err);
  std::map<std::string, double> stages;
  std::istringstream lines(run.out);
  std::string name;
  double value = 0;
  while (lines >> name >> value) stages[name] = value;
  return stages;
}

void run_children(benchmark::State& state, const std::string& mode) {
  const int threads = static_cast<int>(state.range(0));
  std::map<std::string, double> sums;
  for (auto _ : state) {
    const auto stages = child_stages(mode, threads);
    double total = 0;
    for (const auto& [name, value] : stages) {
      sums[name] += value;
      const bool timed =
          name != "decodes" && name != "warm_frame" && !name.ends_with("_faults") && !name.ends_with("_kb");
      if (timed) total += value;
    }
    state.SetIterationTime(total / 1000);
  }
  for (const auto& [name, sum] : sums) state.counters[name] = sum / static_cast<double>(state.iterations());
}

void BM_stages(benchmark::State& state) {
  run_children(state, "stages");
}
BENCHMARK(BM_stages)->Arg(1)->Arg(8)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_first_frame(benchmark::State& state) {
  run_children(state, "frame");
}
BENCHMARK(BM_first_frame)->Arg(1)->Arg(8)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_font_dir(benchmark::State& state) {
  run_children(state, "font_dir");
}
BENCHMARK(BM_font_dir)->Arg(1)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_font_dir_shared_map(benchmark::State& state) {
  run_children(state, "font_dir_shared_map");
}
BENCHMARK(BM_font_dir_shared_map)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_font_dir_one_family(benchmark::State& state) {
  run_children(state, "font_dir_one_family");
}
BENCHMARK(BM_font_dir_one_family)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_help(benchmark::State& state) {
  for (auto _ : state) {
    auto run = qm_test::run_program(QM_EXECUTABLE, {"--help"});
    if (run.status != 0) fail("quillmote --help failed");
  }
}
BENCHMARK(BM_help)->Iterations(21)->UseRealTime()->Unit(benchmark::kMillisecond);

std::string flag(int argc, char** argv, const char* name) {
  const std::size_t len = std::strlen(name);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], name, len) == 0 && argv[i][len] == '=') return argv[i] + len + 1;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::string mode = flag(argc, argv, "--child"); !mode.empty()) {
    const std::string threads = flag(argc, argv, "--threads");
    return run_child(mode, threads.empty() ? 1 : std::atoi(threads.c_str()), flag(argc, argv, "--scene"));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
