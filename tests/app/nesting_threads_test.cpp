// Scenes nested to the evaluation limit evaluate, draw and write on every
// kind of thread that evaluates (the batch render pool, the runtime's
// blocking threads and workers, the process-wide data-parallel pool and the
// main thread), and one level more fails with the limit's message instead
// of running out of stack.

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "app/entry.hpp"
#include "engine/eval.hpp"
#include "engine/eval_context.hpp"
#include "engine/node_bounds.hpp"
#include "platform/parallel_pool.hpp"
#include "platform/thread.hpp"
#include "renderer_core/scene/scene_json.hpp"
#include "renderer_pdf/render_pdf.hpp"
#include "renderer_raster/render.hpp"
#include "server/render/frame_runner.hpp"
#include "server/runtime/blocking.hpp"
#include "server/runtime/runtime.hpp"
#include "server/runtime/worker_count.hpp"
#include "support/pdf_tools.hpp"
#include "support/render_context.hpp"
#include "support/stack_probe.hpp"

namespace {

namespace asio = boost::asio;
constexpr unsigned kLimit = engine::EvalContext::kMaxNesting;

const std::string kStyle = R"("fill_color": "blue", "stroke_color": "black", "stroke_width": 1, "alpha": 1)";
const std::string kFont = R"("font": "DejaVu Sans", "font_size": 12, "font_weight": 400, "italic": false)";

std::string scene_of(const std::string& nodes) {
  return R"({"scene": {"frames": 1, "fill_color": "white", "width": 64, "height": 32, "children": [1]}, )"
         R"("nodes": [)" +
         nodes + "]}";
}

std::string group_node(unsigned id, const std::string& width, const std::string& children) {
  return R"({"id": )" + std::to_string(id) + R"(, "kind": "group", "x": 0.01, "y": 0, "width": )" + width +
         R"(, "height": 10, "alpha": 1, "rotation": 0, "pivot_x": 0, "pivot_y": 0, "scale_x": 1, )"
         R"("scale_y": 1, "z_level": 0, "clip_x": 0, "clip_y": 0, "clip_w": 1, "clip_h": 1, )"
         R"("layout": {"kind": "row", "gap": 0, "align": 0, "reserve": false}, "children": [)" +
         children + "]}";
}

std::string rect_node(unsigned id, const std::string& width) {
  return R"({"id": )" + std::to_string(id) + R"(, "kind": "ellipse", "x": 0, "y": 0, "width": )" + width +
         R"(, "height": 5, "z_level": 0, )" + kStyle + "}";
}

// Groups, each inside the one before, and an ellipse in the last: `depth`
// levels in all.
std::string nested_groups(unsigned depth) {
  std::string nodes;
  for (unsigned i = 1; i < depth; ++i) nodes += group_node(i, "10", std::to_string(i + 1)) + ", ";
  return scene_of(nodes + rect_node(depth, "4"));
}

// A text node, text groups down to `depth` levels, then a span.
std::string nested_text(unsigned depth) {
  std::string nodes = R"({"id": 1, "kind": "text", "x": 0, "y": 0, "z_level": 0, )" + kStyle + ", " + kFont +
                      R"(, "children": [2]})";
  for (unsigned i = 2; i <= depth; ++i) {
    nodes += R"(, {"id": )" + std::to_string(i) + R"(, "kind": "t_group", )" + kStyle + ", " + kFont +
             R"(, "children": [)" + std::to_string(i + 1) + "]}";
  }
  nodes += R"(, {"id": )" + std::to_string(depth + 1) + R"(, "kind": "t_span", )" + kStyle + ", " + kFont +
           R"(, "text": "Ab"})";
  return scene_of(nodes);
}

// A root group whose width asks for the natural width of the next group,
// whose child asks for the next one's, `calls` questions in all: with the
// root's own level, `calls` + 1 levels.
std::string nested_calls(unsigned calls) {
  std::string nodes;
  auto ask = [](unsigned id) { return R"({"fn": "default_width", "node": )" + std::to_string(id) + "}"; };
  nodes += group_node(1, ask(2), "");
  for (unsigned i = 1; i < calls; ++i) {
    const unsigned g = 2 * i, r = 2 * i + 1;
    nodes += ", " + group_node(g, "10", std::to_string(r)) + ", " + rect_node(r, ask(g + 2));
  }
  nodes += ", " + group_node(2 * calls, "10", std::to_string(2 * calls + 1)) + ", " +
           rect_node(2 * calls + 1, "3");
  return scene_of(nodes);
}

std::shared_ptr<const engine::Animation> parse(const std::string& text) {
  auto a = engine::parse_animation(text);
  if (!a) return nullptr;
  return std::move(a).value();
}

struct Scenes {
  std::shared_ptr<const engine::Animation> groups, text, calls;
  std::shared_ptr<const engine::Animation> groups_over, text_over, calls_over;
};

const Scenes& scenes() {
  static const Scenes s{parse(nested_groups(kLimit)),    parse(nested_text(kLimit)),
                        parse(nested_calls(kLimit - 1)), parse(nested_groups(kLimit + 1)),
                        parse(nested_text(kLimit + 1)),  parse(nested_calls(kLimit))};
  return s;
}

std::string message_of(const common::Result<renderer_core::RenderScene>& r) {
  return r ? std::string("ok") : r.error().message;
}

// Everything a frame job does with a scene at the limit, and the errors one
// level deeper; "ok" when all went as expected, else what did not.
std::string evaluate_at_the_limit() {
  const Scenes& s = scenes();
  if (!s.groups || !s.text || !s.calls || !s.groups_over || !s.text_over || !s.calls_over)
    return "a test scene does not parse";
  std::string problems;
  auto expect = [&](const std::string& what, const std::string& got, const std::string& want) {
    if (got != want) problems += what + ": " + got + "; ";
  };
  for (const auto* anim : {&s.groups, &s.text, &s.calls}) {
    auto scene = engine::build_scene(qm_test::render_context(), **anim, 0);
    expect("build", message_of(scene), "ok");
    if (!scene) continue;
    auto pixmap = renderer_raster::render_scene(qm_test::render_context(), *scene, 2.0f);
    expect("raster", pixmap ? "ok" : pixmap.error().message, "ok");
    std::string json;
    renderer_core::write_scene_json(*scene, json);
    expect("json", json.empty() ? "empty" : "ok", "ok");
    auto pdf = renderer_pdf::render_pdf(qm_test::render_context(),
                                        std::span<const renderer_core::RenderScene>(&*scene, 1));
    expect("pdf", pdf ? "ok" : pdf.error().message, "ok");
    if (pdf) {
      EXPECT_TRUE(qm_test::pdf_bytes_well_formed(*pdf));
    }
  }
  expect("bounds", std::to_string(engine::all_node_bounds(qm_test::render_context(), *s.groups, 0).size()),
         std::to_string(kLimit));
  const std::string too_deep = "node NodeId(" + std::to_string(kLimit + 1) + ") is nested more than " +
                               std::to_string(kLimit) + " levels deep";
  expect("groups over", message_of(engine::build_scene(qm_test::render_context(), *s.groups_over, 0)),
         too_deep);
  expect("text over", message_of(engine::build_scene(qm_test::render_context(), *s.text_over, 0)), too_deep);
  expect("calls over", message_of(engine::build_scene(qm_test::render_context(), *s.calls_over, 0)),
         "function calls nested more than " + std::to_string(kLimit) + " levels deep");
  return problems.empty() ? "ok" : problems;
}

class NestingOnEveryThread : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { (void)scenes(); }
};

TEST_F(NestingOnEveryThread, TheBatchRenderPool) {
  std::string outcome, name;
  auto run = server::run_frame_jobs(1,
                                    [&](std::uint64_t) {
                                      name = platform::current_thread_name();
                                      outcome = evaluate_at_the_limit();
                                      return common::Status{};
                                    },
                                    {.own_threads = 1});
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(name, server::kOwnPoolThreadName);
  EXPECT_EQ(outcome, "ok");
}

TEST_F(NestingOnEveryThread, TheRuntimesBlockingThreadsAndWorkers) {
  auto rt = server::Runtime::build({.worker_threads = 1});
  ASSERT_TRUE(rt.ok());
  std::string blocking_name, blocking, worker_name, worker;
  (*rt)->block_on([&]() -> asio::awaitable<void> {
    auto job = [&] {
      blocking_name = platform::current_thread_name();
      blocking = evaluate_at_the_limit();
    };
    (void)co_await server::spawn_blocking(std::move(job));
    auto on_worker = [&]() -> asio::awaitable<void> {
      worker_name = platform::current_thread_name();
      worker = evaluate_at_the_limit();
      co_return;
    };
    co_await asio::co_spawn(server::Runtime::current().executor(), on_worker, asio::use_awaitable);
  }());
  EXPECT_EQ(blocking_name, server::BlockingPool::kThreadName);
  EXPECT_EQ(blocking, "ok");
  EXPECT_EQ(worker_name, server::kWorkerThreadName);
  EXPECT_EQ(worker, "ok");
}

TEST_F(NestingOnEveryThread, TheDataParallelPoolsWorkers) {
  platform::prepare_parallel_pool();
  std::promise<std::pair<std::string, std::string>> done;
  // An enqueued task runs on a worker: this thread does not join the arena.
  tbb::this_task_arena::enqueue([&done] {
    done.set_value({platform::current_thread_name(), evaluate_at_the_limit()});
  });
  auto [name, outcome] = done.get_future().get();
  EXPECT_EQ(name, platform::kParallelWorkerName);
  EXPECT_EQ(outcome, "ok");
}

TEST_F(NestingOnEveryThread, ASceneAtTheLimitLeavesMostOfTheStack) {
  // The margin the limit was chosen with: everything above together takes
  // under a quarter of the evaluation stack.
  std::string outcome;
  const std::size_t used =
      qm_test::stack_used_by([&] { outcome = evaluate_at_the_limit(); }, platform::kEvalStackSize);
  EXPECT_EQ(outcome, "ok");
  EXPECT_GT(used, 0u);
  EXPECT_LT(used, platform::kEvalStackSize / 4) << used << " bytes of stack at the limit";
  std::printf("stack used at %u levels: %zu bytes (%zu per level)\n", kLimit, used, used / kLimit);
}

asio::awaitable<void> evaluate_on_main() {
  const bool ok = platform::current_thread_name() != "parallel-worker" && evaluate_at_the_limit() == "ok";
  std::fflush(stdout);
  std::_Exit(ok ? 0 : 3);
  co_return;
}

void run_entry_evaluating_on_main() {
  app::process_main(server::available_parallelism(), &evaluate_on_main);
}

TEST_F(NestingOnEveryThread, TheMainThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The real process entry, in a child process: the main thread's stack is
  // whatever the entry makes of the system's default.
  EXPECT_EXIT(run_entry_evaluating_on_main(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
