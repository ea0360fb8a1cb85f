#pragma once
// Lines of text from a pipe (a child's standard output or error), read
// asynchronously one at a time.
//
//   server::LineReader reader(executor, std::move(child.stdout_pipe()));
//   while (std::optional<std::string> line = co_await reader.next_line()) send(*line);
//
// A line ends at a line feed, which is removed together with one carriage
// return directly before it (other carriage returns stay). A last line
// without a line feed is still a line; an empty line is a line. A line that
// is not valid UTF-8 ends the lines: that line and everything after it are
// dropped. The pipe stays open, so that `drain` can read the rest to its
// end and the child goes on writing as if it were read (closing the reader
// instead gives the child a closed pipe). A `PipeStop` given to the reader
// ends the stream where it stands once it is given (child_pipe.hpp).
//
// Memory stays bounded: the reader holds at most one read chunk and one
// line, and reads only when it is asked for a line, so a slow consumer
// slows the child down through the full pipe (and may have the reader give
// back the room a long line took meanwhile, `release_spare`). A line longer than
// `max_line` bytes is handed over in pieces of at most that size, cut
// between characters, each piece a line of its own: nothing is lost.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.hpp"
#include "server/runtime/child_pipe.hpp"

namespace server {

class LineReader {
 public:
  static constexpr std::size_t kDefaultMaxLine = std::size_t{16} << 20;

  enum class End {
    None,         // still reading
    Eof,          // the writer closed its end (the child ended), or the stop came
    ReadError,    // reading failed (`error()` tells why)
    InvalidUtf8,  // a line was not valid UTF-8
    Closed,       // `close()` was called
  };

  LineReader(const boost::asio::any_io_executor& executor, platform::UniqueFd pipe,
             std::size_t max_line = kDefaultMaxLine, PipeStop stop = {});
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line, or none once the reader has ended (see `end()`); the
  // pipe is closed by then. One call at a time. Supports per-operation
  // cancellation: a cancelled call ends the reader as `Closed`.
  boost::asio::awaitable<std::optional<std::string>> next_line();

  // Reads what is left of the stream and drops it, up to its end, a read
  // error or a cancellation; the pipe is closed afterwards. `end()` keeps
  // saying why the lines ended. Supports per-operation cancellation.
  boost::asio::awaitable<void> drain();

  // Why the reader ended; `None` while it may still give lines.
  [[nodiscard]] End end() const { return end_; }
  // The system's text for `End::ReadError`, else empty.
  [[nodiscard]] const std::string& error() const { return error_; }

  // Ends the reader and closes the pipe. Call it on the reader's executor.
  void close();

  // Gives back the room a long line made in the buffer, keeping the bytes
  // not handed out yet: for a reader that is to wait before its next line.
  void release_spare();

  // The bytes the reader holds allocated now (for tests of its bounds).
  [[nodiscard]] std::size_t buffered_capacity() const { return buf_.capacity(); }

 private:
  // A complete line (or an over-long piece) from the buffer, if it holds one.
  std::optional<std::string> take_line();
  // The line [begin_, begin_ + len) with `skip` more bytes consumed after
  // it, or none (ending the reader) when it is not valid UTF-8.
  std::optional<std::string> emit(std::size_t len, std::size_t skip);
  void finish(End why);

  ChildPipe pipe_;
  std::size_t max_line_;
  std::vector<char> buf_;    // bytes read; [begin_, size) not handed out yet
  std::size_t begin_ = 0;    // start of the unread part
  std::size_t scanned_ = 0;  // [begin_, scanned_) holds no line feed
  bool eof_ = false;
  End end_ = End::None;
  std::string error_;
};

}  // namespace server
