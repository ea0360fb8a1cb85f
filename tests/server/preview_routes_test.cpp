// The preview routes (/frame/{n}, /frames, /cancel-frames, /tree/{n},
// /trees, /node-bounds) in process: the real router, token check and
// transport on 127.0.0.1, with an animation put into the shared state
// directly, as a finished scene-script run leaves it.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json_reader.hpp"
#include "common/log.hpp"
#include "engine/animdef.hpp"
#include "server/http/listener.hpp"
#include "server/project_server/auth.hpp"
#include "server/project_server/cancel_frames.hpp"
#include "server/project_server/frame_previews.hpp"
#include "server/project_server/project_routes.hpp"
#include "server/project_server/scene_trees.hpp"
#include "server/render/frame_budget.hpp"
#include "server/runtime/runtime.hpp"
#include "support/base64_decode.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/image_fixtures.hpp"
#include "support/log_capture.hpp"
#include "support/png_decode.hpp"
#include "support/render_context.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
namespace http = server::http;
using qm_test::http_get;
using qm_test::http_request;

const std::string kToken = "tok";

std::string rect(int id, const std::string& geometry, const std::string& fill,
                 const std::string& extra = "") {
  return R"({"id": )" + std::to_string(id) + R"(, "kind": "rect", )" + geometry +
         R"(, "z_level": 0, "fill_color": ")" + fill +
         R"(", "stroke_color": "transparent", "stroke_width": 0, "alpha": 1)" + extra + "}";
}

// Scene 0 "A": 200 x 100 red with a blue box at (50, 25, 100, 50), 10
// frames; frame 7 fails to evaluate (a box whose x names a missing node).
// Scene 1 "B": 10 x 4 green, 5 frames. Scene 2 "Big": 1920 x 1080, 100
// frames, for ranges that take a while. Scene 3 "N": a group with two
// boxes, one of them beyond the range of a 32-bit float.
std::string animation_json() {
  const std::string group =
      R"({"id": 1, "kind": "group", "x": 0, "y": 0, "width": 100, "height": 50, "alpha": 1, "rotation": 0,
          "pivot_x": 0, "pivot_y": 0, "scale_x": 1, "scale_y": 1, "z_level": 0, "clip_x": 0, "clip_y": 0,
          "clip_w": 100, "clip_h": 50, "layout": {"kind": "center"}, "children": [2, 3]})";
  return "[" + std::string(R"({"scene": {"name": "A", "frames": 10, "fill_color": "#ff0000", "width": 200,
                      "height": 100, "children": [1, 2]}, "nodes": [)") +
         rect(1, R"("x": 50, "y": 25, "width": 100, "height": 50)", "#0000ff") + ", " +
         rect(2, R"("x": {"fn": "default_width", "node": 99}, "y": 0, "width": 1, "height": 1)", "#0000ff",
              R"(, "start": 7, "end": 8)") +
         "]}," +
         R"({"scene": {"name": "B", "frames": 5, "fill_color": "#00ff00", "width": 10, "height": 4,
             "children": []}, "nodes": []},)" +
         R"({"scene": {"name": "Big", "frames": 100, "fill_color": "#202020", "width": 1920, "height": 1080,
             "children": [1]}, "nodes": [)" +
         rect(
             1,
             R"("x": {"values": [{"frame": 0, "value": 0, "tr": "S"}, {"frame": 99, "value": 1800, "tr": "L"}]},
                  "y": 100, "width": 120, "height": 800)",
             "#3050e0") +
         "]}," +
         R"({"scene": {"name": "N", "frames": 1, "fill_color": "", "width": 100, "height": 50,
             "children": [1]}, "nodes": [)" +
         group + ", " + rect(2, R"("x": 1e39, "y": 0, "width": 10, "height": 10)", "#000000") + ", " +
         rect(3, R"("x": 0.1, "y": 2.25, "width": 0, "height": 4)", "#000000") + "]}]";
}

class PreviewRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Warnings, and the debug lines that show how far a range has come.
    log_ = new qm_test::LogCapture("warn,server::service=debug,server::render=debug");
    auto rt = server::Runtime::build({.worker_threads = 2});
    ASSERT_TRUE(rt.ok());
    runtime_ = std::move(rt).value().release();

    auto parsed = engine::parse_animation(animation_json());
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    with_ = new server::AppState(make_state());
    with_->set_animation(std::move(parsed).value());
    port_with_ = serve(*with_);
    without_ = new server::AppState(make_state());
    port_without_ = serve(*without_);
  }
  static void TearDownTestSuite() {
    delete runtime_;
    runtime_ = nullptr;
    delete with_;
    delete without_;
    delete log_;
    log_ = nullptr;
  }
  void SetUp() override { with_->clear_range_cancel(); }

  static server::AppState make_state() { return server::AppState(server::ProjectConfig{}, kToken); }

  static std::uint16_t serve(const server::AppState& state) {
    auto router = std::make_shared<http::Router>();
    server::ProjectRoutes(*router, state)
        .get("/frame/{n}", server::frame_handler)
        .get("/frames", server::frames_handler)
        .post("/cancel-frames", server::cancel_frames_handler)
        .get("/tree/{n}", server::scene_tree_handler)
        .get("/trees", server::scene_trees_handler)
        .get("/node-bounds", server::node_bounds_handler)
        .guard(server::auth_middleware);
    auto listener = http::Listener::bind_loopback(0, runtime_->executor());
    EXPECT_TRUE(listener.ok());
    const std::uint16_t port = listener->port();
    auto run = [listener = std::make_shared<http::Listener>(std::move(listener).value()),
                router]() -> asio::awaitable<void> {
      co_await http::serve_http(std::move(*listener), router);
    };
    server::spawn(std::move(run));
    return port;
  }

  // Everything logged since the suite started.
  static std::string log_text() { return log_->text(); }

  static qm_test::HttpResponse get(const std::string& path_and_query, bool animation = true) {
    const char* sep = path_and_query.find('?') == std::string::npos ? "?" : "&";
    return http_get(animation ? port_with_ : port_without_, path_and_query + sep + "token=" + kToken);
  }
  static qm_test::HttpResponse cancel() {
    return http_request(port_with_, "POST", "/cancel-frames?token=" + kToken);
  }

  static server::Runtime* runtime_;
  static server::AppState* with_;
  static server::AppState* without_;
  static std::uint16_t port_with_;
  static std::uint16_t port_without_;
  static qm_test::LogCapture* log_;
};

server::Runtime* PreviewRoutes::runtime_ = nullptr;
server::AppState* PreviewRoutes::with_ = nullptr;
server::AppState* PreviewRoutes::without_ = nullptr;
std::uint16_t PreviewRoutes::port_with_ = 0;
std::uint16_t PreviewRoutes::port_without_ = 0;
qm_test::LogCapture* PreviewRoutes::log_ = nullptr;

std::vector<std::uint8_t> rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return {r, g, b, 255};
}

// What the log shows of a range: a frame of it waits for the pixmap budget
// (it has started, and is kept however the range ends), a range starts, a
// range of frames stops at a flag.
const std::string kFrameWaits = "frame waits for the pixmap budget";
const std::string kTreesStarted = "scene tree range started";
const std::string kFramesStopped = "frame range stopped";

struct FrameItem {
  std::uint64_t n = 0;
  qm_test::DecodedPng png;
};

// The items of a /frames answer, each PNG decoded; a malformed answer fails
// the test.
std::vector<FrameItem> frame_items(const std::string& body) {
  std::vector<FrameItem> items;
  auto doc = common::json::parse(body);
  EXPECT_TRUE(doc.ok()) << body.substr(0, 200);
  if (!doc.ok()) return items;
  EXPECT_TRUE(doc->root().is_array());
  for (const auto& item : doc->root().elements()) {
    EXPECT_EQ(item.members().size(), 2u);
    EXPECT_EQ(item.members()[0].key, "n");
    EXPECT_EQ(item.members()[1].key, "png");
    const auto* png_text = item.find("png");
    auto bytes = qm_test::base64_decode(png_text ? png_text->str() : "");
    EXPECT_TRUE(bytes.has_value());
    auto png = bytes ? qm_test::decode_png(bytes->data(), bytes->size()) : std::nullopt;
    EXPECT_TRUE(png.has_value());
    items.push_back({item.find("n")->uint, png.value_or(qm_test::DecodedPng{})});
  }
  return items;
}

TEST_F(PreviewRoutes, FrameIsAPngOfTheScaledScene) {
  auto r = get("/frame/0");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "image/png");
  auto png = qm_test::decode_png(r.body.data(), r.body.size());
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 200u);
  EXPECT_EQ(png->height, 100u);
  EXPECT_EQ(png->pixel(10, 10), rgba(255, 0, 0));
  EXPECT_EQ(png->pixel(100, 50), rgba(0, 0, 255));

  auto half = get("/frame/3?scale=0.5");
  ASSERT_EQ(half.status, 200);
  png = qm_test::decode_png(half.body.data(), half.body.size());
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 100u);
  EXPECT_EQ(png->height, 50u);
  EXPECT_EQ(png->pixel(50, 25), rgba(0, 0, 255));
  EXPECT_EQ(png->pixel(5, 5), rgba(255, 0, 0));
}

TEST_F(PreviewRoutes, FrameAddressingAndTheScaleRule) {
  struct Case {
    std::string target;
    std::uint32_t width, height;
    std::vector<std::uint8_t> corner;
  };
  const Case cases[] = {
      {"/frame/0?scale=0", 2, 1, {}},  // 0.01: the box covers part of each pixel
      {"/frame/0?scale=-3", 2, 1, {}},
      {"/frame/0?scale=0.004", 2, 1, {}},
      {"/frame/0?scene=1&scale=1000", 2560, 1024, rgba(0, 255, 0)},  // 256
      {"/frame/0?scene=1&scale=inf", 2560, 1024, rgba(0, 255, 0)},   // 256
      {"/frame/2?scene=1", 10, 4, rgba(0, 255, 0)},
      {"/frame/12", 10, 4, rgba(0, 255, 0)},                    // global: scene B's frame 2
      {"/frame/4000000000?scene=1", 10, 4, rgba(0, 255, 0)},    // past a scene's end: evaluated
      {"/frame/9?scene=0&other=1", 200, 100, rgba(255, 0, 0)},  // other keys are ignored
  };
  for (const Case& c : cases) {
    auto r = get(c.target);
    ASSERT_EQ(r.status, 200) << c.target << ": " << r.body;
    auto png = qm_test::decode_png(r.body.data(), r.body.size());
    ASSERT_TRUE(png) << c.target;
    EXPECT_EQ(png->width, c.width) << c.target;
    EXPECT_EQ(png->height, c.height) << c.target;
    if (!c.corner.empty()) {
      EXPECT_EQ(png->pixel(0, 0), c.corner) << c.target;
    }
  }
  // Past the last scene: the last one, "N" (100 x 50).
  auto last = get("/frame/4?scene=99&scale=2");
  ASSERT_EQ(last.status, 200);
  auto png = qm_test::decode_png(last.body.data(), last.body.size());
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 200u);
  EXPECT_EQ(png->height, 100u);
}

TEST_F(PreviewRoutes, FrameFailures) {
  struct Case {
    std::string target;
    bool animation;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"/frame/0", false, 404, "no animation"},
      {"/frame/abc", false, 400, "Invalid URL: Cannot parse `abc` to a `u32`"},  // before the handler
      {"/frame/7", true, 500, "render failed"},                                  // evaluation fails
      {"/frame/0?scale=256", true, 500, "render failed"},  // 51200 x 25600: over the pixmap budget
      {"/frame/0?scale=nan", true, 500, "render failed"},  // no size at all
      {"/frame/0?scale=big", true, 400, ""},               // the framework's query refusal
      {"/frame/0?scene=1&scene=1", true, 400, ""},
      {"/frame/-1", true, 400, "Invalid URL: Cannot parse `-1` to a `u32`"},
  };
  for (const Case& c : cases) {
    auto r = get(c.target, c.animation);
    EXPECT_EQ(r.status, c.status) << c.target;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.target;
    } else {
      EXPECT_EQ(r.body.rfind("Failed to deserialize query string: ", 0), 0u) << r.body;
    }
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << c.target;
  }
  const std::string log = log_text();
  EXPECT_NE(log.find("rending failed: node NodeId(99) not found"), std::string::npos) << log;
  EXPECT_NE(log.find("internal error: invalid scene dimensions"), std::string::npos) << log;
  EXPECT_EQ(http_get(port_with_, "/frame/0").status, 401);
}

TEST_F(PreviewRoutes, FramesAnswersTheRangeInFrameOrder) {
  auto r = get("/frames?from=4&to=4");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "application/json");
  auto items = frame_items(r.body);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].n, 4u);
  EXPECT_EQ(items[0].png.width, 200u);

  // Frame 7 fails to evaluate and is left out without a mark; the range
  // runs over into scene B (frames 10 and 11).
  r = get("/frames?from=5&to=11&scale=0.5");
  ASSERT_EQ(r.status, 200) << r.body;
  items = frame_items(r.body);
  std::vector<std::uint64_t> frames;
  for (const auto& item : items) frames.push_back(item.n);
  EXPECT_EQ(frames, (std::vector<std::uint64_t>{5, 6, 8, 9, 10, 11}));
  EXPECT_EQ(items[0].png.width, 100u);
  EXPECT_EQ(items[0].png.pixel(50, 25), rgba(0, 0, 255));
  EXPECT_EQ(items[4].png.width, 5u);  // 10 x 4 at 0.5
  EXPECT_EQ(items[4].png.pixel(0, 0), rgba(0, 255, 0));

  r = get("/frames?from=7&to=7");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "[]");
}

// A picture the author changes on disk shows in the next preview: every
// rendering job starts from an empty image cache.
TEST_F(PreviewRoutes, APictureChangedOnDiskShowsInTheNextPreview) {
  qm_test::TempDir dir;
  const std::string picture = dir / "p.png";
  auto paint = [&](std::array<std::uint8_t, 4> color) {
    const std::vector<std::uint8_t> png = test_support::solid_png(4, 4, color);
    qm_test::write_file(dir, "p.png", std::string(png.begin(), png.end()));
  };
  paint({255, 0, 0, 255});
  auto parsed = engine::parse_animation(
      R"([{"scene": {"name": "P", "frames": 3, "fill_color": "#000000", "width": 8, "height": 8,
           "children": [1]}, "nodes": [{"id": 1, "kind": "image", "z_level": 0, "x": 0, "y": 0,
           "width": 8, "height": 8, "alpha": 1, "path": ")" +
      picture + R"(", "keep_aspect": false, "children": []}]}])");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  server::AppState state = make_state();
  state.set_animation(std::move(parsed).value());
  const std::uint16_t port = serve(state);
  auto frame_pixel = [&] {
    auto r = http_get(port, "/frame/1?token=" + kToken);
    EXPECT_EQ(r.status, 200) << r.body;
    auto png = qm_test::decode_png(r.body.data(), r.body.size());
    return png ? png->pixel(4, 4) : std::vector<std::uint8_t>{};
  };
  auto range_pixels = [&] {
    auto r = http_get(port, "/frames?from=0&to=2&token=" + kToken);
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::vector<std::uint8_t>> pixels;
    for (const FrameItem& item : frame_items(r.body)) pixels.push_back(item.png.pixel(4, 4));
    return pixels;
  };

  EXPECT_EQ(frame_pixel(), rgba(255, 0, 0));
  EXPECT_EQ(range_pixels(), std::vector(3, rgba(255, 0, 0)));
  paint({0, 0, 255, 255});
  EXPECT_EQ(frame_pixel(), rgba(0, 0, 255));
  paint({0, 255, 0, 255});
  EXPECT_EQ(range_pixels(), std::vector(3, rgba(0, 255, 0)));
}

TEST_F(PreviewRoutes, FramesFailures) {
  struct Case {
    std::string target;
    bool animation;
    int status;
    std::string body;  // "" : the framework's query refusal
  };
  const Case cases[] = {
      {"/frames?from=5&to=4", false, 404, "no animation"},  // before the range test
      {"/frames?from=5&to=4", true, 400, "invalid range"},
      {"/frames?from=0", true, 400, ""},
      {"/frames?from=0&to=x", true, 400, ""},
      {"/frames?from=0&to=1&to=1", true, 400, ""},
      {"/frames?from=0&to=2&scale=256", true, 500, "render failed"},  // every frame over the budget
      {"/frames?from=0&to=2&scale=NaN", true, 500, "render failed"},
  };
  for (const Case& c : cases) {
    auto r = get(c.target, c.animation);
    EXPECT_EQ(r.status, c.status) << c.target;
    if (c.body.empty()) {
      EXPECT_EQ(r.body.rfind("Failed to deserialize query string: ", 0), 0u) << c.target << ": " << r.body;
    } else {
      EXPECT_EQ(r.body, c.body) << c.target;
    }
  }
  EXPECT_NE(log_text().find("parallel frame render failed: invalid scene dimensions"), std::string::npos);
}

TEST_F(PreviewRoutes, InvertedOrMissingRangesLeaveTheCancelFlag) {
  ASSERT_EQ(cancel().status, 204);
  EXPECT_EQ(get("/frames?from=3&to=2").status, 400);
  EXPECT_EQ(get("/frames?from=3&to=2", false).status, 404);
  EXPECT_TRUE(with_->ranges_cancelled());
  EXPECT_EQ(get("/frames?from=0&to=0").status, 200);
  EXPECT_FALSE(with_->ranges_cancelled());
}

// A cancel while a range of 100 large frames renders: the answer comes back
// early with only the frames that had started, in order, each one whole.
// While the test holds the whole pixmap budget, the frames that have
// started wait for it, so the cancel comes after some have started and
// before any has finished, however slow the machine.
TEST_F(PreviewRoutes, CancelStopsARangeEarly) {
  server::ByteBudget& budget = server::frame_byte_budget();
  std::optional<server::ByteBudget::Lease> held = budget.acquire(budget.capacity());
  const std::size_t waits_before = log_->count(kFrameWaits);
  qm_test::HttpConnection range(port_with_);
  ASSERT_TRUE(range.send(qm_test::request_text("GET", "/frames?from=0&to=99&scene=2&token=" + kToken)));
  ASSERT_TRUE(log_->wait_for_count(kFrameWaits, waits_before + 1)) << "no frame of the range started";
  ASSERT_EQ(cancel().status, 204);
  held.reset();
  std::optional<qm_test::HttpResponse> answer = range.read_response();
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200);
  auto items = frame_items(answer->body);
  EXPECT_GT(items.size(), 0u);
  // At most one frame per thread of the pool had started.
  EXPECT_LE(items.size(), std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_LT(items.size(), 100u);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(items[i - 1].n, items[i].n);
    }
    EXPECT_LT(items[i].n, 100u);
    EXPECT_EQ(items[i].png.width, 1920u);
    EXPECT_EQ(items[i].png.height, 1080u);
  }
  const std::string stopped =
      "frame range stopped from=0 to=99 frames=" + std::to_string(items.size()) + " reason=\"cancelled\"";
  EXPECT_EQ(log_->count(stopped), 1u) << log_text();

  // The flag stays set until the next range, which clears it and renders
  // completely.
  EXPECT_TRUE(with_->ranges_cancelled());
  auto again = get("/frames?from=0&to=3");
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(frame_items(again.body).size(), 4u);
}

// A range of frames or of scene trees stops at the cancel flag and at the
// client's going, however long it is. Cancelled, the frames come back with
// those that had started, a prefix of the range; for a client that has
// gone, and for trees, the range fails with the flag's error.
TEST_F(PreviewRoutes, RangesStopAtTheirFlagsHoweverLong) {
  const std::shared_ptr<const engine::Animation> animation = with_->animation();
  ASSERT_TRUE(animation);
  for (const bool client_gone : {false, true}) {
    SCOPED_TRACE(client_gone ? "client gone" : "cancelled");
    struct Shared {
      std::atomic<bool> cancel{false}, gone{false};
      std::promise<common::Result<std::string>> frames, trees;
    };
    auto shared = std::make_shared<Shared>();
    auto frames = shared->frames.get_future();
    auto trees = shared->trees.get_future();
    std::thread([shared, animation] {
      const server::RangeLimits limits{.cancel = &shared->cancel, .client_gone = &shared->gone};
      // Scene B: 10 x 4 frames, cheap; 2^32 of them would take hours.
      shared->frames.set_value(server::render_frames_base64(qm_test::render_context(), *animation, 0,
                                                            UINT32_MAX, 1, 1.0f, limits));
      shared->trees.set_value(
          server::build_scene_trees(qm_test::render_context(), *animation, 0, UINT32_MAX, 1, limits));
    }).detach();
    // Whenever the flag comes, what had started is kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (client_gone ? shared->gone : shared->cancel).store(true);

    ASSERT_EQ(frames.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    common::Result<std::string> answer = frames.get();
    if (client_gone) {
      // Nobody reads it, and it would lack frames: no answer at all.
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error().message, "the client has gone");
    } else {
      ASSERT_TRUE(answer.ok()) << answer.error().message;
      const std::vector<FrameItem> items = frame_items(*answer);
      EXPECT_LT(items.size(), 1000000u);
      for (std::size_t i = 0; i < items.size(); ++i) ASSERT_EQ(items[i].n, i);
    }
    ASSERT_EQ(trees.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    common::Result<std::string> tree_answer = trees.get();
    ASSERT_FALSE(tree_answer.ok());
    EXPECT_EQ(tree_answer.error().message, client_gone ? "the client has gone" : "cancelled");
  }
}

// A range whose answer would pass its budget fails, naming the budget,
// instead of growing without bound; within the budget it is answered.
TEST_F(PreviewRoutes, RangesFailPastTheirAnswerBudget) {
  const std::shared_ptr<const engine::Animation> animation = with_->animation();
  ASSERT_TRUE(animation);
  struct Case {
    std::uint64_t budget;
    std::string error;  // "": answered
  };
  const Case cases[] = {
      {2000, "the answer would pass its budget of 2000 bytes"},
      {std::uint64_t{1} << 20, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    const server::RangeLimits limits{.answer_bytes = c.budget};
    // 100 frames of scene B: about 120 bytes of Base64 each, and more than
    // 200 bytes of scene tree each.
    common::Result<std::string> frames =
        server::render_frames_base64(qm_test::render_context(), *animation, 0, 99, 1, 1.0f, limits);
    common::Result<std::string> trees =
        server::build_scene_trees(qm_test::render_context(), *animation, 0, 99, 1, limits);
    for (const common::Result<std::string>* answer : {&frames, &trees}) {
      if (c.error.empty()) {
        ASSERT_TRUE(answer->ok()) << answer->error().message;
        EXPECT_LE(answer->value().size(), c.budget);
      } else {
        ASSERT_FALSE(answer->ok());
        EXPECT_EQ(answer->error().message, c.error);
      }
    }
    if (c.error.empty()) {
      EXPECT_EQ(frame_items(*frames).size(), 100u);
    }
  }
  EXPECT_EQ(server::answer_budget_error(server::kRangeAnswerBudget),
            "the answer would pass its budget of 256 MiB");
}

// Previews share the process's pixmap budget with the exports: while
// other frames hold all of it, a preview frame waits for its share.
TEST_F(PreviewRoutes, PreviewFramesWaitForTheProcesssPixmapBudget) {
  using namespace std::chrono_literals;
  const std::shared_ptr<const engine::Animation> animation = with_->animation();
  ASSERT_TRUE(animation);
  server::ByteBudget& budget = server::frame_byte_budget();
  auto held = budget.acquire(budget.capacity());
  const std::size_t waits_before = log_->count(kFrameWaits);
  auto frames = std::async(std::launch::async, [&] {
    return server::render_frames_base64(qm_test::render_context(), *animation, 0, 0, 1, 1.0f,
                                        server::RangeLimits{});
  });
  ASSERT_TRUE(log_->wait_for_count(kFrameWaits, waits_before + 1));
  EXPECT_EQ(frames.wait_for(0s), std::future_status::timeout);
  held.release();
  ASSERT_EQ(frames.wait_for(qm_test::kWaitLimit), std::future_status::ready);
  common::Result<std::string> answer = frames.get();
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(frame_items(*answer).size(), 1u);
}

// A range whose client leaves stops at the route too: the frames (or the tree) under way are finished,
// nothing more is rendered and the range fails rather than answer with frames missing, whether the client
// reset the connection or closed its socket, and also when it had sent a byte of a next request before it
// went, which waits unread in front of the connection's end. The ranges, of 2^32 frames, would run for hours:
// frames of a 32 x 32 scene of 2000 boxes, costly to draw and small to answer, and scene trees of one box,
// small and quick, so that neither reaches the answer budget soon.
TEST_F(PreviewRoutes, RangesStopWhenTheirClientLeaves) {
  std::string heavy = R"([{"scene": {"name": "Heavy", "frames": 1, "fill_color": "#000000", "width": 32,
                            "height": 32, "children": [)";
  std::string boxes;
  for (int id = 1; id <= 2000; ++id) {
    heavy += (id > 1 ? "," : "") + std::to_string(id);
    boxes += (id > 1 ? "," : "") + rect(id, R"("x": 0, "y": 0, "width": 32, "height": 32)", "#3050e0");
  }
  heavy += "]}, \"nodes\": [" + boxes + "]},";
  heavy += R"({"scene": {"name": "Light", "frames": 1, "fill_color": "#000000", "width": 32, "height": 32,
                "children": [1]}, "nodes": [)" +
           rect(1, R"("x": 0, "y": 0, "width": 8, "height": 8)", "#3050e0") + "]}]";
  auto parsed = engine::parse_animation(heavy);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  server::AppState state = make_state();
  state.set_animation(std::move(parsed).value());
  const std::uint16_t port = serve(state);

  // How each range ends shows in the log: a range of frames that stops
  // says so at debug level, and one whose client has gone then fails with
  // a warning; a range of trees warns why it ended. Frames are under way
  // once one of them waits for the pixmap budget, which the test holds
  // until the client has gone; trees once their range has started.
  const std::string frames_failed = "parallel frame render failed";
  const std::string frames_failed_gone = frames_failed + ": the client has gone";
  const std::string frames_stopped = kFramesStopped + " from=0 to=4294967295";
  const std::string frames_gone = "reason=\"the client has gone\"";
  const std::string trees_ended = "build_scene failed in trees_handler from=0 to=4294967295";
  const std::string trees_gone = trees_ended + " error=\"the client has gone\"";
  struct Case {
    const char* target;
    bool pipelined;
    bool reset;  // else the client closes its socket, with nothing unread
  };
  std::vector<Case> cases;
  for (const char* target : {"/frames?from=0&to=4294967295&scene=0", "/trees?from=0&to=4294967295&scene=1"}) {
    for (const bool pipelined : {false, true}) {
      for (const bool reset : {true, false}) cases.push_back({target, pipelined, reset});
    }
  }
  server::ByteBudget& budget = server::frame_byte_budget();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + (c.pipelined ? " with a byte of a next request" : "") +
                 (c.reset ? ", reset" : ", closed"));
    state.clear_range_cancel();
    const bool trees = std::string_view(c.target).starts_with("/trees");
    const std::string& under_way = trees ? kTreesStarted : kFrameWaits;
    const std::string& ended = trees ? trees_ended : frames_stopped;
    const std::string& gone = trees ? trees_gone : frames_gone;
    const std::size_t under_way_before = log_->count(under_way);
    const std::size_t ended_before = log_->count(ended);
    const std::size_t gone_before = log_->count(gone);
    const std::size_t failed_before = log_->count(frames_failed);
    const std::size_t failed_gone_before = log_->count(frames_failed_gone);
    std::optional<server::ByteBudget::Lease> held;
    if (!trees) held = budget.acquire(budget.capacity());
    {
      qm_test::HttpConnection range(port);
      ASSERT_TRUE(range.send(qm_test::request_text("GET", std::string(c.target) + "&token=" + kToken)));
      ASSERT_TRUE(log_->wait_for_count(under_way, under_way_before + 1)) << "the range did not start";
      if (c.pipelined) {
        ASSERT_TRUE(range.send("G"));
      }
      // A reset, or a close that sends only the end of the stream, as a
      // client that only closes its sending side does: the server finds out
      // by writing to it.
      if (c.reset) {
        const linger abort_on_close{1, 0};
        ASSERT_EQ(::setsockopt(range.fd(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close), 0);
      }
    }  // the client leaves
    held.reset();
    const bool stopped = log_->wait_for_count(ended, ended_before + 1);
    EXPECT_TRUE(stopped) << "the range goes on without its client";
    if (!stopped) {
      // Stop it anyway, for the cases after this one.
      state.cancel_ranges();
      (void)log_->wait_for_count(ended, ended_before + 1);
    }
    EXPECT_EQ(log_->count(gone), gone_before + 1) << log_text();
    if (trees) {
      EXPECT_EQ(log_->count(frames_failed), failed_before) << log_text();
    } else {
      // A range of frames cut for its client is no answer: it fails.
      EXPECT_TRUE(log_->wait_for_count(frames_failed_gone, failed_gone_before + 1)) << log_text();
      EXPECT_EQ(log_->count(frames_failed), failed_before + 1) << log_text();
    }
  }
}

// A client that sends its request and closes its sending side still reads:
// it gets the whole range, however long the range takes.
TEST_F(PreviewRoutes, AHalfClosedClientGetsTheWholeRange) {
  struct Case {
    std::string target;
    std::size_t items;
  };
  const Case cases[] = {
      {"/frames?from=0&to=19&scene=2", 20},
      {"/trees?from=0&to=49999&scene=1", 50000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    qm_test::HttpConnection range(port_with_, std::chrono::milliseconds(60000));
    ASSERT_TRUE(range.send(qm_test::request_text("GET", c.target + "&token=" + kToken)));
    ASSERT_EQ(::shutdown(range.fd(), SHUT_WR), 0);
    std::optional<qm_test::HttpResponse> answer = range.read_response();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    auto doc = common::json::parse(answer->body);
    ASSERT_TRUE(doc.ok());
    ASSERT_EQ(doc->root().elements().size(), c.items);
    for (std::size_t i = 0; i < c.items; ++i) {
      const auto* n = doc->root().elements()[i].find("n");
      ASSERT_TRUE(n);
      ASSERT_EQ(n->as_f64(), static_cast<double>(i));
    }
    EXPECT_TRUE(range.closed_by_peer());
  }
}

// A target in absolute form goes through the token check and the routes
// as its path and query would.
TEST_F(PreviewRoutes, AbsoluteTargetsPassTheTokenCheckAsTheirPathAndQuery) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(port_with_);
  struct Case {
    std::string target;
    int status;
  };
  const Case cases[] = {
      {origin + "/trees?from=2&to=2&token=" + kToken, 200},
      {origin + "/trees?from=2&to=2", 401},
      {origin + "/trees?from=2&to=2&token=other", 401},
      {origin + "/trees?from=3&to=2&token=" + kToken, 400},
  };
  for (const Case& c : cases) {
    auto r = qm_test::http_exchange(port_with_, qm_test::request_text("GET", c.target));
    EXPECT_EQ(r.status, c.status) << c.target;
  }
  auto absolute = qm_test::http_exchange(
      port_with_, qm_test::request_text("GET", origin + "/trees?from=2&to=2&token=" + kToken));
  EXPECT_EQ(absolute.body, get("/trees?from=2&to=2").body);
}

// At the route a range past the server's answer budget answers 500 with a
// WARN that names the budget: "render failed" for frames, the error's text
// for trees. The budget is the server's setting, 256 MiB unless a test
// sets another.
TEST_F(PreviewRoutes, RangeRoutesAnswer500PastTheServersBudget) {
  EXPECT_EQ(make_state().range_answer_bytes(), server::kRangeAnswerBudget);
  server::AppState state = make_state();
  state.set_animation(with_->animation());
  state.set_range_answer_bytes(2000);
  const std::uint16_t port = serve(state);
  const std::string past = "the answer would pass its budget of 2000 bytes";
  const struct {
    const char* target;
    int status;
    std::string body;  // "": the answer, within the budget
    std::string warn;
  } cases[] = {
      // 100 frames of scene B: about 150 bytes each, and more for each tree.
      {"/frames?from=0&to=99&scene=1", 500, "render failed", "parallel frame render failed: " + past},
      {"/trees?from=0&to=99&scene=1", 500, past,
       "build_scene failed in trees_handler from=0 to=99 error=\"" + past + "\""},
      {"/frames?from=0&to=1&scene=1", 200, "", ""},
      {"/trees?from=0&to=1&scene=1", 200, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const qm_test::HttpResponse r = http_get(port, std::string(c.target) + "&token=" + kToken);
    EXPECT_EQ(r.status, c.status) << r.body.substr(0, 200);
    if (c.body.empty()) {
      EXPECT_EQ(r.header("content-type"), "application/json");
      EXPECT_LE(r.body.size(), 2000u);
      continue;
    }
    EXPECT_EQ(r.body.substr(0, 200), c.body);  // the start of a longer one is enough to show
    // One WARN line that says it.
    const std::string log = log_text();
    const std::size_t at = log.find(c.warn);
    ASSERT_NE(at, std::string::npos) << log;
    const std::size_t line = log.rfind('\n', at) + 1;
    EXPECT_NE(log.substr(line, at - line).find("WARN"), std::string::npos) << log.substr(line, at - line);
  }
}

TEST_F(PreviewRoutes, TreeAndTreesCarryTheSameSceneJson) {
  auto tree = get("/tree/2");
  ASSERT_EQ(tree.status, 200) << tree.body;
  EXPECT_EQ(tree.header("content-type"), "application/json");
  auto doc = common::json::parse(tree.body);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->root().find("width")->as_f64(), 200.0);
  EXPECT_EQ(doc->root().find("fill_color")->str(), "#ff0000");

  auto trees = get("/trees?from=2&to=2");
  ASSERT_EQ(trees.status, 200);
  EXPECT_EQ(trees.body, "[{\"n\":2,\"scene\":" + tree.body + "}]");

  auto in_scene = get("/trees?from=1&to=2&scene=1");
  ASSERT_EQ(in_scene.status, 200);
  EXPECT_EQ(in_scene.body, "[{\"n\":1,\"scene\":" + get("/tree/1?scene=1").body +
                               "},{\"n\":2,\"scene\":" + get("/tree/2?scene=1").body + "}]");
  EXPECT_EQ(get("/tree/12").body, get("/tree/2?scene=1").body);
}

TEST_F(PreviewRoutes, TreeFailures) {
  struct Case {
    std::string target;
    bool animation;
    int status;
    std::string body;  // "" : the framework's query refusal
  };
  const Case cases[] = {
      {"/tree/0", false, 404, "no animation"},
      {"/tree/x", true, 400, "Invalid URL: Cannot parse `x` to a `u32`"},
      {"/tree/7", true, 500, "node NodeId(99) not found"},
      {"/trees?from=3&to=2", false, 404, "no animation"},
      {"/trees?from=3&to=2", true, 400, "invalid range"},
      {"/trees?from=2", true, 400, ""},
      {"/trees?from=5&to=9", true, 500, "node NodeId(99) not found"},  // one bad frame fails the range
      {"/node-bounds", true, 400, ""},
      {"/node-bounds?frame=0", false, 404, "no animation"},
  };
  for (const Case& c : cases) {
    auto r = get(c.target, c.animation);
    EXPECT_EQ(r.status, c.status) << c.target;
    if (c.body.empty()) {
      EXPECT_EQ(r.body.rfind("Failed to deserialize query string: ", 0), 0u) << c.target << ": " << r.body;
    } else {
      EXPECT_EQ(r.body, c.body) << c.target;
    }
  }
  const std::string log = log_text();
  EXPECT_NE(log.find("build_scene failed in tree_handler frame=7"), std::string::npos) << log;
  EXPECT_NE(log.find("build_scene failed in trees_handler from=5 to=9"), std::string::npos) << log;
}

// Once cancelled, every /trees fails at its first frame until a /frames
// clears the flag; /trees itself never clears it.
TEST_F(PreviewRoutes, TreesCancelIsSticky) {
  ASSERT_EQ(get("/trees?from=0&to=1").status, 200);
  ASSERT_EQ(cancel().status, 204);
  for (int i = 0; i < 2; ++i) {
    auto r = get("/trees?from=0&to=1");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "cancelled");
  }
  EXPECT_NE(log_text().find("build_scene failed in trees_handler from=0 to=1 error=\"cancelled\""),
            std::string::npos);
  EXPECT_EQ(get("/tree/0").status, 200);  // a single tree does not look at the flag
  ASSERT_EQ(get("/frames?from=0&to=0&scene=1").status, 200);
  EXPECT_EQ(get("/trees?from=0&to=1").status, 200);
}

TEST_F(PreviewRoutes, NodeBoundsNumberForms) {
  auto r = get("/node-bounds?frame=0&scene=3");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "application/json");
  auto doc = common::json::parse(r.body);
  ASSERT_TRUE(doc.ok()) << r.body;
  ASSERT_EQ(doc->root().members().size(), 3u) << r.body;
  // Members come in no fixed order: compare each one's own text.
  auto member_text = [&](const std::string& id) {
    const std::string key = "\"" + id + "\":";
    const std::size_t at = r.body.find(key);
    if (at == std::string::npos) return std::string();
    return r.body.substr(at + key.size(), r.body.find('}', at) + 1 - at - key.size());
  };
  EXPECT_EQ(member_text("1"), R"({"x":0.0,"y":0.0,"width":100.0,"height":50.0})");
  // A box beyond the float range: whatever is not finite is null.
  const std::string beyond = member_text("2");
  EXPECT_EQ(beyond.rfind(R"({"x":null,"y":)", 0), 0u) << beyond;
  EXPECT_NE(beyond.find(R"(,"width":null,"height":)"), std::string::npos) << beyond;
  EXPECT_EQ(member_text("3"), R"({"x":0.1,"y":2.25,"width":0.0,"height":4.0})");

  // Without a scene the frame counts over the whole animation: frame 115 is
  // scene N's frame 0.
  EXPECT_EQ(get("/node-bounds?frame=115").body, r.body);
}

}  // namespace
