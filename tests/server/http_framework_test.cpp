// The HTTP framework in process: a router with test routes behind the real
// transport on 127.0.0.1, driven by the raw test client. Covers what the
// project's own routes rely on: query and path refusals, body reading with
// its limit and refusals, keep-alive, HEAD, server-sent events, the
// connection hand-over of an upgrade, malformed requests and transfer
// codings, the client-gone flag, and (on a second listener with short
// bounds) the closing of idle and stalled connections.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/json_writer.hpp"
#include "server/http/event_stream.hpp"
#include "server/http/extract.hpp"
#include "server/http/http.hpp"
#include "server/http/listener.hpp"
#include "server/http/peer_progress.hpp"
#include "server/http/router.hpp"
#include "server/runtime/channel.hpp"
#include "server/runtime/runtime.hpp"
#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"

namespace {

namespace asio = boost::asio;
namespace http = server::http;
using asio::awaitable;
using qm_test::HttpConnection;
using qm_test::request_text;

struct EchoQuery {
  std::uint32_t from = 0;
  std::optional<std::string> name;
  static constexpr auto query_fields() {
    return std::tuple{http::field("from", &EchoQuery::from), http::field("name", &EchoQuery::name)};
  }
};

awaitable<http::Response> echo_query(http::Request& req) {
  QM_CO_TRY(EchoQuery q, http::query<EchoQuery>(req));
  std::string json;
  common::JsonWriter w(json);
  w.begin_object().field("from", q.from).field("name", q.name.value_or("")).end_object();
  co_return http::Response::json(200, std::move(json));
}

awaitable<http::Response> item(http::Request& req) {
  QM_CO_TRY(std::uint32_t n, http::path_param<std::uint32_t>(req, "n"));
  co_return http::Response::text(200, "item " + std::to_string(n));
}

awaitable<http::Response> text_length(http::Request& req) {
  QM_CO_TRY(std::string text, co_await http::utf8_body(req));
  co_return http::Response::text(200, std::to_string(text.size()));
}

struct NewItemBody {
  std::string dir;
  std::string name;
};

common::Result<NewItemBody> read_new_item(common::json::Reader& r) {
  NewItemBody out;
  bool has_dir = false;
  bool has_name = false;
  common::Status s =
      r.read_map("struct NewItemBody", [&](common::json::Reader::MapAccess& m) -> common::Status {
        for (;;) {
          QM_TRY(std::optional<std::string_view> key, m.next_key());
          if (!key) break;
          if (*key == "dir" || *key == "name") {
            const bool is_dir = *key == "dir";
            bool& seen = is_dir ? has_dir : has_name;
            if (seen) return common::json::duplicate_field(is_dir ? "dir" : "name");
            seen = true;
            QM_TRY_VOID(m.value());
            QM_TRY(std::string_view v, r.read_str());
            (is_dir ? out.dir : out.name) = std::string(v);
          } else {
            QM_TRY_VOID(m.skip());
          }
        }
        if (!has_dir) return common::json::missing_field("dir");
        if (!has_name) return common::json::missing_field("name");
        return {};
      });
  if (!s) return std::move(s).error();
  return out;
}

awaitable<http::Response> new_item(http::Request& req) {
  QM_CO_TRY(std::string json, co_await http::json_body_text(req));
  QM_CO_TRY(NewItemBody body, http::json_shape<NewItemBody>(json, read_new_item));
  co_return http::Response::text(200, body.dir + "|" + body.name);
}

awaitable<http::Response> ignores_body(http::Request&) {
  co_return http::Response::text(200, "ignored");
}

awaitable<http::Response> fails(http::Request&) {
  throw std::runtime_error("handler bug");
  co_return http::Response::empty(200);
}

awaitable<http::Response> events(http::Request&) {
  auto stream = http::event_stream();
  http::EventStreamSender sender = std::move(stream.first);
  auto produce = [sender]() mutable -> awaitable<void> {
    sender.send(R"({"n":1})");
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    co_await pause.async_wait(asio::use_awaitable);
    sender.send("two\nlines");
  };
  server::spawn(std::move(produce));
  co_return std::move(stream.second);
}

// Set by the endless producer once the client has gone away.
std::atomic<bool> g_client_gone{false};

awaitable<http::Response> endless_events(http::Request&) {
  auto stream = http::event_stream();
  http::EventStreamSender sender = std::move(stream.first);
  auto produce = [sender]() mutable -> awaitable<void> {
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (int i = 0; i < 2000; ++i) {
      if (!sender.send("tick")) {
        g_client_gone = true;
        co_return;
      }
      pause.expires_after(std::chrono::milliseconds(5));
      co_await pause.async_wait(asio::use_awaitable);
    }
  };
  server::spawn(std::move(produce));
  co_return std::move(stream.second);
}

// Takes the connection over: answers 101 itself, then echoes "ping" as "pong".
awaitable<void> take_over(http::UpgradedConnection conn) {
  std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: echo\r\nConnection: Upgrade\r\nX-Target: " +
      conn.request.target + "\r\n\r\n";
  co_await asio::async_write(conn.socket, asio::buffer(answer), asio::use_awaitable);
  std::string got(4, '\0');
  std::size_t have = std::min(conn.buffered.size(), got.size());
  conn.buffered.copy(got.data(), have);
  if (have < got.size()) {
    co_await asio::async_read(conn.socket, asio::buffer(got.data() + have, got.size() - have),
                              asio::use_awaitable);
  }
  const std::string reply = got == "ping" ? "pong" : "what";
  co_await asio::async_write(conn.socket, asio::buffer(reply), asio::use_awaitable);
}

// The bounds of the second listener: short, so that the tests of closing
// wait little, yet long enough that a request sent at once never meets
// them on a loaded machine; the waits that must outlast a bound take two.
constexpr std::chrono::milliseconds kShortBound{1000};
constexpr std::chrono::milliseconds kPastTheBound = 2 * kShortBound;

awaitable<void> pause_for(std::chrono::milliseconds d) {
  asio::steady_timer pause(co_await asio::this_coro::executor, d);
  co_await pause.async_wait(asio::use_awaitable);
}

// One event, then another after longer than the bounds.
awaitable<http::Response> slow_events(http::Request&) {
  auto stream = http::event_stream();
  http::EventStreamSender sender = std::move(stream.first);
  auto produce = [sender]() mutable -> awaitable<void> {
    sender.send("first");
    co_await pause_for(kPastTheBound);
    sender.send("second");
  };
  server::spawn(std::move(produce));
  co_return std::move(stream.second);
}

awaitable<http::Response> slow_answer(http::Request&) {
  co_await pause_for(kPastTheBound);
  co_return http::Response::text(200, "late");
}

// An answer far larger than the socket buffers hold, of bytes that show
// where each one belongs.
constexpr std::size_t kLargeAnswer = 16 * 1024 * 1024;

std::string large_answer_body() {
  std::string body(kLargeAnswer, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i / 7) % 26);
  return body;
}

awaitable<http::Response> large(http::Request&) {
  co_return http::Response::bytes(200, "application/octet-stream", large_answer_body());
}

// Set once the flood's producer could not send any more: its connection
// has dropped the answer.
std::atomic<bool> g_flood_dropped{false};

// Far more than the socket buffers hold, from a producer that waits for
// the connection to take each piece.
awaitable<http::Response> flood(http::Request&) {
  auto [tx, rx] = server::channel<std::string>(2);
  auto produce = [tx = std::move(tx)]() mutable -> awaitable<void> {
    const std::string piece(1024 * 1024, 'f');
    for (int i = 0; i < 1024; ++i) {
      if (!co_await tx.send(piece)) {
        g_flood_dropped = true;
        co_return;
      }
    }
  };
  server::spawn(std::move(produce));
  co_return http::Response::stream(200, "application/octet-stream", std::move(rx));
}

// The client-gone flag as a handler sees it: `wait_gone` waits (up to 20 s)
// for it; `hold` waits until the test releases it (up to 10 s) and answers
// with the flag.
std::atomic<bool> g_handler_started{false};
std::atomic<bool> g_saw_gone{false};
std::atomic<bool> g_release{false};

awaitable<http::Response> wait_gone(http::Request& req) {
  g_handler_started = true;
  for (int i = 0; i < 4000 && !req.client_gone->load(); ++i) co_await pause_for(std::chrono::milliseconds(5));
  g_saw_gone = req.client_gone->load();
  co_return http::Response::text(200, "waited");
}

std::atomic<bool> g_hold_ended{false};

awaitable<http::Response> hold(http::Request& req) {
  g_hold_ended = false;
  g_handler_started = true;
  for (int i = 0; i < 2000 && !g_release; ++i) co_await pause_for(std::chrono::milliseconds(5));
  g_hold_ended = true;
  co_return http::Response::text(200, req.client_gone->load() ? "gone" : "here");
}

// Waits until `flag` is set.
bool wait_for(const std::atomic<bool>& flag) {
  return qm_test::eventually([&] { return flag.load(); });
}

awaitable<http::Response> upgrade(http::Request& req) {
  if (!req.header("upgrade")) co_return http::Response::text(400, "not an upgrade");
  co_return http::Response::upgrade(take_over);
}

class HttpFramework : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto rt = server::Runtime::build({.worker_threads = 2});
    ASSERT_TRUE(rt.ok());
    runtime_ = std::move(rt).value().release();
    auto router = std::make_shared<http::Router>();
    router->get("/query", echo_query)
        .get("/item/{n}", item)
        .put("/text", text_length)
        .post("/json", new_item)
        .post("/ignore", ignores_body)
        .get("/fails", fails)
        .get("/events", events)
        .get("/endless", endless_events)
        .get("/upgrade", upgrade)
        .get("/slow-events", slow_events)
        .get("/slow", slow_answer)
        .get("/flood", flood)
        .get("/wait-gone", wait_gone)
        .get("/hold", hold)
        .get("/large", large);
    log_ = new qm_test::LogCapture("server::service=debug");
    port_ = listen(router, {});
    short_port_ = listen(router, {.head = kShortBound, .stall = kShortBound});
  }
  static std::uint16_t listen(const std::shared_ptr<http::Router>& router, http::ConnectionLimits limits) {
    auto listener = http::Listener::bind_loopback(0, runtime_->executor());
    EXPECT_TRUE(listener.ok()) << listener.error().message;
    if (!listener) return 0;
    const std::uint16_t port = listener->port();
    auto serve = [listener = std::make_shared<http::Listener>(std::move(listener).value()), router,
                  limits]() -> awaitable<void> {
      co_await http::serve_http(std::move(*listener), router, limits);
    };
    server::spawn(std::move(serve));
    return port;
  }
  static void TearDownTestSuite() {
    delete log_;
    log_ = nullptr;
    delete runtime_;
    runtime_ = nullptr;
  }

  static server::Runtime* runtime_;
  static std::uint16_t port_;
  static std::uint16_t short_port_;  // the listener with short bounds
  static qm_test::LogCapture* log_;
};

qm_test::LogCapture* HttpFramework::log_ = nullptr;
server::Runtime* HttpFramework::runtime_ = nullptr;
std::uint16_t HttpFramework::port_ = 0;
std::uint16_t HttpFramework::short_port_ = 0;

TEST_F(HttpFramework, QueryAndPathRefusalsComeBeforeTheHandler) {
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/query?from=3&name=a+b", 200, R"({"from":3,"name":"a b"})"},
      {"/query", 400, "Failed to deserialize query string: missing field `from`"},
      {"/query?from=1&from=2", 400, "Failed to deserialize query string: duplicate field `from`"},
      {"/query?from=abc", 400, "Failed to deserialize query string: invalid digit found in string"},
      {"/item/17", 200, "item 17"},
      {"/item/abc", 400, "Invalid URL: Cannot parse `abc` to a `u32`"},
      {"/item/", 404, ""},  // matches no route: the fallback
      {"/item/1/2", 404, ""},
      {"/query/", 404, ""},
      {"/fails", 500, ""},
  };
  for (const Case& c : cases) {
    auto r = qm_test::http_get(port_, c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    if (c.status == 400) {
      EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << c.target;
    }
  }
  auto r = qm_test::http_request(port_, "POST", "/query?from=1");
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.header("allow"), "GET,HEAD");
}

TEST_F(HttpFramework, BodiesAreReadOnDemandUpToTheLimit) {
  const std::size_t limit = 2 * 1024 * 1024;
  struct Case {
    std::string name;
    std::string request;
    int status;
    std::string body;
  };
  auto chunked = [](const std::string& target, std::size_t size) {
    std::string raw = "PUT " + target + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string piece(64 * 1024, 'c');
    for (std::size_t sent = 0; sent < size; sent += piece.size()) {
      const std::size_t n = std::min(piece.size(), size - sent);
      char head[32];
      std::snprintf(head, sizeof head, "%zx\r\n", n);
      raw += head + piece.substr(0, n) + "\r\n";
    }
    return raw + "0\r\n\r\n";
  };
  const std::vector<Case> cases = {
      {"utf-8 text", request_text("PUT", "/text", {}, "h\xc3\xa9llo"), 200, "6"},
      {"empty", request_text("PUT", "/text", {}, ""), 200, "0"},
      {"not utf-8", request_text("PUT", "/text", {}, "ab\xff"), 400,
       "Request body didn't contain valid UTF-8: invalid utf-8 sequence from index 2"},
      {"at the limit", request_text("PUT", "/text", {}, std::string(limit, 'a')), 200, std::to_string(limit)},
      {"over the limit", request_text("PUT", "/text", {}, std::string(limit + 1, 'a')), 413,
       "Failed to buffer the request body: length limit exceeded"},
      {"chunked", chunked("/text", 100000), 200, "100000"},
      {"chunked over the limit", chunked("/text", limit + 10), 413,
       "Failed to buffer the request body: length limit exceeded"},
      {"json",
       request_text("POST", "/json", {"Content-Type: application/json; charset=utf-8"},
                    R"({"name":"b","x":[1],"dir":"a"})"),
       200, "a|b"},
      {"json without a type", request_text("POST", "/json", {}, R"({"dir":"a","name":"b"})"), 415,
       "Expected request with `Content-Type: application/json`"},
      {"json as text", request_text("POST", "/json", {"Content-Type: text/plain"}, "{}"), 415,
       "Expected request with `Content-Type: application/json`"},
      {"not json", request_text("POST", "/json", {"Content-Type: application/json"}, "{\"dir\":"), 400,
       "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 7"},
      {"wrong shape", request_text("POST", "/json", {"Content-Type: application/json"}, R"({"dir":"a"})"),
       422,
       "Failed to deserialize the JSON body into the target type: missing field `name` at line 1 column 11"},
      {"wrong type",
       request_text("POST", "/json", {"Content-Type: application/json"}, R"({"dir":1,"name":"b"})"), 422,
       "Failed to deserialize the JSON body into the target type: invalid type: integer `1`, expected a "
       "string"},
  };
  for (const Case& c : cases) {
    auto r = qm_test::http_exchange(port_, c.request);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body.substr(0, c.body.size()), c.body) << c.name << ": " << r.body;
  }
}

TEST_F(HttpFramework, ExpectContinueGetsItsInterimAnswerOnlyWhenTheBodyIsRead) {
  HttpConnection c(port_);
  c.send("PUT /text HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  // The interim answer comes before the body is sent; read it raw.
  auto interim = c.read_header();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  c.send("hello");
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "5");

  // A handler that does not read the body answers at once, without 100.
  HttpConnection d(port_);
  d.send("POST /ignore HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  auto direct = d.read_header();
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->status, 200);
}

TEST_F(HttpFramework, ConnectionsStayOpenUnlessABodyWasLeftUnread) {
  HttpConnection c(port_);
  // Two requests in one write: answered in order on the same connection.
  c.send(request_text("GET", "/query?from=1") + request_text("HEAD", "/query?from=22"));
  auto first = c.read_response();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, R"({"from":1,"name":""})");
  auto head = c.read_response(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("content-length"), "21");  // the length GET would send
  c.send(request_text("GET", "/item/5"));
  auto third = c.read_response();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->body, "item 5");  // no stray body bytes from the HEAD answer

  // A handler that never reads a 3 MiB body: the answer still arrives whole,
  // then the connection ends.
  HttpConnection d(port_);
  std::thread writer([&] { d.send(request_text("POST", "/ignore", {}, std::string(3 * 1024 * 1024, 'z'))); });
  auto ignored = d.read_response();
  writer.join();
  ASSERT_TRUE(ignored);
  EXPECT_EQ(ignored->status, 200);
  EXPECT_EQ(ignored->body, "ignored");
  EXPECT_EQ(ignored->header("connection"), "close");
  EXPECT_TRUE(d.closed_by_peer());
}

TEST_F(HttpFramework, MalformedRequestsAreRefusedAndClosed) {
  {
    HttpConnection c(port_);
    c.send("NONSENSE\r\n\r\n");
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_TRUE(c.closed_by_peer());
  }
  {
    HttpConnection c(port_);
    c.send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n");
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 431);
  }
}

TEST_F(HttpFramework, EventStreamSendsEachEventAsAChunkAndEndsWithTheProducer) {
  auto r = qm_test::http_get(port_, "/events");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.chunked);
  EXPECT_EQ(r.header("content-type"), "text/event-stream");
  EXPECT_EQ(r.header("cache-control"), "no-cache");
  EXPECT_EQ(r.body, "data: {\"n\":1}\n\ndata: two\ndata: lines\n\n");

  // HTTP/1.0 has no chunks: the body ends with the connection.
  auto old = qm_test::http_exchange(port_, "GET /events HTTP/1.0\r\n\r\n");
  EXPECT_EQ(old.status, 200);
  EXPECT_FALSE(old.chunked);
  EXPECT_EQ(old.body, "data: {\"n\":1}\n\ndata: two\ndata: lines\n\n");
}

TEST_F(HttpFramework, ProducerLearnsThatTheClientLeft) {
  g_client_gone = false;
  {
    HttpConnection c(port_);
    c.send(request_text("GET", "/endless"));
    auto header = c.read_header();
    ASSERT_TRUE(header);
    auto chunk = c.read_chunk();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(*chunk, "data: tick\n\n");
  }
  EXPECT_TRUE(wait_for(g_client_gone));
}

TEST_F(HttpFramework, UpgradeHandsTheConnectionOverUnanswered) {
  HttpConnection c(port_);
  c.send(request_text("GET", "/upgrade?x=1", {"Connection: Upgrade", "Upgrade: echo"}) + "ping");
  auto r = c.read_header();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 101);
  EXPECT_EQ(r->header("x-target"), "/upgrade?x=1");
  // What follows is the taker's own protocol.
  auto rest = c.read_raw(4);
  EXPECT_EQ(rest, "pong");
}

TEST_F(HttpFramework, OnlyTheChunkedCodingFramesABody) {
  // After each request: one that must never be answered, since it is the
  // body of the refused one as far as the stream goes.
  const std::string smuggled = request_text("GET", "/item/7");
  const std::string hello_chunked = "5\r\nhello\r\n0\r\n\r\n";
  auto put = [](const std::string& headers) {
    return "PUT /text HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n";
  };
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"gzip alone", put("Transfer-Encoding: gzip\r\n") + smuggled, 501},
      {"chunked not last", put("Transfer-Encoding: chunked, gzip\r\n") + hello_chunked + smuggled, 501},
      {"gzip before chunked", put("Transfer-Encoding: gzip, chunked\r\n") + hello_chunked + smuggled, 501},
      {"gzip and chunked in two fields",
       put("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n") + hello_chunked + smuggled, 501},
      {"chunked with a parameter", put("Transfer-Encoding: chunked;x=1\r\n") + hello_chunked + smuggled, 501},
      {"gzip with a length", put("Transfer-Encoding: gzip\r\nContent-Length: 5\r\n") + "hello" + smuggled,
       501},
      {"chunked twice", put("Transfer-Encoding: chunked, chunked\r\n") + hello_chunked + smuggled, 400},
      {"an empty list", put("Transfer-Encoding: ,\r\n") + smuggled, 400},
      {"chunked after a length",
       put("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n") + hello_chunked + smuggled, 400},
      {"a length after chunked",
       put("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n") + hello_chunked + smuggled, 400},
  };
  for (const Case& c : cases) {
    HttpConnection conn(port_);
    conn.send(c.request);
    auto r = conn.read_response();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->header("connection"), "close") << c.name;
    EXPECT_TRUE(conn.closed_by_peer()) << c.name;
  }

  // Chunked alone, in any letter case and among empty list elements, is
  // read, and the connection goes on with the next request.
  for (const std::string coding : {"Chunked", " , chunked ,"}) {
    HttpConnection conn(port_);
    conn.send(put("Transfer-Encoding: " + coding + "\r\n") + hello_chunked + smuggled);
    auto r = conn.read_response();
    ASSERT_TRUE(r) << coding;
    EXPECT_EQ(r->status, 200) << coding;
    EXPECT_EQ(r->body, "5") << coding;
    auto next = conn.read_response();
    ASSERT_TRUE(next) << coding;
    EXPECT_EQ(next->body, "item 7") << coding;
  }
}

TEST_F(HttpFramework, HandlersLearnThatTheClientReset) {
  g_handler_started = false;
  g_saw_gone = false;
  {
    HttpConnection c(port_);
    c.send(request_text("GET", "/wait-gone"));
    ASSERT_TRUE(wait_for(g_handler_started));
    const linger abort_on_close{1, 0};
    ::setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  }
  EXPECT_TRUE(wait_for(g_saw_gone));

  // A request that arrives while the handler runs is no sign of leaving,
  // and the watch leaves it whole for the next read.
  g_handler_started = false;
  g_release = false;
  HttpConnection c(port_);
  c.send(request_text("GET", "/hold"));
  ASSERT_TRUE(wait_for(g_handler_started));
  c.send(request_text("GET", "/item/5"));
  g_release = true;
  auto first = c.read_response();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "here");
  auto second = c.read_response();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "item 5");
}

// A client that closes its socket sends only the end of its stream, as one
// that closes just its sending side does; the handler learns that it has
// gone all the same, also when a byte of a next request waits unread in
// front of that end.
TEST_F(HttpFramework, HandlersLearnThatTheClientClosed) {
  for (const bool pipelined : {false, true}) {
    SCOPED_TRACE(pipelined ? "pipelined" : "alone");
    g_handler_started = false;
    g_saw_gone = false;
    {
      HttpConnection c(port_);
      c.send(request_text("GET", "/wait-gone") + (pipelined ? "G" : ""));
      ASSERT_TRUE(wait_for(g_handler_started));
    }  // closed, with nothing unread
    EXPECT_TRUE(wait_for(g_saw_gone));
  }
}

// A client that has sent its request and closed its sending side still
// reads: it has not gone, and gets its answer, on its own and behind a
// pipelined request alike; then the connection ends. The answer's first
// bytes come as soon as the end of the client's stream is seen (they tell
// a reader from a socket closed altogether), and the answer is byte for
// byte the one a client that keeps its sending side open gets.
TEST_F(HttpFramework, AHalfClosedClientIsAnswered) {
  // Answers that end with their connection, read whole.
  const std::string request = request_text("GET", "/hold", {"Connection: close"});
  g_release = true;
  std::string whole_answer;
  {
    HttpConnection open_client(port_);
    ASSERT_TRUE(open_client.send(request));
    whole_answer = open_client.read_raw(1 << 20);
  }
  ASSERT_NE(whole_answer.find("\r\n\r\nhere"), std::string::npos) << whole_answer;
  {
    const std::size_t seen_before = log_->count("the client has closed its sending side");
    g_handler_started = false;
    g_release = false;
    HttpConnection c(port_);
    c.send(request);
    ASSERT_TRUE(wait_for(g_handler_started));
    ASSERT_EQ(::shutdown(c.fd(), SHUT_WR), 0);
    // The watch over the running handler has seen the end of the stream.
    ASSERT_TRUE(qm_test::eventually(
        [&] { return log_->count("the client has closed its sending side") > seen_before; }));
    EXPECT_EQ(c.read_raw(5), "HTTP/");
    EXPECT_FALSE(g_hold_ended) << "the first bytes came with the answer";
    g_release = true;
    EXPECT_EQ("HTTP/" + c.read_raw(1 << 20), whole_answer);
  }

  for (const bool pipelined : {false, true}) {
    SCOPED_TRACE(pipelined ? "pipelined" : "alone");
    g_handler_started = false;
    g_release = false;
    HttpConnection c(port_);
    std::string requests = request_text("GET", "/hold");
    if (pipelined) requests += request_text("GET", "/item/6");
    c.send(requests);
    ASSERT_TRUE(wait_for(g_handler_started));
    ASSERT_EQ(::shutdown(c.fd(), SHUT_WR), 0);
    g_release = true;
    auto first = c.read_response();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, "here");
    if (pipelined) {
      auto second = c.read_response();
      ASSERT_TRUE(second);
      EXPECT_EQ(second->body, "item 6");
    }
    EXPECT_TRUE(c.closed_by_peer());
  }
}

// RFC 9112: an HTTP/1.1 request names its host once (HTTP/1.0 may leave it
// out), and a target in absolute form is served as its path and query.
TEST_F(HttpFramework, HostIsRequiredOnceAndAbsoluteTargetsAreServed) {
  const std::string port = std::to_string(port_);
  struct Case {
    std::string name;
    std::string request;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 without Host", "GET /item/1 HTTP/1.1\r\n\r\n", 400, ""},
      {"HTTP/1.1 with two", "GET /item/1 HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400, ""},
      {"HTTP/1.0 with two", "GET /item/1 HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 400, ""},
      {"HTTP/1.0 without Host", "GET /item/1 HTTP/1.0\r\n\r\n", 200, "item 1"},
      {"an empty Host", "GET /item/2 HTTP/1.1\r\nHost:\r\n\r\n", 200, "item 2"},
      {"absolute form", "GET http://127.0.0.1:" + port + "/item/3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200,
       "item 3"},
      {"absolute form with a query",
       "GET http://127.0.0.1:" + port + "/query?from=4&name=a+b HTTP/1.1\r\nHost: x\r\n\r\n", 200,
       R"({"from":4,"name":"a b"})"},
      {"absolute form, scheme in capitals", "GET HTTPS://host/item/5 HTTP/1.1\r\nHost: x\r\n\r\n", 200,
       "item 5"},
      {"absolute form without Host", "GET http://host/item/5 HTTP/1.1\r\n\r\n", 400, ""},
      {"absolute form without a path", "GET http://host?from=1 HTTP/1.1\r\nHost: x\r\n\r\n", 404, ""},
      {"another scheme", "GET ftp://host/item/5 HTTP/1.1\r\nHost: x\r\n\r\n", 404, ""},
  };
  for (const Case& c : cases) {
    HttpConnection conn(port_);
    conn.send(c.request);
    auto r = conn.read_response();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->body, c.body) << c.name;
    if (c.status == 400) {
      EXPECT_TRUE(conn.closed_by_peer()) << c.name;
    }
  }
}

TEST_F(HttpFramework, IdleAndStalledConnectionsAreClosedWithoutAnAnswer) {
  struct Case {
    std::string name;
    std::function<void(HttpConnection&)> act;
  };
  const std::vector<Case> cases = {
      {"silent from the start", [](HttpConnection&) {}},
      {"idle after an answer",
       [](HttpConnection& c) {
         c.send(request_text("GET", "/item/1"));
         auto r = c.read_response();
         ASSERT_TRUE(r);
         EXPECT_EQ(r->body, "item 1");
       }},
      {"a head that never ends",
       [](HttpConnection& c) {
         // A header line every 50 ms: never idle, never done.
         c.send("GET /item/1 HTTP/1.1\r\nHost: x\r\n");
         for (int i = 0; i < 400; ++i) {
           pollfd p{c.fd(), POLLIN, 0};
           if (::poll(&p, 1, 50) != 0 || !c.send("X-Slow: yes\r\n")) break;
         }
       }},
      {"a body that stops",
       [](HttpConnection& c) { c.send("PUT /text HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n01234"); }},
  };
  for (const Case& c : cases) {
    HttpConnection conn(short_port_);
    c.act(conn);
    EXPECT_TRUE(conn.closed_by_peer()) << c.name;
  }
}

TEST_F(HttpFramework, AClientThatStopsReadingIsDropped) {
  g_flood_dropped = false;
  HttpConnection c(short_port_);
  c.send(request_text("GET", "/flood"));
  // Reads nothing: the writes stall once the socket buffers are full.
  EXPECT_TRUE(wait_for(g_flood_dropped));
}

// A reader that takes an answer slowly but steadily is served past the
// stall bound: it takes bytes from the send queue all along, though never
// enough at once for a write to complete within the bound. Afterwards it
// reads fast and gets the whole answer.
TEST_F(HttpFramework, ASlowButSteadyReaderGetsTheWholeAnswer) {
  HttpConnection c(short_port_, std::chrono::milliseconds(60000));
  ASSERT_TRUE(c.send(request_text("GET", "/large")));
  std::string got;
  char buf[64 * 1024];
  auto take = [&](std::size_t at_most) {
    pollfd p{c.fd(), POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) return false;
    const ssize_t n = ::recv(c.fd(), buf, std::min(at_most, sizeof buf), 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  // 8 KiB every twentieth of the bound, for four bounds.
  for (int i = 0; i < 80; ++i) {
    ASSERT_TRUE(take(8192)) << "cut after " << got.size() << " bytes";
    std::this_thread::sleep_for(kShortBound / 20);
  }
  while (take(sizeof buf)) {
  }
  const std::size_t head_end = got.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  EXPECT_EQ(got.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(got.find("Content-Length: " + std::to_string(kLargeAnswer)), std::string::npos);
  const std::string body = got.substr(head_end + 4);
  ASSERT_EQ(body.size(), kLargeAnswer);
  EXPECT_EQ(body, large_answer_body());
}

TEST_F(HttpFramework, NoBoundRunsWhileAHandlerWorksBetweenEventsOrAfterAnUpgrade) {
  {
    HttpConnection c(short_port_);
    c.send(request_text("GET", "/slow"));
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "late");
  }
  {
    HttpConnection c(short_port_);
    c.send(request_text("GET", "/slow-events"));
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "data: first\n\ndata: second\n\n");
  }
  {
    HttpConnection c(short_port_);
    c.send(request_text("GET", "/upgrade", {"Connection: Upgrade", "Upgrade: echo"}));
    auto r = c.read_header();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 101);
    std::this_thread::sleep_for(kPastTheBound);  // idle past every bound
    c.send("ping");
    EXPECT_EQ(c.read_raw(4), "pong");
  }
}

// A write's bound runs from the peer's last progress as the looks see it:
// the bytes its buffers take just after the write begins count for that
// moment, not for a whole bound more; a reader that takes a little now and
// then is never cut; and without the acknowledged count the bound runs from
// the start.
TEST(PeerProgress, TheBoundRunsFromTheLastProgressSeen) {
  using Clock = http::PeerProgress::Clock;
  using std::chrono::milliseconds;
  constexpr milliseconds kBound{60000};
  constexpr milliseconds kEvery = kBound / http::PeerProgress::kLooksPerBound;
  struct Look {
    milliseconds at;
    std::optional<std::uint64_t> acked;
  };
  struct Case {
    const char* what;
    std::optional<std::uint64_t> at_start;
    std::vector<Look> looks;  // each a look's interval after the one before
    milliseconds until;       // when the bound passes after the last look
  };
  std::vector<Case> cases = {
      {"nothing taken", 1000, {}, kBound},
      {"the buffers fill at once, then nothing", 1000, {{kEvery, 129000}}, kEvery + kBound},
      {"the count read late", std::nullopt, {{kEvery, 129000}}, kBound},
      {"no count at all", std::nullopt, {{kEvery, std::nullopt}}, kBound},
  };
  // A reader that takes a few bytes every 20 s, for ten minutes.
  Case steady{"a slow but steady reader", 0, {}, {}};
  milliseconds at{0};
  for (std::uint64_t taken = 0; at < milliseconds(600000);) {
    at += kEvery;
    if (at.count() % 20000 < kEvery.count()) taken += 4096;
    steady.looks.push_back({at, taken});
  }
  steady.until = milliseconds(600000 - 600000 % 20000) + kBound;
  cases.push_back(steady);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Clock::time_point start{};
    http::PeerProgress progress(start, kBound, c.at_start);
    for (const Look& look : c.looks) {
      ASSERT_LT(progress.next_look(), progress.until()) << "cut before a look at " << look.at.count();
      ASSERT_EQ(progress.next_look(), start + look.at);
      progress.look(start + look.at, look.acked);
    }
    EXPECT_EQ(progress.until(), start + c.until);
    // Looks that see nothing more change nothing.
    const std::optional<std::uint64_t> last = c.looks.empty() ? c.at_start : c.looks.back().acked;
    while (progress.next_look() < progress.until()) progress.look(progress.next_look(), last);
    EXPECT_EQ(progress.until(), start + c.until);
    EXPECT_EQ(progress.next_look(), progress.until());
  }
}

}  // namespace
