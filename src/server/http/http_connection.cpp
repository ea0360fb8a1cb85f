// The one translation unit that includes Boost.Beast: it costs most of the
// server's compile time, so every other file works on http::Request and
// http::Response.

#include "server/http/http_connection.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/log.hpp"
#include "common/trim.hpp"
#include "server/http/bytes_acked.hpp"
#include "server/http/http.hpp"
#include "server/http/peer_progress.hpp"
#include "server/runtime/blocking.hpp"
#include "server/runtime/channel.hpp"

namespace server::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr const char* kTarget = "server::service";
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kFileChunk = 256 * 1024;
// Closing with an unread body: how long, and how much of it, to read away
// first, so that the peer receives the answer rather than a reset.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;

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

bool is_http_error(const error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category();
}

// Up to `n` bytes of the file at `offset`; fewer (or none) at its end or on
// a read error.
std::string read_file_chunk(const std::shared_ptr<platform::UniqueFd>& fd, std::uint64_t offset,
                            std::size_t n) {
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

// Which framing the request's transfer codings leave. Beast frames a body
// only when `chunked` is the last coding, and takes every other list for
// "no body": the body would then be read as the next request. So the only
// coding accepted is `chunked`, once; nothing else is decoded here.
enum class Framing : std::uint8_t { Known, Unsupported, Malformed };

template <class Fields>
Framing transfer_framing(const Fields& fields) {
  const auto [first, last] = fields.equal_range(bhttp::field::transfer_encoding);
  if (first == last) return Framing::Known;
  std::size_t chunked = 0;
  bool other = false;
  for (auto it = first; it != last; ++it) {
    std::string_view rest(it->value().data(), it->value().size());
    for (;;) {
      const std::size_t comma = rest.find(',');
      // Empty list elements count for nothing.
      if (const std::string_view coding = common::trim_ows(rest.substr(0, comma)); !coding.empty()) {
        if (beast::iequals(coding, "chunked")) {
          ++chunked;
        } else {
          other = true;
        }
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (other) return Framing::Unsupported;
  return chunked == 1 ? Framing::Known : Framing::Malformed;
}

// What counts as progress for a bound.
enum class Progress : std::uint8_t {
  Completion,  // the operation completes
  // A write also progresses while the peer takes bytes of what was sent:
  // a reader that takes little at a time keeps the send queue too full for
  // the write to complete, perhaps for longer than the bound.
  PeerTakes,
};

// Ends the connection when the socket operation in progress outlasts its
// bound: the socket is shut down both ways, which completes the pending
// operation and fails every later one (a cancel alone would miss the next
// step of a composed read). Arming only notes the moment; the one timer
// wakes at the moment it was last set for and then waits again for a
// later one, so that a keep-alive connection's many operations cost a
// timer wake-up per bound's length, not a timer each. Everything runs on
// the connection's strand; the shared state keeps a late wake-up from
// touching the socket once the connection is gone.
//
// A write's bound runs from the peer's last progress (peer_progress.hpp):
// while such a write is pending the timer also wakes to look at the bytes
// the peer has acknowledged.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deadline(tcp::socket& socket) : timer_(socket.get_executor()), state_(std::make_shared<State>()) {
    state_->socket = &socket;
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() { state_->socket = nullptr; }

  void arm(std::chrono::milliseconds bound, Progress progress = Progress::Completion) {
    const Clock::time_point now = Clock::now();
    state_->expired = false;
    state_->until = now + bound;
    state_->progress.reset();
    if (progress == Progress::PeerTakes) {
      state_->progress.emplace(now, bound, bytes_acked(state_->socket->native_handle()));
    }
    if (!state_->waiting || state_->wakes > next_wake(*state_)) wait(timer_, state_);
  }

  // True when the bound passed first (the connection is then over).
  bool disarm() {
    state_->until = Clock::time_point::max();
    state_->progress.reset();
    return state_->expired;
  }

 private:
  struct State {
    tcp::socket* socket = nullptr;                       // none once the connection is gone
    Clock::time_point until = Clock::time_point::max();  // the bound armed; max: none
    std::optional<PeerProgress> progress;                // Progress::PeerTakes
    Clock::time_point wakes;                             // when the pending wait ends
    std::uint64_t wait_id = 0;                           // of the pending wait; an older one was replaced
    bool waiting = false;
    bool expired = false;
  };

  static Clock::time_point next_wake(const State& state) {
    return state.progress ? state.progress->next_look() : state.until;
  }

  static void wait(asio::steady_timer& timer, const std::shared_ptr<State>& state) {
    const std::uint64_t id = ++state->wait_id;
    state->waiting = true;
    state->wakes = next_wake(*state);
    timer.expires_at(state->wakes);  // ends an older wait
    timer.async_wait([&timer, state, id](error_code) {
      if (!state->socket || id != state->wait_id) return;
      state->waiting = false;
      if (state->until == Clock::time_point::max()) return;  // disarmed; the next arm waits anew
      const Clock::time_point now = Clock::now();
      if (state->progress) {
        if (now >= state->progress->next_look()) {
          state->progress->look(now, bytes_acked(state->socket->native_handle()));
        }
        state->until = state->progress->until();
      }
      if (now < state->until) {  // armed again since, or the peer took bytes
        wait(timer, state);
        return;
      }
      state->expired = true;
      error_code ignored;
      state->socket->shutdown(tcp::socket::shutdown_both, ignored);
      state->socket->cancel(ignored);
    });
  }

  asio::steady_timer timer_;
  std::shared_ptr<State> state_;
};

// What every answer begins with, whatever its status: the start of its
// status line.
constexpr std::string_view kAnswerStart = "HTTP/";

// While a handler runs: sets the request's `client_gone` once the peer has
// gone. A reset shows on the socket. A peer that has closed its sending
// side shows only the end of its stream, and may still read the answer, or
// may have closed its socket altogether, which looks the same until
// something is written to it: a socket closed altogether answers the first
// byte that reaches it with a reset. So once the end of the peer's stream
// shows, the watch writes the bytes that every answer begins with
// (kAnswerStart), where the handler is to answer over HTTP and nothing else
// may be written first (no body left to read, which a 100 Continue could be
// asked for, and no upgrade asked for); the answer then leaves them out, so
// a reader gets the same bytes, and a peer that has gone resets the
// connection, which the watch then finds.
//
// The watch waits for the socket to become readable and peeks, so bytes
// that arrive (a pipelined request, a body) stay for the reader. The socket
// then stays readable, at those bytes or at the end of the peer's stream,
// and a peek sees them, not the reset or the end behind them: from then on
// the watch asks the system every kRecheck (sooner just after it wrote)
// whether the connection has been reset or the peer's stream has ended. Runs on the connection's strand;
// `stop` must be called before the socket moves or goes.
class PeerWatch {
 public:
  PeerWatch(tcp::socket& socket, std::shared_ptr<std::atomic<bool>> gone, bool may_write)
      : state_(std::make_shared<State>(std::move(gone), may_write)), socket_(socket) {
    wait(socket_, state_);
  }
  PeerWatch(const PeerWatch&) = delete;
  PeerWatch& operator=(const PeerWatch&) = delete;
  ~PeerWatch() { stop(); }

  void stop() {
    if (!state_->active) return;
    state_->active = false;
    error_code ignored;
    socket_.cancel(ignored);
    if (state_->recheck) state_->recheck->cancel();
  }

  // How many bytes of kAnswerStart the watch has written.
  [[nodiscard]] std::size_t written() const { return state_->written; }

 private:
  static constexpr auto kRecheck = std::chrono::milliseconds(100);
  static constexpr auto kFirstRecheck = std::chrono::milliseconds(1);

  struct State {
    State(std::shared_ptr<std::atomic<bool>> g, bool may) : gone(std::move(g)), may_write(may) {}
    bool active = true;
    std::shared_ptr<std::atomic<bool>> gone;
    bool may_write;
    bool ended = false;  // the peer's stream has ended
    std::size_t written = 0;
    std::chrono::milliseconds recheck_after = kRecheck;
    std::optional<asio::steady_timer> recheck;  // once the socket stays readable
  };

  static void wait(tcp::socket& socket, std::shared_ptr<State> state) {
    socket.async_wait(tcp::socket::wait_read, [&socket, state](error_code ec) {
      if (ec || !state->active) return;
      char byte = 0;
      const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n >= 0) {
        if (n == 0) peer_ended(socket.native_handle(), *state);
        state->recheck.emplace(socket.get_executor());
        recheck(socket.native_handle(), state);
        return;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        wait(socket, state);
        return;
      }
      state->gone->store(true, std::memory_order_relaxed);
    });
  }

  // The peer has closed its sending side, or its socket.
  static void peer_ended(int fd, State& state) {
    if (state.ended) return;
    state.ended = true;
    QM_DEBUG(kTarget, "the client has closed its sending side");
    if (!state.may_write) return;
    const ssize_t n = ::send(fd, kAnswerStart.data(), kAnswerStart.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      state.written = static_cast<std::size_t>(n);
      // The reset comes back within a round trip: looked for soon, then
      // less and less often.
      state.recheck_after = kFirstRecheck;
    } else if (n < 0 && (errno == ECONNRESET || errno == EPIPE)) {
      state.gone->store(true, std::memory_order_relaxed);
    }
    // (A send queue too full for them still holds bytes of an earlier
    // answer, which serve as well.)
  }

  static void recheck(int fd, std::shared_ptr<State> state) {
    state->recheck->expires_after(state->recheck_after);
    state->recheck_after = std::min(2 * state->recheck_after, kRecheck);
    state->recheck->async_wait([fd, state](error_code ec) {
      if (ec || !state->active) return;
      // A reset shows as an error and as the end of both directions; the
      // end of the peer's stream alone as the end of reading.
      pollfd p{.fd = fd, .events = POLLRDHUP, .revents = 0};
      if (::poll(&p, 1, 0) > 0) {
        if ((p.revents & (POLLHUP | POLLERR)) != 0) {
          state->gone->store(true, std::memory_order_relaxed);
          return;
        }
        if ((p.revents & POLLRDHUP) != 0) peer_ended(fd, *state);
      }
      recheck(fd, state);
    });
  }

  std::shared_ptr<State> state_;
  tcp::socket& socket_;
};

// Leaves out the first `n` bytes of what `serializer` is to write, which
// were written already; false when they are not the start of the answer.
template <class Serializer>
bool skip_written(Serializer& serializer, std::size_t n) {
  std::string skipped;
  while (skipped.size() < n && !serializer.is_done()) {
    error_code ec;
    std::size_t take = 0;
    serializer.next(ec, [&](error_code&, const auto& buffers) {
      const std::string next = beast::buffers_to_string(beast::buffers_prefix(n - skipped.size(), buffers));
      take = next.size();
      skipped += next;
    });
    if (ec || take == 0) return false;
    serializer.consume(take);
  }
  return skipped == kAnswerStart.substr(0, n);
}

class Connection final : public BodySource {
 public:
  Connection(tcp::socket socket, std::shared_ptr<const Router> router, ConnectionLimits limits)
      : socket_(std::move(socket)), deadline_(socket_), router_(std::move(router)), limits_(limits) {}

  asio::awaitable<void> run();
  asio::awaitable<BodyRead> read_body(std::size_t limit) override;

 private:
  template <class Message>
  void fill_header(Message& out, const Response& res, bool keep_alive) const;
  asio::awaitable<bool> write_response(Response& res, bool head, bool keep_alive);
  template <class Serializer>
  asio::awaitable<bool> write_message(Serializer& serializer, bool header_only = false);
  template <class Buffers>
  asio::awaitable<bool> write_all(const Buffers& buffers);
  asio::awaitable<void> refuse(bhttp::status status);
  asio::awaitable<void> linger_close();

  tcp::socket socket_;
  Deadline deadline_;
  std::shared_ptr<const Router> router_;
  ConnectionLimits limits_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  unsigned version_ = 11;
  bool expects_continue_ = false;
  bool continue_sent_ = false;
  std::size_t written_early_ = 0;  // of the next answer, by the peer watch (kAnswerStart)
};

asio::awaitable<void> Connection::run() {
  for (;;) {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // The body's limit is the reader's business (read_body): a handler that
    // never reads the body must not be refused for its size.
    parser_->body_limit(boost::none);
    continue_sent_ = false;
    // One bound for a silent connection and for a head sent slowly.
    deadline_.arm(limits_.head);
    auto [ec, n] = co_await bhttp::async_read_header(socket_, buffer_, *parser_, kAwait);
    if (deadline_.disarm()) co_return;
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
    version_ = msg.version();
    if (const Framing framing = transfer_framing(msg); framing != Framing::Known) {
      co_await refuse(framing == Framing::Unsupported ? bhttp::status::not_implemented
                                                      : bhttp::status::bad_request);
      co_return;
    }
    // RFC 9112 section 3.2: an HTTP/1.1 request names its host once; no
    // request may name it twice.
    if (const std::size_t hosts = msg.count(bhttp::field::host);
        hosts > 1 || (hosts == 0 && version_ >= 11)) {
      co_await refuse(bhttp::status::bad_request);
      co_return;
    }
    Request req;
    req.method = to_method(msg.method());
    req.target = origin_form(std::string_view(msg.target().data(), msg.target().size()));
    for (const auto& f : msg) req.headers.push_back({std::string(f.name_string()), std::string(f.value())});
    req.has_body = !parser_->is_done();
    req.body_source = this;
    expects_continue_ = beast::iequals(msg[bhttp::field::expect], "100-continue");
    const bool head = msg.method() == bhttp::verb::head;
    bool keep_alive = msg.keep_alive();

    Response res;
    {
      const bool may_write = parser_->is_done() && msg.count(bhttp::field::upgrade) == 0;
      PeerWatch watch(socket_, req.client_gone, may_write);
      try {
        res = co_await router_->dispatch(req);
      } catch (const std::exception& e) {
        QM_WARN(kTarget, "request handler failed", common::log::field("error", e.what()));
        res = Response::empty(500);
      }
      watch.stop();
      written_early_ = watch.written();
    }

    if (auto* up = std::get_if<Response::Upgrade>(&res.body)) {
      // What was written already cannot be taken back for the new protocol.
      if (written_early_ > 0) co_return;
      UpgradeHandler take_over = std::move(up->take_over);
      req.body_source = nullptr;
      UpgradedConnection conn{std::move(socket_), std::move(req), beast::buffers_to_string(buffer_.data())};
      try {
        co_await take_over(std::move(conn));
      } catch (const std::exception& e) {
        QM_WARN(kTarget, "upgraded connection failed", common::log::field("error", e.what()));
      }
      co_return;
    }

    const bool body_unread = !parser_->is_done();
    if (body_unread) keep_alive = false;
    if (!co_await write_response(res, head, keep_alive)) co_return;
    if (!keep_alive) {
      if (body_unread) {
        co_await linger_close();
      } else {
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
      }
      co_return;
    }
  }
}

asio::awaitable<BodyRead> Connection::read_body(std::size_t limit) {
  const auto too_large = [] {
    return common::Error(std::string(kBodyTooLarge), common::ErrorKind::too_large);
  };
  if (!parser_->is_done()) {
    if (auto length = parser_->content_length(); length && *length > limit) co_return too_large();
    // Checked against chunked bodies as they arrive.
    parser_->body_limit(limit);
    if (expects_continue_ && !continue_sent_) {
      continue_sent_ = true;
      bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, version_};
      bhttp::response_serializer<bhttp::empty_body> serializer(go_on);
      if (!co_await write_message(serializer)) {
        co_return common::Error("the connection ended", common::ErrorKind::io);
      }
    }
    // Piece by piece, so that the bound is on a stall, not on the whole body.
    parser_->eager(true);
    while (!parser_->is_done()) {
      deadline_.arm(limits_.stall);
      auto [ec, n] = co_await bhttp::async_read_some(socket_, buffer_, *parser_, kAwait);
      if (deadline_.disarm()) ec = asio::error::timed_out;
      if (ec == bhttp::error::body_limit) co_return too_large();
      if (ec) co_return common::Error(ec.message(), common::ErrorKind::io);
    }
  }
  co_return std::move(parser_->get().body());
}

template <class Message>
void Connection::fill_header(Message& out, const Response& res, bool keep_alive) const {
  out.version(version_);
  out.result(res.status);
  for (const Header& h : res.headers) out.set(h.name, h.value);
  out.keep_alive(keep_alive);
}

// Each write below goes out piece by piece, every piece under the stall
// bound: a peer that reads slowly is served, one that stops reading is
// dropped.
template <class Serializer>
asio::awaitable<bool> Connection::write_message(Serializer& serializer, bool header_only) {
  serializer.split(header_only);
  if (const std::size_t written = std::exchange(written_early_, 0); written > 0) {
    if (!skip_written(serializer, written)) co_return false;
  }
  while (header_only ? !serializer.is_header_done() : !serializer.is_done()) {
    deadline_.arm(limits_.stall, Progress::PeerTakes);
    auto [ec, n] = co_await bhttp::async_write_some(socket_, serializer, kAwait);
    if (deadline_.disarm() || ec) co_return false;
  }
  co_return true;
}

template <class Buffers>
asio::awaitable<bool> Connection::write_all(const Buffers& buffers) {
  beast::buffers_suffix<Buffers> rest(buffers);
  while (beast::buffer_bytes(rest) > 0) {
    deadline_.arm(limits_.stall, Progress::PeerTakes);
    auto [ec, n] = co_await socket_.async_write_some(rest, kAwait);
    if (deadline_.disarm() || ec) co_return false;
    rest.consume(n);
  }
  co_return true;
}

asio::awaitable<bool> Connection::write_response(Response& res, bool head, bool keep_alive) {
  if (auto* bytes = std::get_if<Response::Bytes>(&res.body)) {
    bhttp::response<bhttp::string_body> out;
    fill_header(out, res, keep_alive);
    // HEAD answers carry the length that GET would send.
    if (!head || !res.header("content-length")) out.content_length(bytes->size());
    if (!head) out.body() = std::move(*bytes);
    bhttp::response_serializer<bhttp::string_body> serializer(out);
    co_return co_await write_message(serializer);
  }

  if (auto* file = std::get_if<Response::File>(&res.body)) {
    bhttp::response<bhttp::empty_body> out;
    fill_header(out, res, keep_alive);
    out.content_length(file->size);
    bhttp::response_serializer<bhttp::empty_body> serializer(out);
    if (!co_await write_message(serializer)) co_return false;
    if (head) co_return true;
    for (std::uint64_t offset = 0; offset < file->size;) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(kFileChunk, file->size - offset));
      auto job = [fd = file->fd, offset, want] { return read_file_chunk(fd, offset, want); };
      common::Result<std::string> chunk = co_await spawn_blocking(std::move(job));
      // A file that shrank cannot fill the promised length: end the connection.
      if (!chunk || chunk->empty()) co_return false;
      if (!co_await write_all(asio::buffer(*chunk))) co_return false;
      offset += chunk->size();
    }
    co_return true;
  }

  if (auto* stream = std::get_if<Response::Stream>(&res.body)) {
    // HTTP/1.0 has no chunked coding: there the end of the connection ends
    // the body.
    const bool chunked = version_ >= 11;
    bhttp::response<bhttp::empty_body> out;
    fill_header(out, res, keep_alive && chunked);
    if (chunked) out.chunked(true);
    bhttp::response_serializer<bhttp::empty_body> serializer(out);
    if (!co_await write_message(serializer, true)) co_return false;
    if (head) co_return chunked;
    // No bound while waiting for the next event: a job may take long
    // between two.
    for (;;) {
      std::optional<std::string> chunk = co_await stream->chunks->recv();
      if (!chunk) break;
      if (chunk->empty()) continue;  // an empty chunk would end the body
      bool sent = false;
      if (chunked) {
        sent = co_await write_all(bhttp::make_chunk(asio::buffer(*chunk)));
      } else {
        sent = co_await write_all(asio::buffer(*chunk));
      }
      if (!sent) co_return false;
    }
    if (!chunked) {
      error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_send, ignored);
      co_return false;
    }
    co_return co_await write_all(bhttp::make_chunk_last());
  }

  co_return false;  // an upgrade never gets here
}

asio::awaitable<void> Connection::refuse(bhttp::status status) {
  bhttp::response<bhttp::empty_body> out{status, version_};
  out.content_length(0);
  out.keep_alive(false);
  bhttp::response_serializer<bhttp::empty_body> serializer(out);
  if (co_await write_message(serializer)) co_await linger_close();
}

asio::awaitable<void> Connection::linger_close() {
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  deadline_.arm(kLingerTime);
  std::array<char, 16 * 1024> sink;
  std::size_t total = 0;
  while (total < kLingerBytes) {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(sink), kAwait);
    if (ec) break;
    total += n;
  }
  deadline_.disarm();
}

asio::awaitable<void> serve(tcp::socket socket, std::shared_ptr<const Router> router,
                            ConnectionLimits limits) {
  Connection connection(std::move(socket), std::move(router), limits);
  co_await connection.run();
}

}  // namespace

void start_connection(tcp::socket socket, std::shared_ptr<const Router> router, ConnectionLimits limits) {
  auto executor = socket.get_executor();
  asio::co_spawn(executor, serve(std::move(socket), std::move(router), limits),
                 [](std::exception_ptr failure) {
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
