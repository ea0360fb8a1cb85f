// The live connection in process: the real router, token check and /ws
// handler on 127.0.0.1, driven by the scripted WebSocket client. A second
// route runs the same session with a recording run task in place of the
// launcher, so that the session's hand-over to runs (settings, kill
// signals, the end of the connection) can be seen.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/http/listener.hpp"
#include "server/live/session.hpp"
#include "server/live/ws_handler.hpp"
#include "server/project_server/auth.hpp"
#include "server/project_server/project_routes.hpp"
#include "server/runtime/runtime.hpp"
#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/ws_client.hpp"

// GCC 12's false alarm on Asio's coroutine frames (see session.cpp).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

namespace asio = boost::asio;
namespace http = server::http;
namespace fs = std::filesystem;
using asio::awaitable;
using namespace std::chrono_literals;
using qm_test::eventually;
using qm_test::WsClient;

constexpr const char* kToken = "tok";
const std::string kWs = std::string("/ws?token=") + kToken;
const std::string kRecordedWs = std::string("/ws-rec?token=") + kToken;

// The most that the sockets' buffers can take of what the server sends to
// an editor that reads nothing: the server's send buffer grows to at most
// the system's largest, the client's receive buffer (fd) stays as it is.
std::size_t socket_buffer_bytes(int fd) {
  std::ifstream wmem("/proc/sys/net/ipv4/tcp_wmem");
  std::size_t send_min = 0, send_default = 0, send_max = 0;
  wmem >> send_min >> send_default >> send_max;
  int receive = 0;
  socklen_t size = sizeof receive;
  EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive, &size), 0);
  return send_max + static_cast<std::size_t>(receive);
}

// ---- The recording run task

struct RunCall {
  std::string path;
  std::optional<fs::path> prologue;
  std::uint32_t fps = 0;
  bool is_debug = false;
  std::string ended_by;               // "signal", "closed", "lagged", "timeout"; empty while it waits
  std::optional<std::size_t> queued;  // "flood.qmpy", "pieces.qmpy": lines taken before the channel was full
  // "pieces.qmpy": the run's sender, so that the test can ask the channel
  // whether it has room.
  std::optional<server::ChannelSender<server::RunMessage>> sender;
};

struct Recorder {
  std::mutex mutex;
  std::vector<RunCall> calls;

  std::vector<RunCall> snapshot() {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
  void clear() {
    std::lock_guard lock(mutex);
    calls.clear();
  }
};
Recorder g_runs;

constexpr std::size_t kFloodLine = std::size_t{4} << 20;
constexpr std::size_t kPieceLine = std::size_t{16} << 20;

// Says "run PATH", waits for its kill receiver (at most 20 s) as a
// launcher waits on its child, then answers done without an exit code.
awaitable<void> recording_run(std::string script_path, std::optional<fs::path> prologue,
                              server::ChannelSender<server::RunMessage> messages,
                              server::BroadcastReceiver<server::KillSignal> kill_rx, server::AnimationSink,
                              std::uint32_t fps, bool is_debug) {
  using namespace asio::experimental::awaitable_operators;
  std::size_t index = 0;
  {
    std::lock_guard lock(g_runs.mutex);
    index = g_runs.calls.size();
    g_runs.calls.push_back({script_path, prologue, fps, is_debug, "", std::nullopt, std::nullopt});
  }
  server::RunMessage hello = server::RunOutput{"run " + script_path};
  co_await messages.send(std::move(hello));
  if (script_path == "kinds.qmpy") {
    server::RunMessage error = server::RunError{"Traceback:\tline 1"};
    co_await messages.send(std::move(error));
    engine::SceneSummary scene;
    scene.name = "Intro";
    scene.key_frames = {0, 9};
    scene.cue_frames = {3};
    scene.frame_count = 10;
    server::RunMessage tree = server::RunSummary{{0, 9}, {3}, 10, {scene}};
    co_await messages.send(std::move(tree));
  }
  if (script_path == "flood.qmpy") {
    // Lines of 4 MiB offered until the channel has no room for another.
    std::size_t queued = 0;
    for (;;) {
      server::RunMessage line =
          server::RunOutput{std::string(kFloodLine, static_cast<char>('a' + queued % 26))};
      if (messages.try_send(line) != server::TrySend::Sent) break;
      ++queued;
    }
    std::lock_guard lock(g_runs.mutex);
    g_runs.calls[index].queued = queued;
  }
  if (script_path == "pieces.qmpy") {
    // Lines of 16 MiB, each more than the sockets' buffers take, offered
    // until the channel has no room for another.
    std::size_t queued = 0;
    for (;;) {
      server::RunMessage line = server::RunOutput{std::string(kPieceLine, static_cast<char>('a' + queued))};
      if (messages.try_send(line) != server::TrySend::Sent) break;
      ++queued;
    }
    std::lock_guard lock(g_runs.mutex);
    g_runs.calls[index].queued = queued;
    g_runs.calls[index].sender = messages;
  }
  if (script_path == "stall.qmpy") {
    // Far more than the socket holds while the client does not read.
    server::RunMessage big = server::RunOutput{std::string(40u << 20, 'x')};
    co_await messages.send(std::move(big));
  }
  asio::steady_timer limit(co_await asio::this_coro::executor, 20s);
  auto got = co_await (kill_rx.recv() || limit.async_wait(asio::use_awaitable));
  std::string ended = "timeout";
  if (got.index() == 0) {
    const auto& r = std::get<0>(got);
    ended = r.closed() ? "closed" : r.lagged() ? "lagged" : "signal";
  }
  {
    std::lock_guard lock(g_runs.mutex);
    g_runs.calls[index].ended_by = ended;
  }
  // Gone before the done message goes out, so a client that has read it
  // knows this run no longer counts as a kill receiver.
  kill_rx = server::BroadcastReceiver<server::KillSignal>();
  server::RunMessage done = server::RunDone{std::nullopt};
  co_await messages.send(std::move(done));
}

awaitable<http::Response> recorded_ws(server::AppState state, http::Request& req) {
  co_return server::ws_upgrade(std::move(state), req, recording_run);
}

// Answers every run at once with done and no exit code, so the session's
// own behaviour is seen without a python3 behind it.
awaitable<void> answering_run(std::string, std::optional<fs::path>,
                              server::ChannelSender<server::RunMessage> messages,
                              server::BroadcastReceiver<server::KillSignal>, server::AnimationSink,
                              std::uint32_t, bool) {
  server::RunMessage done = server::RunDone{std::nullopt};
  co_await messages.send(std::move(done));
}

awaitable<http::Response> answered_ws(server::AppState state, http::Request& req) {
  co_return server::ws_upgrade(std::move(state), req, answering_run);
}

class WsSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto rt = server::Runtime::build({.worker_threads = 3});
    ASSERT_TRUE(rt.ok());
    runtime_ = std::move(rt).value().release();
    server::ProjectConfig config;
    config.fps = 30;
    config.prologue = "prologue.py";
    state_ = new server::AppState(config, kToken);
    auto router = std::make_shared<http::Router>();
    server::ProjectRoutes(*router, *state_)
        .get("/ws", answered_ws)
        .get("/ws-rec", recorded_ws)
        .guard(server::auth_middleware);
    auto listener = http::Listener::bind_loopback(0, runtime_->executor());
    ASSERT_TRUE(listener.ok()) << listener.error().message;
    port_ = listener->port();
    auto serve = [listener = std::make_shared<http::Listener>(std::move(listener).value()),
                  router]() -> awaitable<void> { co_await http::serve_http(std::move(*listener), router); };
    server::spawn(std::move(serve));
    // The session's log lines.
    log_ = new qm_test::LogCapture("server::service=debug");
  }
  static void TearDownTestSuite() {
    delete log_;
    log_ = nullptr;
    delete runtime_;
    runtime_ = nullptr;
  }
  void SetUp() override {
    // Sessions of the test before are gone before this one counts.
    ASSERT_TRUE(eventually([] { return state_->file_change_subscribers() == 0; }));
    g_runs.clear();
    server::ProjectConfig config;
    config.fps = 30;
    config.prologue = "prologue.py";
    state_->install_config(config);  // reaches nobody: no session is left
  }

  static std::string config_text(std::uint32_t fps) {
    return R"({"type":"config","fps":)" + std::to_string(fps) + "}";
  }

  static server::Runtime* runtime_;
  static server::AppState* state_;
  static std::uint16_t port_;
  static qm_test::LogCapture* log_;
};

server::Runtime* WsSession::runtime_ = nullptr;
server::AppState* WsSession::state_ = nullptr;
std::uint16_t WsSession::port_ = 0;
qm_test::LogCapture* WsSession::log_ = nullptr;

const std::string kDoneNull = R"({"type":"done","exit_code":null})";

TEST_F(WsSession, UpgradeRefusalsComeInTheirOrderAfterTheTokenCheck) {
  const std::string conn = "Connection: Upgrade";
  const std::string up = "Upgrade: websocket";
  const std::string ver = "Sec-WebSocket-Version: 13";
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==";
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    std::vector<std::string> headers;
    int status;
    std::string body;
  };
  const std::string no_conn = "Connection header did not include 'upgrade'";
  const std::string no_up = "`Upgrade` header did not include 'websocket'";
  const std::string no_ver = "`Sec-WebSocket-Version` header did not include '13'";
  const std::string no_key = "`Sec-WebSocket-Key` header missing";
  const std::string bad_key = "`Sec-WebSocket-Key` header is not 16 bytes in Base64";
  auto key_of = [&](const std::string& value) {
    return std::vector<std::string>{conn, up, ver, "Sec-WebSocket-Key: " + value};
  };
  const Case cases[] = {
      {"no token", "GET", "/ws", {conn, up, ver, key}, 401, ""},
      {"wrong token", "GET", "/ws?token=x", {conn, up, ver, key}, 401, ""},
      {"not GET", "HEAD", kWs, {conn, up, ver, key}, 405, ""},
      {"no Connection", "GET", kWs, {up, ver, key}, 400, no_conn},
      {"Connection without upgrade", "GET", kWs, {"Connection: keep-alive", up, ver, key}, 400, no_conn},
      {"Connection and Upgrade both wrong",
       "GET",
       kWs,
       {"Connection: close", "Upgrade: h2c", ver, key},
       400,
       no_conn},
      {"no Upgrade", "GET", kWs, {conn, ver, key}, 400, no_up},
      {"Upgrade other than websocket",
       "GET",
       kWs,
       {"Connection: keep-alive, Upgrade", "Upgrade: h2c", ver, key},
       400,
       no_up},
      {"no version", "GET", kWs, {conn, up, key}, 400, no_ver},
      {"version 8", "GET", kWs, {conn, "Upgrade: WebSocket", "Sec-WebSocket-Version: 8", key}, 400, no_ver},
      {"version and key both wrong", "GET", kWs, {conn, up, "Sec-WebSocket-Version: 12"}, 400, no_ver},
      {"no key", "GET", kWs, {conn, up, ver}, 400, no_key},
      {"key of 15 bytes", "GET", kWs, key_of("dGhlIHNhbXBsZSBub25j"), 400, bad_key},
      {"key of 17 bytes", "GET", kWs, key_of("dGhlIHNhbXBsZSBub25jZSE="), 400, bad_key},
      {"key not in Base64", "GET", kWs, key_of("not a key"), 400, bad_key},
      {"key with bits past its 16 bytes", "GET", kWs, key_of("dGhlIHNhbXBsZSBub25jZR=="), 400, bad_key},
      {"key in the URL-safe alphabet", "GET", kWs, key_of("-_hlIHNhbXBsZSBub25jZQ=="), 400, bad_key},
      {"key longer than 24 characters", "GET", kWs, key_of("dGhlIHNhbXBsZSBub25jZQ==dGhl"), 400, bad_key},
      {"empty key", "GET", kWs, key_of(""), 400, bad_key},
  };
  for (const Case& c : cases) {
    const bool head = c.method == "HEAD";
    auto r = qm_test::http_exchange(port_, qm_test::request_text(c.method, c.target, c.headers), head);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    if (c.status == 400) {
      EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << c.name;
    }
  }
  // The route is GET only: other methods get the framework's answer.
  auto post = qm_test::http_request(port_, "POST", kWs, {conn, up, ver, key});
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.header("allow"), "GET,HEAD");
  EXPECT_EQ(state_->file_change_subscribers(), 0u);  // no session started
}

TEST_F(WsSession, FirstMessageIsTheFrameRateAndUnreadableMessagesChangeNothing) {
  WsClient ws(port_, kWs);
  ASSERT_EQ(ws.status(), 101);
  EXPECT_EQ(ws.accept(), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(ws.read_text(), config_text(30));

  for (const char* bad :
       {"not json", R"({"type":"Run","path":"a"})", R"({"type":"run","path":"a","debug":null})",
        R"({"type":"run","path":"a"} trailing)", R"({"type":"run","path":"a","path":"b"})",
        R"({"type":"TERMINATE"})"}) {
    ASSERT_TRUE(ws.send_text(bad));
  }
  ASSERT_TRUE(ws.send_frame(qm_test::kWsBinary, R"({"type":"run","path":"binary"})"));
  ASSERT_TRUE(ws.send_frame(qm_test::kWsPong, "unasked"));
  ASSERT_TRUE(ws.send_frame(qm_test::kWsPing, "are you there"));
  std::optional<qm_test::WsFrame> pong = ws.read_frame();
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(pong->opcode, qm_test::kWsPong);
  EXPECT_EQ(pong->payload, "are you there");

  // A message in two frames is one message; the run's answer is the next
  // thing to arrive, so nothing before it was answered.
  ASSERT_TRUE(ws.send_frame(qm_test::kWsText, R"({"type":"run",)", false));
  ASSERT_TRUE(ws.send_frame(qm_test::kWsContinuation, R"("path":"scenes/a.qmpy"})"));
  std::optional<qm_test::WsFrame> done = ws.read_frame();
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->opcode, qm_test::kWsText);
  EXPECT_TRUE(done->fin);
  EXPECT_EQ(done->payload, kDoneNull);

  EXPECT_TRUE(eventually([] { return log_->count("received Run request path=\"scenes/a.qmpy\"") == 1; }));
  EXPECT_EQ(log_->count("received Run request"), 1u);
  EXPECT_EQ(log_->count("binary"), 0u);
}

// A client's close code is answered with itself when RFC 6455 allows it on
// the wire (1014, registered, with 1000), and with 1002, a protocol error,
// when it does not; whether the close frame comes whole, a byte at a time
// (its code split between two reads) or with the handshake's bytes.
TEST_F(WsSession, CloseCodesOutsideTheAllowedRangesAreAProtocolError) {
  struct Case {
    std::uint16_t sent;
    std::uint16_t answered;
  };
  const Case cases[] = {
      {1000, 1000}, {1001, 1001}, {1002, 1002}, {1003, 1003},  {1007, 1007}, {1008, 1008}, {1009, 1009},
      {1010, 1010}, {1011, 1011}, {1012, 1012}, {1013, 1013},  {1014, 1000}, {3000, 3000}, {4999, 4999},
      {0, 1002},    {999, 1002},  {1004, 1002}, {1005, 1002},  {1006, 1002}, {1015, 1002}, {1016, 1002},
      {2999, 1002}, {5000, 1002}, {5120, 1002}, {65535, 1002},
  };
  enum class Delivery : std::uint8_t { Whole, BytewiseSplit, Glued };
  for (const Case& c : cases) {
    for (const Delivery delivery : {Delivery::Whole, Delivery::BytewiseSplit, Delivery::Glued}) {
      SCOPED_TRACE(std::to_string(c.sent) + " delivered " + std::to_string(static_cast<int>(delivery)));
      const std::string close =
          qm_test::ws_frame(qm_test::kWsClose, qm_test::ws_close_payload(c.sent, "bye"));
      WsClient ws(port_, kWs, delivery == Delivery::Glued ? close : std::string());
      ASSERT_EQ(ws.status(), 101);
      ASSERT_EQ(ws.read_text(), config_text(30));
      if (delivery == Delivery::Whole) {
        ASSERT_TRUE(ws.send_raw(close));
      } else if (delivery == Delivery::BytewiseSplit) {
        for (const char byte : close) ASSERT_TRUE(ws.send_raw(std::string(1, byte)));
      }
      std::optional<qm_test::WsFrame> answer = ws.read_frame();
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->opcode, qm_test::kWsClose);
      EXPECT_EQ(qm_test::ws_close_code(answer->payload), c.answered);
      EXPECT_TRUE(ws.wait_closed());
    }
  }
  // A close without a code is answered with 1000.
  WsClient ws(port_, kWs);
  ASSERT_EQ(ws.read_text(), config_text(30));
  ASSERT_TRUE(ws.send_frame(qm_test::kWsClose, ""));
  std::optional<qm_test::WsFrame> answer = ws.read_frame();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->opcode, qm_test::kWsClose);
  EXPECT_EQ(qm_test::ws_close_code(answer->payload), 1000);
}

TEST_F(WsSession, BytesSentRightAfterTheHandshakeAreNotLost) {
  const std::string run = qm_test::ws_frame(qm_test::kWsText, R"({"type":"run","path":"glued.qmpy"})");
  WsClient ws(port_, kWs, run);
  ASSERT_EQ(ws.status(), 101);
  EXPECT_EQ(ws.read_text(), config_text(30));
  EXPECT_EQ(ws.read_text(), kDoneNull);
}

TEST_F(WsSession, RunsGetTheSettingsOfTheirMomentAndEachRequestStopsTheOlderRuns) {
  const std::size_t lines_before = log_->text().size();
  WsClient ws(port_, kRecordedWs);
  ASSERT_EQ(ws.status(), 101);
  ASSERT_EQ(ws.read_text(), config_text(30));

  ASSERT_TRUE(ws.send_text(R"({"type":"run","path":"scenes/one.qmpy","debug":true})"));
  EXPECT_EQ(ws.read_text(), R"({"type":"output","text":"run scenes/one.qmpy"})");
  ASSERT_TRUE(eventually([] { return g_runs.count() == 1; }));
  const RunCall first = g_runs.snapshot()[0];
  EXPECT_EQ(first.path, "scenes/one.qmpy");
  EXPECT_TRUE(first.is_debug);
  EXPECT_EQ(first.fps, 30u);
  EXPECT_EQ(first.prologue, fs::current_path() / "prologue.py");
  EXPECT_EQ(first.ended_by, "");

  // A new configuration counts from the next run on; an absolute
  // prologue stays as it is, and none is none.
  server::ProjectConfig changed;
  changed.fps = 12;
  changed.prologue = "/abs/pro.py";
  state_->install_config(changed);
  ASSERT_TRUE(ws.send_text(R"({"type":"run","path":"two.qmpy"})"));
  // The new frame rate, the first run's done and the second's output
  // arrive in any order.
  std::vector<std::string> got{ws.read_text().value_or("-"), ws.read_text().value_or("-"),
                               ws.read_text().value_or("-")};
  std::sort(got.begin(), got.end());
  std::vector<std::string> want{config_text(12), kDoneNull, R"({"type":"output","text":"run two.qmpy"})"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  ASSERT_TRUE(eventually([] { return g_runs.count() == 2 && g_runs.snapshot()[0].ended_by == "signal"; }));
  RunCall second = g_runs.snapshot()[1];
  EXPECT_EQ(second.fps, 12u);
  EXPECT_FALSE(second.is_debug);
  EXPECT_EQ(second.prologue, fs::path("/abs/pro.py"));

  changed.prologue.reset();
  state_->install_config(changed);
  // A terminate right behind a run (one write) still stops that run: its
  // kill receiver exists before the run starts listening.
  ASSERT_TRUE(ws.send_raw(qm_test::ws_frame(qm_test::kWsText, R"({"type":"run","path":"three.qmpy"})") +
                          qm_test::ws_frame(qm_test::kWsText, R"({"type":"terminate"})")));
  ASSERT_TRUE(eventually([] {
    auto calls = g_runs.snapshot();
    return calls.size() == 3 && calls[1].ended_by == "signal" && calls[2].ended_by == "signal";
  }));
  EXPECT_EQ(g_runs.snapshot()[2].prologue, std::nullopt);
  int dones = 0;
  int configs = 0;
  for (int i = 0; i < 4; ++i) {
    const std::optional<std::string> text = ws.read_text();
    dones += text == kDoneNull;
    configs += text == config_text(12);
  }
  // The second run's and the third's; the third's output and the
  // reinstalled configuration are the others.
  EXPECT_EQ(dones, 2);
  EXPECT_EQ(configs, 1);

  // A terminate while nothing runs does nothing visible.
  ASSERT_TRUE(ws.send_text(R"({"type":"terminate"})"));
  ASSERT_TRUE(ws.send_text(R"({"type":"run","path":"four.qmpy"})"));
  EXPECT_EQ(ws.read_text(), R"({"type":"output","text":"run four.qmpy"})");

  const std::string log = log_->text();
  EXPECT_NE(log.find("INFO server::service: received Run request path=\"scenes/one.qmpy\" is_debug=true"),
            std::string::npos);
  EXPECT_NE(log.find("DEBUG server::service: subscribed new kill_rx, spawning run_python"),
            std::string::npos);
  EXPECT_NE(log.find("DEBUG server::service: forwarding message to WebSocket kind=output"),
            std::string::npos);
  EXPECT_NE(log.find("DEBUG server::service: forwarding message to WebSocket kind=done"), std::string::npos);
  EXPECT_GE(log_->count("INFO server::service: received Terminate request"), 2u);
  // The first run request of a connection reaches no older run; the next
  // two reach the one before, which was still running; the last one finds
  // none (the run before was stopped by the terminate).
  std::vector<std::string> killed;
  const std::string tail = log.substr(lines_before);
  const std::string needle = "sent kill signal killed_receivers=";
  for (std::size_t at = tail.find(needle); at != std::string::npos; at = tail.find(needle, at + 1)) {
    killed.push_back(tail.substr(at + needle.size(), 1));
  }
  EXPECT_EQ(killed, (std::vector<std::string>{"0", "1", "1", "0"}));
}

TEST_F(WsSession, EveryKindOfRunMessageIsForwardedInItsOrder) {
  WsClient ws(port_, kRecordedWs);
  ASSERT_EQ(ws.read_text(), config_text(30));
  ASSERT_TRUE(ws.send_text(R"({"type":"run","path":"kinds.qmpy"})"));
  EXPECT_EQ(ws.read_text(), R"({"type":"output","text":"run kinds.qmpy"})");
  EXPECT_EQ(ws.read_text(), R"({"type":"error","text":"Traceback:\tline 1"})");
  EXPECT_EQ(ws.read_text(),
            R"({"type":"tree","key_frames":[0,9],"cue_frames":[3],"frame_count":10,"scenes":[)"
            R"({"name":"Intro","key_frames":[0,9],"cue_frames":[3],"frame_count":10,"info":null}]})");
  ASSERT_TRUE(ws.send_text(R"({"type":"terminate"})"));
  EXPECT_EQ(ws.read_text(), kDoneNull);
  EXPECT_TRUE(eventually([] { return log_->count("forwarding message to WebSocket kind=tree") == 1; }));
  EXPECT_EQ(log_->count("forwarding message to WebSocket kind=error"), 1u);
}

TEST_F(WsSession, ConfigurationReloadsReachEveryConnection) {
  WsClient a(port_, kWs);
  WsClient b(port_, kRecordedWs);
  ASSERT_EQ(a.read_text(), config_text(30));
  ASSERT_EQ(b.read_text(), config_text(30));
  ASSERT_TRUE(eventually([] { return state_->config_subscribers() == 2; }));

  server::ProjectConfig reloaded;
  reloaded.fps = 60;
  reloaded.prologue = "other.py";
  EXPECT_EQ(state_->install_config(reloaded), 2u);
  EXPECT_EQ(a.read_text(), config_text(60));
  EXPECT_EQ(b.read_text(), config_text(60));

  ASSERT_TRUE(b.send_text(R"({"type":"run","path":"after.qmpy"})"));
  EXPECT_EQ(b.read_text(), R"({"type":"output","text":"run after.qmpy"})");
  ASSERT_TRUE(eventually([] { return g_runs.count() == 1; }));
  EXPECT_EQ(g_runs.snapshot()[0].fps, 60u);
  EXPECT_EQ(g_runs.snapshot()[0].prologue, fs::current_path() / "other.py");
}

TEST_F(WsSession, ChangedFilesAreForwardedAndALaggingConnectionResumesAtTheOldestHeld) {
  WsClient ws(port_, kWs);
  ASSERT_EQ(ws.read_text(), config_text(30));
  ASSERT_TRUE(eventually([] { return state_->file_change_subscribers() == 1; }));
  state_->send_file_changed("scenes/intro.qmpy");
  EXPECT_EQ(ws.read_text(), R"({"type":"file_changed","path":"scenes/intro.qmpy"})");

  // Far more than the socket can hold while the client does not read: the
  // session is held up sending, and the 100 small paths after the big ones
  // overflow the broadcast's 16 places.
  const std::string big(4 * 1024 * 1024, 'x');
  for (int i = 0; i < 8; ++i) state_->send_file_changed(std::to_string(i) + big);
  for (int i = 0; i < 100; ++i) state_->send_file_changed("f" + std::to_string(i));

  std::vector<std::string> small;
  int bigs = 0;
  for (;;) {
    std::optional<std::string> m = ws.read_text();
    ASSERT_TRUE(m.has_value()) << "after " << bigs << " big and " << small.size() << " small";
    const std::string prefix = R"({"type":"file_changed","path":")";
    ASSERT_EQ(m->rfind(prefix, 0), 0u);
    const std::string path = m->substr(prefix.size(), m->size() - prefix.size() - 2);
    if (path.size() > big.size()) {
      EXPECT_TRUE(small.empty());
      ++bigs;
      continue;
    }
    small.push_back(path);
    if (path == "f99") break;
  }
  EXPECT_LT(bigs, 8);  // some were lost
  std::vector<std::string> newest;
  for (int i = 84; i < 100; ++i) newest.push_back("f" + std::to_string(i));
  EXPECT_EQ(small, newest);
}

TEST_F(WsSession, AStalledConnectionResumesAtTheOldestEntriesTheBroadcastsStillHold) {
  const std::string forwarded = "forwarding message to WebSocket kind=output";
  const std::size_t before = log_->count(forwarded);
  WsClient ws(port_, kRecordedWs);
  ASSERT_EQ(ws.read_text(), config_text(30));
  ASSERT_TRUE(eventually([] { return state_->file_change_subscribers() == 1; }));
  ASSERT_TRUE(ws.send_text(R"({"type":"run","path":"stall.qmpy"})"));
  // From the run's second line on, the session is stuck sending it: the
  // client reads nothing yet.
  ASSERT_TRUE(eventually([&] { return log_->count(forwarded) == before + 2; }));
  // The first entries spaced out, as a watcher sends them: a session that
  // took entries while it could not send them would hold on to those.
  server::ProjectConfig config;
  for (int i = 0; i < 100; ++i) {
    state_->send_file_changed("f" + std::to_string(i));
    if (i < 6) {
      config.fps = 31 + i;
      state_->install_config(config);
      std::this_thread::sleep_for(20ms);
    }
  }

  EXPECT_EQ(ws.read_text(), R"({"type":"output","text":"run stall.qmpy"})");
  const std::optional<std::string> big = ws.read_text();
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->size(), (40u << 20) + 27);  // {"type":"output","text":""}
  // What the broadcasts still hold, oldest first: the 16 newest files and
  // the 4 newest configurations, nothing taken while the session waited.
  std::vector<std::string> files;
  std::vector<std::string> configs;
  while (files.size() + configs.size() < 20) {
    std::optional<std::string> m = ws.read_text();
    ASSERT_TRUE(m.has_value()) << files.size() << " files, " << configs.size() << " configs";
    const std::string file_prefix = R"({"type":"file_changed","path":")";
    if (m->rfind(file_prefix, 0) == 0) {
      files.push_back(m->substr(file_prefix.size(), m->size() - file_prefix.size() - 2));
    } else {
      configs.push_back(*m);
    }
  }
  std::vector<std::string> newest_files;
  for (int i = 84; i < 100; ++i) newest_files.push_back("f" + std::to_string(i));
  EXPECT_EQ(files, newest_files);
  EXPECT_EQ(configs,
            (std::vector<std::string>{config_text(33), config_text(34), config_text(35), config_text(36)}));
  ASSERT_TRUE(ws.send_text(R"({"type":"terminate"})"));
  EXPECT_EQ(ws.read_text(), kDoneNull);
}

// The run channel holds 64 MiB of lines for an editor that reads nothing,
// not 64 lines of any length, counting the lines the session has taken to
// send until they are sent: a run's readers wait beyond it, and nothing is
// lost.
TEST_F(WsSession, ARunChannelHoldsItsBytesForAnEditorThatDoesNotRead) {
  WsClient ws(port_, kRecordedWs);
  ASSERT_EQ(ws.read_text(), config_text(30));
  ASSERT_TRUE(ws.send_text(R"({"type":"run","path":"flood.qmpy"})"));
  ASSERT_TRUE(eventually(
      [] {
        std::vector<RunCall> calls = g_runs.snapshot();
        return !calls.empty() && calls[0].queued.has_value();
      },
      120s));
  const std::size_t queued = *g_runs.snapshot()[0].queued;
  // 16 lines of 4 MiB fill 64 MiB; besides them only the lines that the
  // sockets' buffers took whole.
  const std::size_t in_buffers = socket_buffer_bytes(ws.fd()) / kFloodLine;
  EXPECT_GE(queued, server::kRunChannelBytes / kFloodLine);
  EXPECT_LE(queued, server::kRunChannelBytes / kFloodLine + in_buffers) << in_buffers;

  EXPECT_EQ(ws.read_text(), R"({"type":"output","text":"run flood.qmpy"})");
  for (std::size_t i = 0; i < queued; ++i) {
    const std::optional<std::string> line = ws.read_text();
    ASSERT_TRUE(line.has_value()) << i;
    // (Compared, not printed: 4 MiB each.)
    const std::string want =
        R"({"type":"output","text":")" + std::string(kFloodLine, static_cast<char>('a' + i % 26)) + R"("})";
    EXPECT_TRUE(*line == want) << "line " << i << " of " << line->size() << " bytes";
  }
  ASSERT_TRUE(ws.send_text(R"({"type":"terminate"})"));
  EXPECT_EQ(ws.read_text(), kDoneNull);
}

// A line the session has taken from the run channel still counts there
// until it has been sent: with the editor reading nothing, the line being
// sent cannot be sent whole, and the channel stays full, however many
// lines the session has taken meanwhile.
TEST_F(WsSession, ALineBeingSentStillCountsInTheRunChannel) {
  WsClient ws(port_, kRecordedWs);
  ASSERT_EQ(ws.read_text(), config_text(30));
  if (socket_buffer_bytes(ws.fd()) >= kPieceLine) GTEST_SKIP() << "socket buffers hold a line";

  const std::string forwarded = "forwarding message to WebSocket";
  const std::size_t before = log_->count(forwarded);
  ASSERT_TRUE(ws.send_text(R"({"type":"run","path":"pieces.qmpy"})"));
  ASSERT_TRUE(eventually([] {
    std::vector<RunCall> calls = g_runs.snapshot();
    return !calls.empty() && calls[0].queued.has_value();
  }));
  EXPECT_EQ(*g_runs.snapshot()[0].queued, server::kRunChannelBytes / kPieceLine);
  // The session has sent the run's first line and is sending the first
  // piece, which it took from the channel.
  ASSERT_TRUE(eventually([&] { return log_->count(forwarded) >= before + 2; }));
  EXPECT_FALSE(g_runs.snapshot()[0].sender->has_room());

  EXPECT_EQ(ws.read_text(), R"({"type":"output","text":"run pieces.qmpy"})");
  for (std::size_t i = 0; i < server::kRunChannelBytes / kPieceLine; ++i) {
    const std::optional<std::string> line = ws.read_text();
    ASSERT_TRUE(line.has_value()) << i;
    EXPECT_EQ(line->size(), kPieceLine + 27) << i;
  }
  // Every piece sent: room again.
  EXPECT_TRUE(eventually([] { return g_runs.snapshot()[0].sender->has_room(); }));
  ASSERT_TRUE(ws.send_text(R"({"type":"terminate"})"));
  EXPECT_EQ(ws.read_text(), kDoneNull);
  std::lock_guard lock(g_runs.mutex);
  g_runs.calls[0].sender.reset();
}

TEST_F(WsSession, FramesUpTo16MiBAndMessagesUpTo64MiBAreRead) {
  WsClient ws(port_, kWs);
  ASSERT_EQ(ws.read_text(), config_text(30));
  const std::string payload(16 * 1024 * 1024, 'b');
  ASSERT_TRUE(ws.send_frame(qm_test::kWsBinary, payload, false));
  const std::string more = qm_test::ws_frame(qm_test::kWsContinuation, payload, false);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ws.send_raw(more));
  // 64 MiB so far, in frames of 16 MiB: still open.
  ASSERT_TRUE(ws.send_frame(qm_test::kWsPing, "64"));
  std::optional<qm_test::WsFrame> pong = ws.read_frame();
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(pong->opcode, qm_test::kWsPong);
  ASSERT_TRUE(ws.send_frame(qm_test::kWsContinuation, "x"));
  EXPECT_TRUE(ws.wait_closed());
  EXPECT_TRUE(eventually([] { return state_->file_change_subscribers() == 0; }));
}

TEST_F(WsSession, TheEndOfAConnectionStopsItsOwnRunsOnly) {
  struct Ending {
    std::string name;
    std::function<void(WsClient&)> end;
  };
  const std::size_t log_start = log_->text().size();
  const Ending endings[] = {
      {"close frame", [](WsClient& c) { ASSERT_TRUE(c.send_close()); }},
      {"dropped connection", [](WsClient& c) { ::shutdown(c.fd(), SHUT_RDWR); }},
      {"frame over 16 MiB",
       [](WsClient& c) {
         ASSERT_TRUE(c.send_raw(qm_test::ws_frame(qm_test::kWsText, "{}", true, true, 16 * 1024 * 1024 + 1)));
       }},
      {"unmasked frame",
       [](WsClient& c) { ASSERT_TRUE(c.send_raw(qm_test::ws_frame(qm_test::kWsText, "{}", true, false))); }},
  };
  for (const Ending& e : endings) {
    g_runs.clear();
    const std::size_t closed_before =
        log_->count("INFO server::service: WebSocket closed or errored - exiting handle_socket");
    WsClient stays(port_, kRecordedWs);
    auto ends = std::make_unique<WsClient>(port_, kRecordedWs);
    ASSERT_EQ(stays.read_text(), config_text(30));
    ASSERT_EQ(ends->read_text(), config_text(30));
    ASSERT_TRUE(stays.send_text(R"({"type":"run","path":"stays.qmpy"})"));
    ASSERT_EQ(stays.read_text(), R"({"type":"output","text":"run stays.qmpy"})");
    ASSERT_TRUE(ends->send_text(R"({"type":"run","path":"ends.qmpy"})"));
    ASSERT_EQ(ends->read_text(), R"({"type":"output","text":"run ends.qmpy"})");
    ASSERT_EQ(g_runs.count(), 2u);
    // The server's pong waits for its write of the output to finish, so
    // the ending below cannot overtake that write and fail it instead.
    ASSERT_TRUE(ends->send_frame(qm_test::kWsPing, ""));
    std::optional<qm_test::WsFrame> pong = ends->read_frame();
    ASSERT_TRUE(pong && pong->opcode == qm_test::kWsPong);

    e.end(*ends);
    if (e.name != "dropped connection") {
      EXPECT_TRUE(ends->wait_closed()) << e.name;
    }
    ASSERT_TRUE(eventually([] { return g_runs.snapshot()[1].ended_by == "closed"; }))
        << e.name << " " << g_runs.snapshot()[1].ended_by << "\n"
        << log_->text();
    EXPECT_EQ(g_runs.snapshot()[0].ended_by, "") << e.name;
    ASSERT_TRUE(eventually([] { return state_->file_change_subscribers() == 1; })) << e.name;
    EXPECT_TRUE(eventually([&] {
      return log_->count("INFO server::service: WebSocket closed or errored - exiting handle_socket") ==
             closed_before + 1;
    })) << e.name
        << "\n"
        << log_->text();

    // The other connection goes on as before.
    state_->send_file_changed("still.txt");
    EXPECT_EQ(stays.read_text(), R"({"type":"file_changed","path":"still.txt"})") << e.name;
    ASSERT_TRUE(stays.send_close());
    EXPECT_TRUE(stays.wait_closed());
    ASSERT_TRUE(eventually([] { return g_runs.snapshot()[0].ended_by == "closed"; })) << e.name;
    ASSERT_TRUE(eventually([] { return state_->file_change_subscribers() == 0; })) << e.name;
  }
  const std::string log = log_->text().substr(log_start);
  EXPECT_EQ(log.find("WARN"), std::string::npos) << log;
}

}  // namespace
