// The one translation unit that includes Boost.Beast's WebSocket stream.

#include "server/live/ws_stream.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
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

// The close code that the WebSocket layer is to read in place of `code`,
// so that it judges a client's close code as RFC 6455 and its registry do:
// 1000–1003, 1007–1014 and 3000–4999 are valid on the wire, every other
// code is a protocol error (answered with 1002). The layer refuses 1014,
// which is registered, and accepts any code from 5000 up, and would echo
// that back; 1014 is read as 1000 (the closing handshake is answered with
// it), a code from 5000 up as 1005, which the layer refuses.
std::optional<std::uint16_t> close_code_for_layer(std::uint16_t code) {
  if (code == 1014) return 1000;
  if (code >= 5000) return 1005;
  return std::nullopt;
}

// Follows the frame headers of the byte stream from the client: fails at
// the first frame whose payload is over the frame limit (the WebSocket
// layer limits whole messages only), and rewrites the close code of a
// close frame where `close_code_for_layer` says so, in the bytes the layer
// is given. The two bytes of a close code are rewritten together, so they
// must reach the layer in one read: when a read ends between them, the
// first waits (`holds_last_byte`) and is handed on with the next read.
class FrameGuard {
 public:
  // False once a frame over the limit has begun.
  bool scan(unsigned char* p, std::size_t n) {
    while (n > 0) {
      if (payload_left_ > 0) {
        if (code_seen_ < 2) {
          take_code_byte(p);
          --payload_left_;
          ++p;
          --n;
          continue;
        }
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

  // The last byte scanned is the first of a close code: it must reach the
  // layer with the byte after it.
  [[nodiscard]] bool holds_last_byte() const { return code_seen_ == 1; }
  // The held byte now stands at `p`, the first byte of the next read.
  void held_byte_moved(unsigned char* p) { code_first_ = p; }
  // The held byte goes on alone: the layer judges that close code itself.
  void release_held_byte() {
    code_seen_ = 2;
    code_first_ = nullptr;
  }

 private:
  static constexpr unsigned kOpClose = 0x8;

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
    key_ = {};
    if (header_[1] & 0x80)
      std::copy_n(header_.begin() + static_cast<std::ptrdiff_t>(need_ - 4), 4, key_.begin());
    // A close frame's payload begins with its two-byte code, if it has one.
    code_seen_ = (header_[0] & 0x0f) == kOpClose && length >= 2 ? 0 : 2;
    have_ = 0;
    need_ = 2;
    if (length > kWsFrameLimit) return false;
    payload_left_ = length;
    return true;
  }

  void take_code_byte(unsigned char* p) {
    if (code_seen_++ == 0) {
      code_first_ = p;
      return;
    }
    const auto code = static_cast<std::uint16_t>(((*code_first_ ^ key_[0]) << 8) | (*p ^ key_[1]));
    if (const std::optional<std::uint16_t> read_as = close_code_for_layer(code)) {
      *code_first_ = static_cast<unsigned char>((*read_as >> 8) ^ key_[0]);
      *p = static_cast<unsigned char>((*read_as & 0xff) ^ key_[1]);
    }
    code_first_ = nullptr;
  }

  std::array<unsigned char, 14> header_{};
  std::size_t have_ = 0;
  std::size_t need_ = 2;
  std::uint64_t payload_left_ = 0;
  std::array<unsigned char, 4> key_{};
  int code_seen_ = 2;                    // bytes of the close code seen; 2: none pending
  unsigned char* code_first_ = nullptr;  // the first byte of the close code, in the read's buffers
};

// The handed-over socket as the WebSocket layer's next layer: it first
// yields the bytes that the HTTP transport read past the request, then
// reads the socket, and passes every byte read through the frame guard.
class HandedOverSocket {
 public:
  using executor_type = tcp::socket::executor_type;
  using next_layer_type = tcp::socket;

  HandedOverSocket(tcp::socket socket, std::string buffered)
      : socket_(std::move(socket)), carried_(std::move(buffered)) {}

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
  // Bytes carried over come first: those the HTTP transport read past the
  // request, or a held byte of a close code with what followed it. A held
  // byte alone waits for the socket's next bytes behind it.
  template <class Handler, class MutableBuffers>
  void start_read(Handler handler, const MutableBuffers& buffers) {
    const bool held = held_;
    held_ = false;
    // Room for a single byte cannot take the pair (the layer never asks
    // for so little while it waits for a frame's bytes).
    const bool paired = held && asio::buffer_size(buffers) >= 2;
    if (held && !paired) guard_.release_held_byte();
    const std::size_t carried = asio::buffer_copy(buffers, asio::buffer(carried_) + taken_);
    taken_ += carried;
    if (carried > (paired ? 1U : 0U)) {
      error_code ec;
      const std::size_t n = pass(buffers, carried, held, ec);
      if (n == 0 && !ec) {  // only a held byte: it waits for more
        start_read(std::move(handler), buffers);
        return;
      }
      asio::post(socket_.get_executor(), asio::append(std::move(handler), ec, n));
      return;
    }
    beast::buffers_suffix<MutableBuffers> rest(buffers);
    rest.consume(carried);
    // The completion runs on the socket's executor, the connection's
    // strand, which is also the WebSocket layer's executor.
    socket_.async_read_some(rest, [this, buffers, carried, held, handler = std::move(handler)](
                                      error_code ec, std::size_t n) mutable {
      if (ec) {
        std::move(handler)(ec, n);
        return;
      }
      const std::size_t passed = pass(buffers, carried + n, held, ec);
      if (passed == 0 && !ec) {
        start_read(std::move(handler), buffers);
        return;
      }
      std::move(handler)(ec, passed);
    });
  }

  // Runs the first `n` bytes of `buffers` through the guard (the first
  // of them already seen when it is a held byte) and returns how many go
  // to the layer now; a byte held back goes to the front of the carried
  // bytes.
  template <class MutableBuffers>
  std::size_t pass(const MutableBuffers& buffers, std::size_t n, bool held, error_code& ec) {
    unsigned char* last = nullptr;
    std::size_t left = n;
    for (auto it = asio::buffer_sequence_begin(buffers); left > 0 && it != asio::buffer_sequence_end(buffers);
         ++it) {
      const asio::mutable_buffer b = *it;
      auto* p = static_cast<unsigned char*>(b.data());
      std::size_t len = b.size() < left ? b.size() : left;
      left -= len;
      if (len == 0) continue;
      last = p + len - 1;
      if (held) {
        guard_.held_byte_moved(p);
        held = false;
        ++p;
        --len;
      }
      if (!guard_.scan(p, len)) {
        ec = make_error_code(websocket::error::message_too_big);
        return n;
      }
    }
    if (taken_ == carried_.size()) {
      std::string().swap(carried_);
      taken_ = 0;
    }
    if (!guard_.holds_last_byte()) return n;
    // The held byte was carried (and is still there, just before the
    // bytes not yet taken) or came from the socket, when nothing was
    // left to carry.
    if (taken_ > 0) {
      --taken_;
    } else {
      carried_.assign(1, static_cast<char>(*last));
    }
    held_ = true;
    return n - 1;
  }

  tcp::socket socket_;
  std::string carried_;  // bytes read from the socket that the layer has not been given yet
  std::size_t taken_ = 0;
  bool held_ = false;  // the first carried byte is a close code's first, already seen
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
