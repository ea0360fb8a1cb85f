#include "server/runtime/line_reader.hpp"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <cstring>
#include <utility>

#include "common/os_error.hpp"
#include "common/utf8.hpp"

namespace server {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// The length of `s[0, n)` cut back so that it does not end inside a UTF-8
// sequence whose lead byte lies in it (at least 1, so progress is made).
std::size_t cut_between_characters(const char* s, std::size_t n) {
  for (std::size_t k = 1; k <= 3 && k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[n - k]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t len = 1;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
    }
    return len > k ? n - k : n;
  }
  return n;
}

}  // namespace

LineReader::LineReader(const asio::any_io_executor& executor, platform::UniqueFd pipe, std::size_t max_line,
                       PipeStop stop)
    : pipe_(executor, std::move(pipe), std::move(stop)), max_line_(max_line == 0 ? 1 : max_line) {
  if (!pipe_.is_open()) end_ = End::Eof;
}

void LineReader::finish(End why) {
  if (end_ == End::None) end_ = why;
  // A line that is not UTF-8 leaves the pipe to `drain`.
  if (why != End::InvalidUtf8) pipe_.close();
  buf_.clear();
  buf_.shrink_to_fit();
  begin_ = scanned_ = 0;
}

void LineReader::close() {
  finish(End::Closed);
}

void LineReader::release_spare() {
  const std::size_t pending = buf_.size() - begin_;
  if (buf_.capacity() <= 2 * kReadChunk || buf_.capacity() <= 2 * pending) return;
  std::vector<char> kept(buf_.begin() + static_cast<std::ptrdiff_t>(begin_), buf_.end());
  buf_.swap(kept);
  scanned_ -= std::min(scanned_, begin_);
  begin_ = 0;
}

std::optional<std::string> LineReader::emit(std::size_t len, std::size_t skip) {
  const std::string_view line(buf_.data() + begin_, len);
  if (!common::is_valid_utf8(line)) {
    finish(End::InvalidUtf8);
    return std::nullopt;
  }
  std::string out(line);
  begin_ += len + skip;
  scanned_ = begin_;
  return out;
}

std::optional<std::string> LineReader::take_line() {
  const std::size_t size = buf_.size();
  if (size == begin_) return std::nullopt;  // nothing buffered (maybe not even a buffer)
  const char* base = buf_.data();
  if (scanned_ < begin_) scanned_ = begin_;
  if (const void* nl = std::memchr(base + scanned_, '\n', size - scanned_)) {
    const std::size_t at = static_cast<const char*>(nl) - base;
    std::size_t len = at - begin_;
    if (len > 0 && base[at - 1] == '\r') --len;
    // A line found late in an over-long run is still cut into pieces.
    if (len <= max_line_) return emit(len, at - begin_ - len + 1);
  } else {
    scanned_ = size;
  }
  const std::size_t pending = size - begin_;
  // With more than `max_line_` bytes pending, a line feed that ends the
  // piece (alone or after a carriage return) would have been found above.
  if (pending > max_line_) return emit(cut_between_characters(base + begin_, max_line_), 0);
  if (eof_ && pending > 0) return emit(pending, 0);
  return std::nullopt;
}

asio::awaitable<void> LineReader::drain() {
  buf_.clear();
  buf_.shrink_to_fit();
  begin_ = scanned_ = 0;
  char chunk[16384];
  End why = End::Eof;
  while (pipe_.is_open()) {
    auto [ec, n] = co_await pipe_.read_some(asio::buffer(chunk));
    if (!ec) continue;
    if (ec == asio::error::operation_aborted) {
      why = End::Closed;
    } else if (ec != asio::error::eof) {
      why = End::ReadError;
      if (error_.empty()) error_ = common::os_error_text(ec.value());
    }
    break;
  }
  finish(why);
}

asio::awaitable<std::optional<std::string>> LineReader::next_line() {
  for (;;) {
    if (end_ != End::None) co_return std::nullopt;
    if (std::optional<std::string> line = take_line()) co_return line;
    if (end_ != End::None) co_return std::nullopt;  // invalid UTF-8
    if (eof_) {
      finish(End::Eof);
      co_return std::nullopt;
    }
    // Drop what was handed out before reading more, so the buffer stays
    // within a line and a chunk.
    if (begin_ > 0 && (begin_ == buf_.size() || begin_ >= kReadChunk)) {
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(begin_));
      scanned_ -= begin_;
      begin_ = 0;
    }
    const std::size_t old_size = buf_.size();
    if (const std::size_t needed = old_size + kReadChunk; needed > buf_.capacity()) {
      // Grow by doubling, but never past what a line and two chunks can
      // need (a vector reserves exactly what it is asked for).
      buf_.reserve(std::max(needed, std::min(2 * buf_.capacity(), max_line_ + 2 * kReadChunk)));
    }
    buf_.resize(old_size + kReadChunk);
    auto [ec, n] = co_await pipe_.read_some(asio::buffer(buf_.data() + old_size, kReadChunk));
    buf_.resize(old_size + n);
    if (ec == asio::error::eof) {
      eof_ = true;
    } else if (ec == asio::error::operation_aborted) {
      finish(End::Closed);
    } else if (ec) {
      error_ = common::os_error_text(ec.value());
      finish(End::ReadError);
    }
  }
}

}  // namespace server
