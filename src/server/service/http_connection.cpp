// The one translation unit that includes Boost.Beast: it costs most of the
// server's compile time, so every other file works on http::Request and
// http::Response.

#include "server/service/http_connection.hpp"

#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "common/log.hpp"
#include "server/runtime/blocking.hpp"

namespace server::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Log target that every warning in this file uses.
constexpr const char* kTarget = "server::service";
// A request header larger than 16 KiB is answered with 431 and the connection closes.
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// File bodies go out in pieces of 256 KiB, each read by its own blocking job.
constexpr std::size_t kFileChunk = 256 * 1024;
// Closing with an unread body: how long, and how much of it, to read away
// first, so that the peer receives the answer rather than a reset.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;

// Each asynchronous call then returns its error_code in a tuple instead of throwing, so every
// failure is handled where it happens.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

Method to_method(bhttp::verb v) {
  switch (v) {
    case bhttp::verb::get:
      return Method::Get;
    case bhttp::verb::head:
      return Method::Head;
    case bhttp::verb::post:
      return Method::Post;
    case bhttp::verb::put:
      return Method::Put;
    case bhttp::verb::delete_:
      return Method::Delete;
    case bhttp::verb::patch:
      return Method::Patch;
    case bhttp::verb::options:
      return Method::Options;
    default:
      return Method::Other;
  }
}

// Matches any error in Beast's HTTP category, which means a parse failure, as opposed to socket
// errors such as a reset, for which nothing is written.
bool is_http_error(const error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category();
}

// Up to `n` bytes of the file at `offset`; fewer (or none) at its end or on
// a read error.
std::string read_file_chunk(const std::shared_ptr<platform::UniqueFd>& fd, std::uint64_t offset,
                            std::size_t n) {
  // The buffer is sized to n at the start and cut to what was read. EINTR is retried, and end of
  // file (0) or any other error stops early.
  std::string out(n, '\0');
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd->get(), out.data() + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  out.resize(done);
  return out;
}

// The connection is the BodySource of every request it reads: run() stores `this` in the request,
// so read_body continues with the same parser and buffer.
class Connection final : public BodySource {
 public:
  Connection(tcp::socket socket, std::shared_ptr<const Router> router)
      : socket_(std::move(socket)), router_(std::move(router)) {}

  asio::awaitable<void> run();
  asio::awaitable<BodyRead> read_body(std::size_t limit) override;

 private:
  template <class Message>
  void fill_header(Message& out, const Response& res, bool keep_alive) const;
  asio::awaitable<bool> write_response(Response& res, bool head, bool keep_alive);
  asio::awaitable<void> refuse(bhttp::status status);
  asio::awaitable<void> linger_close();

  tcp::socket socket_;
  std::shared_ptr<const Router> router_;
  beast::flat_buffer buffer_;
  // The parser is recreated for each request; buffer_ persists, so bytes read past one message
  // start the next.
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  // The HTTP version of the current request, written back in every answer; it is 11 before the
  // first header arrives.
  unsigned version_ = 11;
  bool expects_continue_ = false;
  // This ensures the interim 100 Continue is written at most once per request.
  bool continue_sent_ = false;
};

asio::awaitable<void> Connection::run() {
  for (;;) {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // The body's limit is the reader's business (read_body): a handler that
    // never reads the body must not be refused for its size.
    parser_->body_limit(boost::none);
    continue_sent_ = false;
    auto [ec, n] = co_await bhttp::async_read_header(socket_, buffer_, *parser_, kAwait);
    // Oversized headers get 431 and other parse errors get 400. A peer that closed between
    // requests (end_of_stream), a truncated header and socket errors end the connection without an
    // answer.
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        co_await refuse(bhttp::status::request_header_fields_too_large);
      } else if (is_http_error(ec) && ec != bhttp::error::end_of_stream &&
                 ec != bhttp::error::partial_message) {
        co_await refuse(bhttp::status::bad_request);
      }
      co_return;
    }

    const auto& msg = parser_->get();
    Request req;
    req.method = to_method(msg.method());
    req.target = std::string(msg.target());
    for (const auto& f : msg) req.headers.push_back({std::string(f.name_string()), std::string(f.value())});
    // After the header alone the parser is not done only when a body follows, either with a
    // nonzero Content-Length or chunked.
    req.has_body = !parser_->is_done();
    req.body_source = this;
    version_ = msg.version();
    // An absent Expect field reads as empty and so compares false.
    expects_continue_ = beast::iequals(msg[bhttp::field::expect], "100-continue");
    const bool head = msg.method() == bhttp::verb::head;
    bool keep_alive = msg.keep_alive();

    Response res;
    // Only the handler's own exceptions become a 500; failures while writing are reported through
    // return values.
    try {
      res = co_await router_->dispatch(req);
    } catch (const std::exception& e) {
      QM_WARN(kTarget, "request handler failed", common::log::field("error", e.what()));
      res = Response::empty(500);
    }

    if (auto* up = std::get_if<Response::Upgrade>(&res.body)) {
      UpgradeHandler take_over = std::move(up->take_over);
      // This is cleared because the socket is moved out on the next line, so this connection can
      // no longer read the body.
      req.body_source = nullptr;
      // Bytes already buffered past the header go along, so the taker sees them before anything
      // new from the socket.
      UpgradedConnection conn{std::move(socket_), std::move(req), beast::buffers_to_string(buffer_.data())};
      try {
        co_await take_over(std::move(conn));
      } catch (const std::exception& e) {
        QM_WARN(kTarget, "upgraded connection failed", common::log::field("error", e.what()));
      }
      co_return;
    }

    // Unread body bytes would otherwise be parsed as the next request's header, so keep-alive is
    // dropped. This also covers a read that stopped with TooLarge.
    const bool body_unread = !parser_->is_done();
    if (body_unread) keep_alive = false;
    // A failed write ends the connection at once, without a shutdown or lingering.
    if (!co_await write_response(res, head, keep_alive)) co_return;
    if (!keep_alive) {
      if (body_unread) {
        co_await linger_close();
      } else {
        error_code ignored;
        // Half-closing the send side ends the last answer cleanly; the socket closes when the
        // Connection is destroyed.
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
      }
      co_return;
    }
  }
}

asio::awaitable<BodyRead> Connection::read_body(std::size_t limit) {
  BodyRead out;
  // When the parser is already done there is nothing to read, and the body the parser holds is
  // moved out as is.
  if (!parser_->is_done()) {
    // A declared length is checked before anything is read or 100 Continue is sent. For example, a
    // 3 MiB Content-Length against the 2 MiB default gives TooLarge, the body stays unread, and
    // run() later closes with linger.
    if (auto length = parser_->content_length(); length && *length > limit) {
      out.outcome = BodyRead::Outcome::TooLarge;
      co_return out;
    }
    // Checked against chunked bodies as they arrive.
    parser_->body_limit(limit);
    // The client is told to send only once its body is wanted and its declared length fits.
    if (expects_continue_ && !continue_sent_) {
      continue_sent_ = true;
      bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, version_};
      auto [wec, wn] = co_await bhttp::async_write(socket_, go_on, kAwait);
      if (wec) {
        out.outcome = BodyRead::Outcome::Failed;
        out.error = wec.message();
        co_return out;
      }
    }
    // The read continues the parser from the end of the header to the end of the message.
    auto [ec, n] = co_await bhttp::async_read(socket_, buffer_, *parser_, kAwait);
    if (ec == bhttp::error::body_limit) {
      out.outcome = BodyRead::Outcome::TooLarge;
      co_return out;
    }
    if (ec) {
      out.outcome = BodyRead::Outcome::Failed;
      out.error = ec.message();
      co_return out;
    }
  }
  out.bytes = std::move(parser_->get().body());
  co_return out;
}

template <class Message>
void Connection::fill_header(Message& out, const Response& res, bool keep_alive) const {
  // set() replaces an earlier field of the same name, so when Response::headers repeats a name,
  // only its last value is sent.
  out.version(version_);
  out.result(res.status);
  for (const Header& h : res.headers) out.set(h.name, h.value);
  // This sets the Connection field as the message's version requires.
  out.keep_alive(keep_alive);
}

// Returns true only when the answer was written in full and the connection may serve another
// request.
asio::awaitable<bool> Connection::write_response(Response& res, bool head, bool keep_alive) {
  if (auto* bytes = std::get_if<Response::Bytes>(&res.body)) {
    bhttp::response<bhttp::string_body> out;
    fill_header(out, res, keep_alive);
    // HEAD answers carry the length that GET would send.
    if (!head || !res.header("content-length")) out.content_length(bytes->size());
    if (!head) out.body() = std::move(*bytes);
    auto [ec, n] = co_await bhttp::async_write(socket_, out, kAwait);
    co_return !ec;
  }

  if (auto* file = std::get_if<Response::File>(&res.body)) {
    bhttp::response<bhttp::empty_body> out;
    fill_header(out, res, keep_alive);
    // The length is the declared size, not the file's current size, which the read loop must then
    // fill.
    out.content_length(file->size);
    auto [ec, n] = co_await bhttp::async_write(socket_, out, kAwait);
    if (ec) co_return false;
    if (head) co_return true;
    for (std::uint64_t offset = 0; offset < file->size;) {
      // Each piece is at most 256 KiB. For example, a 600 KiB file goes out as 256, 256 and 88
      // KiB.
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(kFileChunk, file->size - offset));
      auto job = [fd = file->fd, offset, want] { return read_file_chunk(fd, offset, want); };
      common::Result<std::string> chunk = co_await spawn_blocking(std::move(job));
      // A file that shrank cannot fill the promised length: end the connection.
      if (!chunk || chunk->empty()) co_return false;
      auto [wec, wn] = co_await asio::async_write(socket_, asio::buffer(*chunk), kAwait);
      if (wec) co_return false;
      // Offset advances by what was actually read, so a short read is continued by the next job.
      offset += chunk->size();
    }
    co_return true;
  }

  if (auto* stream = std::get_if<Response::Stream>(&res.body)) {
    // HTTP/1.0 has no chunked coding: there the end of the connection ends
    // the body.
    const bool chunked = version_ >= 11;
    bhttp::response<bhttp::empty_body> out;
    // Without chunked coding the body's end is the connection's end, so keep-alive is only kept
    // for chunked answers.
    fill_header(out, res, keep_alive && chunked);
    if (chunked) out.chunked(true);
    // The serializer writes only the header; chunks are framed and written by hand below.
    bhttp::response_serializer<bhttp::empty_body> serializer(out);
    auto [ec, n] = co_await bhttp::async_write_header(socket_, serializer, kAwait);
    if (ec) co_return false;
    // A HEAD over chunked coding sends no chunks and no last chunk, and may keep the connection;
    // under HTTP/1.0 it ends the connection.
    if (head) co_return chunked;
    for (;;) {
      // recv() gives none once every sender is gone and the queue is empty.
      std::optional<std::string> chunk = co_await stream->chunks.recv();
      if (!chunk) break;
      if (chunk->empty()) continue;  // an empty chunk would end the body
      error_code wec;
      if (chunked) {
        std::tie(wec, std::ignore) =
            co_await asio::async_write(socket_, bhttp::make_chunk(asio::buffer(*chunk)), kAwait);
      } else {
        std::tie(wec, std::ignore) = co_await asio::async_write(socket_, asio::buffer(*chunk), kAwait);
      }
      if (wec) co_return false;
    }
    // Under HTTP/1.0 the half-close marks the end of the body, and false stops run() from reading
    // again.
    if (!chunked) {
      error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_send, ignored);
      co_return false;
    }
    // The zero-length last chunk ends the chunked body.
    auto [lec, ln] = co_await asio::async_write(socket_, bhttp::make_chunk_last(), kAwait);
    co_return !lec;
  }

  co_return false;  // an upgrade never gets here
}

asio::awaitable<void> Connection::refuse(bhttp::status status) {
  // version_ is that of the last header read, or 11 when none was parsed.
  bhttp::response<bhttp::empty_body> out{status, version_};
  out.content_length(0);
  out.keep_alive(false);
  auto [ec, n] = co_await bhttp::async_write(socket_, out, kAwait);
  // After the refusal, whatever is left of the rejected request is drained so that the peer sees
  // the answer.
  if (!ec) co_await linger_close();
}

asio::awaitable<void> Connection::linger_close() {
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  asio::steady_timer timer(socket_.get_executor(), kLingerTime);
  // The timer's handler runs on the connection's strand, like this
  // coroutine; `over` keeps a late one from touching the connection after
  // the coroutine has ended.
  auto over = std::make_shared<bool>(false);
  // After kLingerTime the handler cancels the pending read, which then ends with an error and
  // leaves the loop.
  timer.async_wait([this, over](error_code ec) {
    if (!ec && !*over) {
      error_code e;
      socket_.cancel(e);
    }
  });
  std::array<char, 16 * 1024> sink;
  std::size_t total = 0;
  // Draining stops after about 4 MiB, at end of stream, on any read error or on the timer's
  // cancellation.
  while (total < kLingerBytes) {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(sink), kAwait);
    if (ec) break;
    total += n;
  }
  *over = true;
  timer.cancel();
}

// The Connection lives in this coroutine's frame, so the `this` that requests and the linger timer
// hold is valid until run() returns.
asio::awaitable<void> serve(tcp::socket socket, std::shared_ptr<const Router> router) {
  Connection connection(std::move(socket), std::move(router));
  co_await connection.run();
}

}  // namespace

// Spawns the connection on the socket's own executor and returns at once. Any exception escaping
// the coroutine is logged in the completion handler and does not reach the caller.
void start_connection(tcp::socket socket, std::shared_ptr<const Router> router) {
  auto executor = socket.get_executor();
  asio::co_spawn(executor, serve(std::move(socket), std::move(router)), [](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      QM_WARN(kTarget, "connection failed", common::log::field("error", e.what()));
    } catch (...) {
      QM_WARN(kTarget, "connection failed");
    }
  });
}

}  // namespace server::http
