// The HTTP framework in process: a router with test routes behind the real
// transport on 127.0.0.1, driven by the raw test client. Covers what the
// project's own routes rely on: query and path refusals, body reading with
// its limit and refusals, keep-alive, HEAD, server-sent events, the
// connection hand-over of an upgrade, and malformed requests.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/json_writer.hpp"
#include "server/runtime/runtime.hpp"
#include "server/service/event_stream.hpp"
#include "server/service/extract.hpp"
#include "server/service/listener.hpp"
#include "server/service/router.hpp"
#include "support/http_client.hpp"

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

awaitable<http::Response> echo_query(server::AppState, http::Request& req) {
  QM_EXTRACT(EchoQuery q, http::query<EchoQuery>(req));
  std::string json;
  common::JsonWriter w(json);
  w.begin_object().field("from", q.from).field("name", q.name.value_or("")).end_object();
  co_return http::Response::json(200, std::move(json));
}

awaitable<http::Response> item(server::AppState, http::Request& req) {
  QM_EXTRACT(std::uint32_t n, http::path_param<std::uint32_t>(req, "n"));
  co_return http::Response::text(200, "item " + std::to_string(n));
}

awaitable<http::Response> text_length(server::AppState, http::Request& req) {
  QM_EXTRACT(std::string text, co_await http::utf8_body(req));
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

awaitable<http::Response> new_item(server::AppState, http::Request& req) {
  QM_EXTRACT(std::string json, co_await http::json_body_text(req));
  QM_EXTRACT(NewItemBody body, http::json_shape<NewItemBody>(json, read_new_item));
  co_return http::Response::text(200, body.dir + "|" + body.name);
}

awaitable<http::Response> ignores_body(server::AppState, http::Request&) {
  co_return http::Response::text(200, "ignored");
}

awaitable<http::Response> fails(server::AppState, http::Request&) {
  throw std::runtime_error("handler bug");
  co_return http::Response::empty(200);
}

awaitable<http::Response> events(server::AppState, http::Request&) {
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

awaitable<http::Response> endless_events(server::AppState, http::Request&) {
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

awaitable<http::Response> upgrade(server::AppState, http::Request& req) {
  if (!req.header("upgrade")) co_return http::Response::text(400, "not an upgrade");
  co_return http::Response::upgrade(take_over);
}

class HttpFramework : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto rt = server::Runtime::build({.worker_threads = 2});
    ASSERT_TRUE(rt.ok());
    runtime_ = std::move(rt).value().release();
    server::AppState state = server::make_app_state({}, server::BroadcastSender<server::ProjectConfig>(4),
                                                    server::BroadcastSender<std::string>(16), "t");
    auto router = std::make_shared<http::Router>(state);
    router->get("/query", echo_query)
        .get("/item/{n}", item)
        .put("/text", text_length)
        .post("/json", new_item)
        .post("/ignore", ignores_body)
        .get("/fails", fails)
        .get("/events", events)
        .get("/endless", endless_events)
        .get("/upgrade", upgrade);
    auto listener = http::Listener::bind_loopback(0, runtime_->executor());
    ASSERT_TRUE(listener.ok()) << listener.error().message;
    port_ = listener->port();
    auto serve = [listener = std::make_shared<http::Listener>(std::move(listener).value()),
                  router]() -> awaitable<void> { co_await http::serve_http(std::move(*listener), router); };
    server::spawn(std::move(serve));
  }
  static void TearDownTestSuite() {
    delete runtime_;
    runtime_ = nullptr;
  }

  static server::Runtime* runtime_;
  static std::uint16_t port_;
};

server::Runtime* HttpFramework::runtime_ = nullptr;
std::uint16_t HttpFramework::port_ = 0;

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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!g_client_gone && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(g_client_gone);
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

}  // namespace
