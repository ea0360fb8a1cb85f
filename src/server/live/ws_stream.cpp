// The one translation unit that includes Boost.Beast's WebSocket stream.

#include "server/live/ws_stream.hpp"

#include <array>
#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <string>
#include <utility>

namespace server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// A read buffer that grew past this for one large message is given back.
constexpr std::size_t kKeptReadBuffer = 64 * 1024;

// Follows the frame headers of the byte stream from the client and fails
// at the first frame whose payload is over the frame limit: the WebSocket
// layer limits whole messages only.
class FrameGuard {
 public:
  // False once a frame over the limit has begun.
  bool scan(const unsigned char* p, std::size_t n) {
    while (n > 0) {
      if (payload_left_ > 0) {
        const std::size_t skip = payload_left_ < n ? static_cast<std::size_t>(payload_left_) : n;
        payload_left_ -= skip;
        p += skip;
        n -= skip;
        continue;
      }
      header_[have_++] = *p++;
      --n;
      if (have_ == 2) need_ = header_size(header_[1]);
      if (have_ == need_ && !finish_header()) return false;
    }
    return true;
  }

 private:
  static std::size_t header_size(unsigned char second) {
    const unsigned len7 = second & 0x7f;
    std::size_t size = 2;
    if (len7 == 126) size += 2;
    if (len7 == 127) size += 8;
    if (second & 0x80) size += 4;  // the masking key
    return size;
  }

  bool finish_header() {
    const unsigned len7 = header_[1] & 0x7f;
    std::uint64_t length = len7;
    if (len7 == 126) length = (std::uint64_t{header_[2]} << 8) | header_[3];
    if (len7 == 127) {
      length = 0;
      for (int i = 2; i < 10; ++i) length = (length << 8) | header_[i];
    }
    have_ = 0;
    need_ = 2;
    if (length > kWsFrameLimit) return false;
    payload_left_ = length;
    return true;
  }

  std::array<unsigned char, 14> header_{};
  std::size_t have_ = 0;
  std::size_t need_ = 2;
  std::uint64_t payload_left_ = 0;
};

// The handed-over socket as the WebSocket layer's next layer: it first
// yields the bytes that the HTTP transport read past the request, then
// reads the socket, and checks every byte read against the frame limit.
class HandedOverSocket {
 public:
  using executor_type = tcp::socket::executor_type;
  using next_layer_type = tcp::socket;

  HandedOverSocket(tcp::socket socket, std::string buffered)
      : socket_(std::move(socket)), buffered_(std::move(buffered)) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  tcp::socket& next_layer() noexcept { return socket_; }
  const tcp::socket& next_layer() const noexcept { return socket_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& b) { start_read(std::move(handler), b); }, token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return socket_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  template <class Handler, class MutableBuffers>
  void start_read(Handler handler, const MutableBuffers& buffers) {
    if (taken_ < buffered_.size()) {
      const std::size_t n = asio::buffer_copy(buffers, asio::buffer(buffered_) + taken_);
      const bool fits = guard_.scan(reinterpret_cast<const unsigned char*>(buffered_.data() + taken_), n);
      taken_ += n;
      if (taken_ == buffered_.size()) std::string().swap(buffered_), taken_ = 0;
      const error_code ec = fits ? error_code{} : make_error_code(websocket::error::message_too_big);
      asio::post(socket_.get_executor(), asio::append(std::move(handler), ec, n));
      return;
    }
    // The completion runs on the socket's executor, the connection's
    // strand, which is also the WebSocket layer's executor.
    socket_.async_read_some(
        buffers, [this, buffers, handler = std::move(handler)](error_code ec, std::size_t n) mutable {
          if (!ec && !scan(buffers, n)) ec = make_error_code(websocket::error::message_too_big);
          std::move(handler)(ec, n);
        });
  }

  template <class MutableBuffers>
  bool scan(const MutableBuffers& buffers, std::size_t n) {
    for (auto it = asio::buffer_sequence_begin(buffers); n > 0 && it != asio::buffer_sequence_end(buffers);
         ++it) {
      const asio::mutable_buffer b = *it;
      const std::size_t len = b.size() < n ? b.size() : n;
      if (!guard_.scan(static_cast<const unsigned char*>(b.data()), len)) return false;
      n -= len;
    }
    return true;
  }

  tcp::socket socket_;
  std::string buffered_;
  std::size_t taken_ = 0;
  FrameGuard guard_;
};

// After the closing handshake the session ends at once, as the peer has
// said its last word: the layer's own teardown would wait for the peer to
// close its side first, and keep the session (and its runs) alive until then.
[[maybe_unused]] void teardown(beast::role_type, HandedOverSocket& s, error_code& ec) {
  s.next_layer().shutdown(tcp::socket::shutdown_send, ec);
}

template <class Handler>
void async_teardown(beast::role_type, HandedOverSocket& s, Handler&& handler) {
  error_code ignored;
  s.next_layer().shutdown(tcp::socket::shutdown_send, ignored);
  asio::post(s.get_executor(), asio::append(std::forward<Handler>(handler), error_code{}));
}

}  // namespace

struct WsStream::Impl {
  Impl(tcp::socket socket, std::string buffered) : ws(std::move(socket), std::move(buffered)) {}

  websocket::stream<HandedOverSocket, false> ws;
  beast::flat_buffer read_buffer;
};

asio::awaitable<common::Result<WsStream>> WsStream::accept(http::UpgradedConnection conn) {
  // Every message is one small write of its own, to be sent at once.
  error_code ignored;
  conn.socket.set_option(tcp::no_delay(true), ignored);
  auto impl = std::make_shared<Impl>(std::move(conn.socket), std::move(conn.buffered));
  websocket::stream<HandedOverSocket, false>& ws = impl->ws;
  ws.read_message_max(kWsMessageLimit);
  // One message, one frame.
  ws.auto_fragment(false);
  ws.text(true);

  // The request has been read and checked already; the layer only needs
  // it to answer the handshake.
  beast::http::request<beast::http::empty_body> req;
  req.method(beast::http::verb::get);
  req.target(conn.request.target);
  req.version(11);
  for (const http::Header& h : conn.request.headers) req.insert(h.name, h.value);

  auto [ec] = co_await ws.async_accept(req, kAwait);
  if (ec) co_return common::Error(ec.message());
  co_return WsStream(std::move(impl));
}

asio::awaitable<WsStream::Incoming> WsStream::read() {
  std::shared_ptr<Impl> impl = impl_;
  Incoming in;
  auto [ec, n] = co_await impl->ws.async_read(impl->read_buffer, kAwait);
  if (ec) {
    in.kind = Incoming::Kind::End;
    in.error = ec.message();
  } else {
    in.kind = impl->ws.got_text() ? Incoming::Kind::Text : Incoming::Kind::Binary;
    in.data = beast::buffers_to_string(impl->read_buffer.data());
  }
  impl->read_buffer.clear();
  if (impl->read_buffer.capacity() > kKeptReadBuffer) impl->read_buffer.shrink_to_fit();
  co_return in;
}

asio::awaitable<common::Status> WsStream::send_text(std::string text) {
  std::shared_ptr<Impl> impl = impl_;
  auto [ec, n] = co_await impl->ws.async_write(asio::buffer(text), kAwait);
  if (ec) co_return common::Error(ec.message());
  co_return common::Status{};
}

void WsStream::close() {
  tcp::socket& s = beast::get_lowest_layer(impl_->ws);
  error_code ignored;
  s.cancel(ignored);
  s.shutdown(tcp::socket::shutdown_both, ignored);
}

asio::any_io_executor WsStream::executor() const {
  return impl_->ws.get_executor();
}

}  // namespace server
