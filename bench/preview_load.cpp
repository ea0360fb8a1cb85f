// The preview routes under load over loopback, against the project server's
// own router, token check and transport in this process (the demo
// animation is put into the shared state as a finished run would leave it):
//
// 1. the reference: one frame's own evaluation, drawing and PNG encoding on
//    one thread, per scale, over every frame of the demo;
// 2. GET /frame/{n} at scale 0.5 and 1: p50 and p99 over 200 requests on
//    one connection, against 1.2 x the reference;
// 3. GET /frames of 48 frames: frames per second, against 0.7 x cores x the
//    one-frame rate, and against `quillmote render-png` of the same frames
//    on every core (run in the same directory, start-up included);
// 4. 20 clients for 20 s, each rendering frames (/frame and /frames) with a
//    cheap GET /ls after every one: the p99 of /ls shows whether the I/O
//    threads stay free while frames render;
// 5. the resident memory before and after the load, and the frame buffers
//    kept for reuse.
//
// Not a Google Benchmark program: it prints its figures and ends with
// status 1 when a request fails. PREVIEW_LOAD_SECONDS shortens step 4;
// PREVIEW_LOAD_ROUNDS repeats it.

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/http_client.hpp"
#include "../tests/support/run_process.hpp"
#include "engine/animdef.hpp"
#include "engine/eval.hpp"
#include "platform/allocator.hpp"
#include "platform/file_io.hpp"
#include "renderer_core/render_context.hpp"
#include "renderer_raster/pixel_buffers.hpp"
#include "renderer_raster/png_encode.hpp"
#include "renderer_raster/render.hpp"
#include "server/http/listener.hpp"
#include "server/http/router.hpp"
#include "server/project_server/auth.hpp"
#include "server/project_server/frame_previews.hpp"
#include "server/project_server/project_routes.hpp"
#include "server/project_server/project_tree.hpp"
#include "server/render/render_resources.hpp"
#include "server/runtime/runtime.hpp"
#include "support/render_context.hpp"

namespace {

namespace asio = boost::asio;
namespace http = server::http;
using Clock = std::chrono::steady_clock;

const std::string kToken = "bench";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "preview_load: %s\n", what.c_str());
  std::exit(1);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

// A number from /proc/self/status ("VmRSS:" in KiB, "Threads:").
long status_value(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return -1;
}
long rss_kib() {
  return status_value("VmRSS:");
}

double load_average() {
  double one = 0;
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (f) {
    if (std::fscanf(f, "%lf", &one) != 1) one = 0;
    std::fclose(f);
  }
  return one;
}

// One frame's job as the server does it, timed on this thread.
double reference_ms(const engine::Animation& animation, std::uint32_t frame, float scale) {
  const auto start = Clock::now();
  std::optional<renderer_raster::Pixmap> pixmap;
  {
    // A frame alone: a job of its own, and one frame, until it is drawn.
    const renderer_core::RenderJob job(qm_test::render_context());
    const renderer_core::RenderFrame frame_open(qm_test::render_context());
    auto scene = engine::build_scene(qm_test::render_context(), animation, frame);
    if (!scene) fail(scene.error().message);
    auto drawn = renderer_raster::render_scene(qm_test::render_context(), *scene, scale);
    if (!drawn) fail(drawn.error().message);
    pixmap.emplace(std::move(drawn).value());
  }
  auto png = renderer_raster::encode_png(*pixmap);
  if (!png) fail(png.error().message);
  return ms_since(start);
}

// CPU time of the whole process so far, in ms.
double cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0) +
         (static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0);
}

std::string target(const std::string& path) {
  return path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + kToken;
}

// One request on a kept-alive connection; the latency in ms, or a failure.
double timed_get(qm_test::HttpConnection& c, const std::string& path, std::size_t* body_size = nullptr) {
  const auto start = Clock::now();
  if (!c.send(qm_test::request_text("GET", target(path)))) fail("send failed: " + path);
  auto r = c.read_response();
  if (!r) fail("no answer: " + path);
  if (r->status != 200) fail("status " + std::to_string(r->status) + " for " + path + ": " + r->body);
  if (body_size) *body_size = r->body.size();
  return ms_since(start);
}

}  // namespace

int main() {
  auto text = platform::read_file(QM_SOURCE_DIR "/examples/demo/demo.json");
  if (!text) fail(text.error().message);
  auto parsed = engine::parse_animation(*text);
  if (!parsed) fail(parsed.error().message);
  std::shared_ptr<const engine::Animation> animation = std::move(parsed).value();
  const std::uint32_t frames = animation->frame_count();
  const std::size_t cores = server::available_parallelism();
  std::printf("demo: %u frames of 1920 x 1080; %zu cores; load average %.1f\n", frames, cores,
              load_average());

  // A small project for /ls: the process works inside it, as `open` does.
  const std::filesystem::path project =
      std::filesystem::temp_directory_path() / ("qm_preview_load_" + std::to_string(::getpid()));
  std::filesystem::create_directories(project / "scenes");
  for (int i = 0; i < 20; ++i) std::ofstream(project / "scenes" / ("s" + std::to_string(i) + ".qmpy")) << "";
  std::ofstream(project / "quillmote.toml") << "fps = 24\n";
  std::filesystem::current_path(project);

  // 1. The reference.
  std::vector<double> ref_half, ref_one;
  for (std::uint32_t f = 0; f < frames; ++f) ref_half.push_back(reference_ms(*animation, f, 0.5f));
  for (std::uint32_t f = 0; f < frames; ++f) ref_one.push_back(reference_ms(*animation, f, 1.0f));
  const double ref_half_p50 = percentile(ref_half, 0.5), ref_one_p50 = percentile(ref_one, 0.5);
  double ref_one_mean = 0;
  for (double v : ref_one) ref_one_mean += v;
  ref_one_mean /= static_cast<double>(ref_one.size());
  std::printf(
      "reference render+encode, one thread: scale 0.5 p50 %.2f ms; scale 1 p50 %.2f ms, mean %.2f ms\n",
      ref_half_p50, ref_one_p50, ref_one_mean);

  auto rt = server::Runtime::build({.worker_threads = cores});
  if (!rt) fail(rt.error().message);
  std::unique_ptr<server::Runtime> runtime = std::move(rt).value();
  const server::AppState state(server::ProjectConfig{}, kToken);
  state.set_animation(animation);
  auto router = std::make_shared<http::Router>();
  server::ProjectRoutes(*router, state)
      .get("/ls", server::ls_handler)
      .get("/frame/{n}", server::frame_handler)
      .get("/frames", server::frames_handler)
      .guard(server::auth_middleware);
  auto listener = http::Listener::bind_loopback(0, runtime->executor());
  if (!listener) fail(listener.error().message);
  const std::uint16_t port = listener->port();
  auto serve = [listener = std::make_shared<http::Listener>(std::move(listener).value()),
                router]() -> asio::awaitable<void> {
    co_await http::serve_http(std::move(*listener), router);
  };
  server::spawn(std::move(serve));

  // 2. /frame latency, after the floor that any answer pays: a refusal by
  // the token check (on an I/O thread) and /ls (one small blocking job).
  {
    qm_test::HttpConnection c(port);
    std::vector<double> refused, ls;
    for (int i = 0; i < 200; ++i) {
      const auto start = Clock::now();
      c.send(qm_test::request_text("GET", "/ls?token=wrong"));
      auto r = c.read_response();
      if (!r || r->status != 401) fail("the token check did not answer 401");
      refused.push_back(ms_since(start));
      ls.push_back(timed_get(c, "/ls"));
    }
    std::printf("floor: 401 from the token check p50 %.2f ms; /ls p50 %.2f ms\n", percentile(refused, 0.5),
                percentile(ls, 0.5));
  }
  for (const auto& [scale, ref] : {std::pair{0.5, ref_half_p50}, std::pair{1.0, ref_one_p50}}) {
    qm_test::HttpConnection c(port);
    std::vector<double> lat;
    for (int i = 0; i < 200; ++i) {
      lat.push_back(timed_get(c, "/frame/" + std::to_string(static_cast<std::uint32_t>(i) % frames) +
                                     "?scale=" + (scale == 0.5 ? "0.5" : "1")));
    }
    const double p50 = percentile(lat, 0.5);
    std::printf("/frame scale %.1f: p50 %.2f ms, p99 %.2f ms (%.2f x the reference; target <= 1.2)\n", scale,
                p50, percentile(lat, 0.99), p50 / ref);
  }

  // 3. /frames of 48 frames.
  {
    qm_test::HttpConnection c(port);
    timed_get(c, "/frames?from=0&to=47");  // warm-up
    std::vector<double> rates, cores_used, job_rates, batch_rates;
    std::size_t body = 0;
    for (int i = 0; i < 5; ++i) {
      const std::uint32_t from = static_cast<std::uint32_t>(i * 24) % (frames - 47);
      // The route's job alone, without the server, for what the machine
      // gives at the moment.
      const auto job_start = Clock::now();
      auto json = server::render_frames_base64(qm_test::render_context(), *animation, from, from + 47,
                                               std::nullopt, 1.0f, {});
      if (!json) fail(json.error().message);
      job_rates.push_back(48.0 / (ms_since(job_start) / 1000.0));
      const double cpu_start = cpu_ms();
      const double ms =
          timed_get(c, "/frames?from=" + std::to_string(from) + "&to=" + std::to_string(from + 47), &body);
      rates.push_back(48.0 / (ms / 1000.0));
      cores_used.push_back((cpu_ms() - cpu_start) / ms);
      std::string list;
      for (std::uint32_t f = from; f <= from + 47; ++f) list += (list.empty() ? "" : ",") + std::to_string(f);
      const auto batch_start = Clock::now();
      const auto batch = qm_test::run_program(
          QM_EXECUTABLE,
          {"render-png", QM_SOURCE_DIR "/examples/demo/demo.json", (project / "batch").native(), "--frames",
           list, "--threads", std::to_string(cores)},
          {{"QUILLMOTE_LOG", "warn"}}, project.native());
      if (batch.status != 0) fail("render-png failed: " + batch.err);
      batch_rates.push_back(48.0 / (ms_since(batch_start) / 1000.0));
    }
    const double rate = percentile(rates, 0.5);
    const double one_frame_rate = 1000.0 / ref_one_mean;
    std::printf(
        "/frames 48 frames: median %.1f frames/s (%.1f MB answer, %.1f cores busy); target >= 0.7 x %zu x "
        "%.1f = %.1f; the route's job alone: %.1f frames/s\n",
        rate, static_cast<double>(body) / 1e6, percentile(cores_used, 0.5), cores, one_frame_rate,
        0.7 * static_cast<double>(cores) * one_frame_rate, percentile(job_rates, 0.5));
    const double batch_rate = percentile(batch_rates, 0.5);
    std::printf(
        "  render-png of the same frames on %zu threads: %.1f frames/s; /frames is %.2f x that (target >= "
        "0.8)\n",
        cores, batch_rate, rate / batch_rate);
  }

  // 4. 20 clients while frames render, /ls between every two renders.
  malloc_trim(0);
  const long rss_before = rss_kib();
  const long threads_before = status_value("Threads:");
  std::printf("pixel buffers cached before the load: %.1f MB\n",
              static_cast<double>(renderer_raster::pixel_buffers::cached_bytes()) / 1e6);
  const char* seconds_env = std::getenv("PREVIEW_LOAD_SECONDS");
  const int seconds = seconds_env ? std::max(1, std::atoi(seconds_env)) : 20;
  // Later rounds show whether what the load leaves behind is bounded.
  const char* rounds_env = std::getenv("PREVIEW_LOAD_ROUNDS");
  const int rounds = rounds_env ? std::max(1, std::atoi(rounds_env)) : 1;
  for (int round = 1; round <= rounds; ++round) {
    std::mutex mutex;
    std::vector<double> ls_lat, refused_lat, frame_lat, range_lat;
    std::atomic<std::size_t> requests{0};
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> clients;
    for (int k = 0; k < 20; ++k) {
      clients.emplace_back([&, k] {
        std::mt19937 rng(static_cast<unsigned>(k));
        qm_test::HttpConnection c(port, std::chrono::milliseconds(60000));
        std::vector<double> ls, refused, single, range;
        while (Clock::now() < until) {
          const std::uint32_t n = rng() % frames;
          if (k % 5 == 0) {  // four clients ask for ranges of 12 frames
            const std::uint32_t from = std::min(n, frames - 12);
            range.push_back(timed_get(
                c, "/frames?scale=0.5&from=" + std::to_string(from) + "&to=" + std::to_string(from + 11)));
          } else {
            single.push_back(timed_get(c, "/frame/" + std::to_string(n) + (n % 2 ? "?scale=0.5" : "")));
          }
          ls.push_back(timed_get(c, "/ls"));
          // Answered by the token check on an I/O thread, without a blocking job.
          const auto start = Clock::now();
          c.send(qm_test::request_text("GET", "/ls?token=wrong"));
          auto r = c.read_response();
          if (!r || r->status != 401) fail("the token check did not answer 401");
          refused.push_back(ms_since(start));
          requests += 3;
        }
        std::lock_guard lock(mutex);
        ls_lat.insert(ls_lat.end(), ls.begin(), ls.end());
        refused_lat.insert(refused_lat.end(), refused.begin(), refused.end());
        frame_lat.insert(frame_lat.end(), single.begin(), single.end());
        range_lat.insert(range_lat.end(), range.begin(), range.end());
      });
    }
    for (auto& t : clients) t.join();
    std::printf("round %d: 20 clients for %d s: %zu requests, no error; load average %.1f\n", round, seconds,
                requests.load(), load_average());
    std::printf("  /ls between renders: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu requests)\n",
                percentile(ls_lat, 0.5), percentile(ls_lat, 0.99), percentile(ls_lat, 1.0), ls_lat.size());
    std::printf("  401 from the token check: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                percentile(refused_lat, 0.5), percentile(refused_lat, 0.99), percentile(refused_lat, 1.0));
    std::printf("  /frame: p50 %.1f ms, p99 %.1f ms; /frames of 12 at 0.5: p50 %.1f ms, p99 %.1f ms\n",
                percentile(frame_lat, 0.5), percentile(frame_lat, 0.99), percentile(range_lat, 0.5),
                percentile(range_lat, 0.99));

    // 5. Memory once the load is over, and once the blocking threads that
    // the load started have gone idle and ended (their keep-alive is 10 s)
    // and the server's second idle trim has run.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long rss_after = rss_kib();
    const long threads_after = status_value("Threads:");
    std::this_thread::sleep_for(std::chrono::seconds(13));
    const long rss_idle = rss_kib();
    const long threads_idle = status_value("Threads:");
    malloc_trim(0);
    std::printf("  pixel buffers cached 14 s after the load: %.1f MB\n",
                static_cast<double>(renderer_raster::pixel_buffers::cached_bytes()) / 1e6);
    std::printf(
        "resident memory: %ld KiB before the load (%ld threads); %ld KiB 1 s after it (%ld threads); "
        "%ld KiB 14 s after it (%ld threads); %ld KiB after malloc_trim; %llu idle trims so far\n",
        rss_before, threads_before, rss_after, threads_after, rss_idle, threads_idle, rss_kib(),
        static_cast<unsigned long long>(platform::idle_trim_count()));
  }

  runtime.reset();
  std::filesystem::current_path("/");
  std::filesystem::remove_all(project);
  return 0;
}
