// Child processes on the runtime: waiting on the pidfd, racing the wait
// against a kill request, lines read from a pipe, and whole runs captured.

#include "server/runtime/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/runtime/child_pipe.hpp"
#include "server/runtime/line_reader.hpp"
#include "server/runtime/runtime.hpp"
#include "server/runtime/task.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using process::Stdio;
using server::LineReader;

std::unique_ptr<server::Runtime> make_runtime(std::size_t workers) {
  auto rt = server::Runtime::build({.worker_threads = workers});
  if (!rt.ok()) throw std::runtime_error(rt.error().message);
  return std::move(rt).value();
}

// Runs `task` on the runtime's workers and waits for it; a task that hangs
// fails the test after a deadline instead of hanging it.
void run_on_workers(server::Runtime& rt, asio::awaitable<void> task) {
  std::future<void> done = asio::co_spawn(rt.executor(), std::move(task), asio::use_future);
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready) << "the task did not finish";
  done.get();
}

process::Child spawn_or_throw(const std::vector<std::string>& argv, process::SpawnOptions options = {}) {
  auto child = process::spawn(argv, options);
  if (!child) throw std::runtime_error(child.error().message);
  return std::move(child).value();
}

// A timer that fires after `d`, as the "other" side of a race.
asio::awaitable<void> after(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Every line of `reader` until it ends.
asio::awaitable<std::vector<std::string>> all_lines(LineReader& reader) {
  std::vector<std::string> lines;
  while (std::optional<std::string> line = co_await reader.next_line()) lines.push_back(std::move(*line));
  co_return lines;
}

class ChildProcess : public ::testing::Test {
 protected:
  std::unique_ptr<server::Runtime> rt = make_runtime(2);
};

TEST_F(ChildProcess, ExitCodesAndSignalDeaths) {
  run_on_workers(*rt, [&]() -> asio::awaitable<void> {
    const struct {
      const char* script;
      process::ExitStatus want;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -9 $$", std::nullopt},
        {"kill -15 $$", std::nullopt},
    };
    for (const auto& c : cases) {
      process::Child child = spawn_or_throw({"sh", "-c", c.script});
      common::Result<process::ExitStatus> status = co_await server::wait_for_exit(child);
      EXPECT_TRUE(status.ok()) << c.script;
      if (status) {
        EXPECT_EQ(*status, c.want) << c.script;
      }
      EXPECT_TRUE(child.reaped());
      // A second wait gives the same answer at once.
      common::Result<process::ExitStatus> again = co_await server::wait_for_exit(child);
      EXPECT_TRUE(again.ok() && *again == c.want);
    }
  }());
}

TEST_F(ChildProcess, WaitingHoldsNoThread) {
  // One worker: the task that waits for `read` to end must leave it free
  // for the task that lets `read` end.
  auto single = make_runtime(1);
  rt.reset();
  run_on_workers(*single, [&]() -> asio::awaitable<void> {
    process::SpawnOptions options;
    options.stdin_mode = Stdio::Pipe;
    process::Child child = spawn_or_throw({"sh", "-c", "read line; exit 4"}, options);
    auto ex = co_await asio::this_coro::executor;
    asio::post(ex, [&child] {
      const char text[] = "go\n";
      EXPECT_EQ(::write(child.stdin_pipe().get(), text, 3), 3);
      child.stdin_pipe().reset();
    });
    common::Result<process::ExitStatus> status = co_await server::wait_for_exit(child);
    EXPECT_TRUE(status.ok() && *status == 4);
  }());
}

TEST_F(ChildProcess, ExitWinsTheRaceAgainstALaterEvent) {
  run_on_workers(*rt, [&]() -> asio::awaitable<void> {
    process::Child child = spawn_or_throw({"sh", "-c", "exit 5"});
    auto first = co_await server::wait_for_exit_or(child, after(30s));
    EXPECT_EQ(first.index(), 0u);
    if (first.index() == 0) {
      EXPECT_TRUE(std::get<0>(first).ok() && *std::get<0>(first) == 5);
    }
  }());
}

TEST_F(ChildProcess, KillRequestWinsAndTheKilledChildHasNoExitCode) {
  run_on_workers(*rt, [&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // A kill request arrives over a channel, as from a WebSocket session.
    asio::experimental::concurrent_channel<void(boost::system::error_code)> kill(ex, 4);
    process::Child child = spawn_or_throw({"sleep", "30"});
    const pid_t pid = child.pid();
    EXPECT_TRUE(kill.try_send(boost::system::error_code{}));
    auto first = co_await server::wait_for_exit_or(child, kill.async_receive(asio::use_awaitable));
    EXPECT_EQ(first.index(), 1u);
    EXPECT_FALSE(child.reaped());  // the race itself never kills
    EXPECT_TRUE(child.send_kill().ok());
    common::Result<process::ExitStatus> status = co_await server::wait_for_exit(child);
    EXPECT_TRUE(status.ok());
    if (status) {
      EXPECT_EQ(*status, std::nullopt);
    }
    EXPECT_NE(::kill(pid, 0), 0);  // gone and reaped
  }());
}

TEST_F(ChildProcess, AClosedKillChannelCountsAsAKill) {
  run_on_workers(*rt, [&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    asio::experimental::concurrent_channel<void(boost::system::error_code)> kill(ex, 4);
    process::Child child = spawn_or_throw({"sleep", "30"});
    asio::post(ex, [&kill] { kill.close(); });
    auto receive = kill.async_receive(asio::as_tuple(asio::use_awaitable));
    auto first = co_await server::wait_for_exit_or(child, std::move(receive));
    EXPECT_EQ(first.index(), 1u);
    if (first.index() == 1) {
      EXPECT_TRUE(std::get<0>(std::get<1>(first)));  // the closed channel's error
    }
    EXPECT_TRUE(child.send_kill().ok());
    const common::Result<process::ExitStatus> gone = co_await server::wait_for_exit(child);
    EXPECT_TRUE(gone.ok());
  }());
}

TEST_F(ChildProcess, RunCapturedAsyncCollectsBothStreams) {
  run_on_workers(*rt, [&]() -> asio::awaitable<void> {
    // (GCC 12 mishandles braced temporaries inside co_await: name them.)
    std::vector<std::string> both = {"sh", "-c", "head -c 300000 /dev/zero; printf 'tail' >&2; exit 6"};
    auto r = co_await server::run_captured_async(std::move(both), process::SpawnOptions());
    EXPECT_TRUE(r.ok());
    if (!r) co_return;
    EXPECT_EQ(r->status, 6);
    EXPECT_EQ(r->out.size(), 300000u);
    EXPECT_EQ(r->err, "tail");

    process::CaptureOptions capture;
    capture.out.max_bytes = 0;
    capture.err = {.max_bytes = 3, .keep_tail = true};
    std::vector<std::string> seqs = {"sh", "-c", "seq 1 50000; seq 1 50000 >&2"};
    auto limited = co_await server::run_captured_async(std::move(seqs), process::SpawnOptions(), capture);
    EXPECT_TRUE(limited.ok() && limited->status == 0);
    if (limited) {
      EXPECT_EQ(limited->out, "");
    }
    if (limited) {
      EXPECT_EQ(limited->err, "00\n");
    }

    std::vector<std::string> absent = {"quillmote-no-such-program"};
    auto missing = co_await server::run_captured_async(std::move(absent), process::SpawnOptions());
    EXPECT_FALSE(missing.ok());
    if (!missing) {
      EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
    }
  }());
}

TEST_F(ChildProcess, WhatAChildLeavesHoldingItsOutputEndsWithItsTree) {
  // The shell ends at once; the sleep it leaves behind holds both pipes for
  // as good as ever, wherever it went. The run ends a grace later, and the
  // sleep with it (a run that waited for it would not end at all).
  struct Case {
    const char* name;
    const char* leaves;
  };
  const Case cases[] = {
      {"in the shell's process group", "sleep 3600 & echo $!"},
      {"in a session of its own", "setsid sleep 3600 & echo $!"},
      {"orphaned by a double fork", "sh -c 'setsid sleep 3600 & echo $!'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_on_workers(*rt, [&]() -> asio::awaitable<void> {
      process::SpawnOptions options;
      options.whole_process_tree = true;
      std::vector<std::string> argv = {"sh", "-c", std::string(c.leaves) + "; echo gone >&2"};
      auto r = co_await server::run_captured_async(std::move(argv), options);
      EXPECT_TRUE(r.ok());
      if (!r) co_return;
      EXPECT_EQ(r->status, 0);
      EXPECT_EQ(r->err, "gone\n");
      const pid_t leftover = static_cast<pid_t>(std::stol(r->out));
      EXPECT_TRUE(::kill(leftover, 0) != 0 && errno == ESRCH) << "the sleep outlived the run";
    }());
  }
}

TEST_F(ChildProcess, WhatALeftoverPrintsWhileTheOutputIsReadIsKept) {
  // What the shell leaves behind holds both pipes. The late ones wait for
  // the shell's end (the end of the FIFO that only the shell writes) and
  // then print "late": within the grace, so it is read.
  struct Case {
    const char* name;
    const char* script;
    const char* out;  // what standard output holds after the leftover's pid, if fixed
  };
  const Case cases[] = {
      {"silent, in a session of its own", "setsid sleep 3600 & echo $!; echo now", "now\n"},
      {"printing without end, in a session of its own",
       "setsid sh -c 'while :; do echo tick; sleep 0.01; done' & echo $!; echo now", nullptr},
      {"a line once the shell has ended, in a session of its own",
       "setsid sh -c 'cat fifo >/dev/null; echo late' & echo $!; exec 3>fifo; echo now", "now\nlate\n"},
      {"a line once the shell has ended, in its group",
       "sh -c 'cat fifo >/dev/null; echo late' & echo $!; exec 3>fifo; echo now", "now\nlate\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qm_test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::string out;
    run_on_workers(*rt, [&]() -> asio::awaitable<void> {
      process::SpawnOptions options;
      options.whole_process_tree = true;
      options.cwd = dir.path();
      std::vector<std::string> argv = {"sh", "-c", std::string(c.script) + "; echo gone >&2"};
      auto r = co_await server::run_captured_async(std::move(argv), options);
      EXPECT_TRUE(r.ok());
      if (!r) co_return;
      EXPECT_EQ(r->status, 0);
      EXPECT_EQ(r->err, "gone\n");
      out = r->out;
    }());
    // A leftover that prints at once may get its ticks in before the shell
    // prints its pid.
    std::size_t pid_at = 0;
    while (!c.out && out.compare(pid_at, 5, "tick\n") == 0) pid_at += 5;
    const std::size_t eol = out.find('\n', pid_at);
    ASSERT_NE(eol, std::string::npos) << out.substr(0, 100);
    const std::string pid_line = out.substr(pid_at, eol - pid_at);
    ASSERT_TRUE(!pid_line.empty() && pid_line.find_first_not_of("0123456789") == std::string::npos)
        << out.substr(0, 100);
    const pid_t leftover = static_cast<pid_t>(std::stol(pid_line));
    EXPECT_TRUE(::kill(leftover, 0) != 0 && errno == ESRCH) << "the leftover outlived the run";
    const std::string rest = out.substr(0, pid_at) + out.substr(eol + 1);
    if (c.out) {
      EXPECT_EQ(rest, c.out);
    } else {
      // The shell's line and whole ticks, which may also come before it
      // (and before the pid).
      std::string ticks = rest;
      const std::size_t now = ticks.find("now\n");
      ASSERT_NE(now, std::string::npos) << rest.substr(0, 100);
      ticks.erase(now, 4);
      for (std::size_t at = 0; at < ticks.size(); at += 5) {
        ASSERT_EQ(ticks.compare(at, 5, "tick\n"), 0) << rest.substr(0, 100);
      }
    }
  }
}

TEST_F(ChildProcess, AStoppedPipeGivesWhatItHeldThenItsEndWithoutWaitingForTheWriter) {
  run_on_workers(*rt, [&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // The test holds the writing end open throughout, as a leftover would.
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    platform::UniqueFd writer(fds[1]);
    {
      server::PipeStop stop(ex);
      server::ChildPipe pipe(ex, platform::UniqueFd(fds[0]), stop);
      EXPECT_EQ(::write(writer.get(), "abc", 3), 3);
      stop.stop();
      char buf[2];
      auto [ec, n] = co_await pipe.read_some(asio::buffer(buf));
      EXPECT_FALSE(ec);
      EXPECT_EQ(std::string(buf, n), "ab");
      EXPECT_EQ(::write(writer.get(), "later", 5), 5);  // after the stop: not read
      auto [ec2, n2] = co_await pipe.read_some(asio::buffer(buf));
      EXPECT_FALSE(ec2);
      EXPECT_EQ(std::string(buf, n2), "c");
      auto [end, none] = co_await pipe.read_some(asio::buffer(buf));
      EXPECT_EQ(end, asio::error::eof);
      EXPECT_EQ(none, 0u);
    }
    {
      // A read that waits on an empty pipe ends when the stop comes; lines
      // that a reader holds are still handed out.
      EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      writer = platform::UniqueFd(fds[1]);
      server::PipeStop stop(ex);
      LineReader reader(ex, platform::UniqueFd(fds[0]), LineReader::kDefaultMaxLine, stop);
      EXPECT_EQ(::write(writer.get(), "one\ntwo\nthr", 11), 11);
      const std::optional<std::string> one = co_await reader.next_line();
      EXPECT_EQ(one, "one");
      asio::steady_timer later(ex, 20ms);
      later.async_wait([stop](boost::system::error_code) { stop.stop(); });
      const std::vector<std::string> rest = co_await all_lines(reader);
      EXPECT_EQ(rest, (std::vector<std::string>{"two", "thr"}));
      EXPECT_EQ(reader.end(), LineReader::End::Eof);
    }
  }());
}

// The lines a shell command prints on standard output.
std::vector<std::string> lines_of(server::Runtime& rt, const std::string& script,
                                  std::size_t max_line = LineReader::kDefaultMaxLine,
                                  LineReader::End* end = nullptr) {
  std::vector<std::string> lines;
  run_on_workers(rt, [&]() -> asio::awaitable<void> {
    process::Child child = spawn_or_throw({"sh", "-c", script});
    LineReader reader(co_await asio::this_coro::executor, std::move(child.stdout_pipe()), max_line);
    lines = co_await all_lines(reader);
    if (end) *end = reader.end();
    (void)co_await server::wait_for_exit(child);
  }());
  return lines;
}

using Lines = std::vector<std::string>;

TEST_F(ChildProcess, LinesEndAtLineFeedsWithOneCarriageReturnRemoved) {
  LineReader::End end = LineReader::End::None;
  EXPECT_EQ(lines_of(*rt, "printf 'a\\r\\nb\\n\\nc'", LineReader::kDefaultMaxLine, &end),
            (Lines{"a", "b", "", "c"}));
  EXPECT_EQ(end, LineReader::End::Eof);
  const struct {
    const char* script;
    Lines want;
  } cases[] = {
      {"printf 'x\\ry\\n'", {"x\ry"}},   // only a CR right before the LF goes
      {"printf 'x\\r\\r\\n'", {"x\r"}},  // and only one
      {"printf 'x\\r'", {"x\r"}},        // a last line keeps its CR
      {"printf '\\n\\n'", {"", ""}},
      {"printf '\\r\\n'", {""}},
      {"true", {}},
      {"printf '\\303\\251t\\303\\251\\n'", {"\xc3\xa9t\xc3\xa9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_of(*rt, c.script), c.want) << c.script;
}

TEST_F(ChildProcess, InvalidUtf8EndsTheLinesAndDrainingReadsTheRestToItsEnd) {
  LineReader::End end = LineReader::End::None;
  EXPECT_EQ(lines_of(*rt, "printf 'ok\\n\\377bad\\nafter\\n'", LineReader::kDefaultMaxLine, &end),
            (Lines{"ok"}));
  EXPECT_EQ(end, LineReader::End::InvalidUtf8);

  // After the bad line the child writes far more than a pipe holds: the
  // drain reads it all, so every write of the child succeeds and the child
  // ends as it would with a reader; its other stream is unaffected.
  run_on_workers(*rt, [&]() -> asio::awaitable<void> {
    process::Child child = spawn_or_throw(
        {"sh", "-c", "printf '\\377\\n'; head -c 2000000 /dev/zero; echo \"head $?\" >&2; exit 0"});
    auto ex = co_await asio::this_coro::executor;
    LineReader out(ex, std::move(child.stdout_pipe()));
    LineReader err(ex, std::move(child.stderr_pipe()));
    const std::optional<std::string> bad = co_await out.next_line();
    EXPECT_EQ(bad, std::nullopt);
    EXPECT_EQ(out.end(), LineReader::End::InvalidUtf8);
    const std::optional<std::string> none = co_await out.next_line();
    EXPECT_EQ(none, std::nullopt);
    server::JoinHandle drained = server::spawn_joinable(ex, out.drain());
    auto first = co_await server::wait_for_exit_or(child, after(30s));
    EXPECT_EQ(first.index(), 0u) << "the child blocked on its full pipe";
    const Lines err_lines = co_await all_lines(err);
    EXPECT_EQ(err_lines, Lines{"head 0"});
    if (first.index() == 1) (void)child.send_kill();
    (void)co_await drained.join();
    EXPECT_EQ(out.end(), LineReader::End::InvalidUtf8);
    (void)co_await server::wait_for_exit(child);
  }());
}

TEST_F(ChildProcess, OverlongLinesArriveInPiecesCutBetweenCharacters) {
  // "a", "é" (2 bytes), "€" (3 bytes), "x": a cut after 4 bytes would split
  // the euro sign, so the first piece stops before it.
  EXPECT_EQ(lines_of(*rt, "printf 'a\\303\\251\\342\\202\\254x\\n'", 4), (Lines{"a\xc3\xa9",
                                                                                "\xe2\x82\xac"
                                                                                "x"}));
  EXPECT_EQ(lines_of(*rt, "printf 'abcdefghij\\nkl\\r\\n'", 4), (Lines{"abcd", "efgh", "ij", "kl"}));
  EXPECT_EQ(lines_of(*rt, "printf 'abcd\\n'", 4), (Lines{"abcd"}));  // a line of the limit is whole
  EXPECT_EQ(lines_of(*rt, "printf 'abcd\\r\\n'", 4), (Lines{"abcd"}));
}

TEST_F(ChildProcess, AFloodOfLinesArrivesWholeInOrderWithinBoundedMemory) {
  run_on_workers(*rt, [&]() -> asio::awaitable<void> {
    // 100 000 numbered lines, and one line of 40 MB without a line feed.
    process::Child child =
        spawn_or_throw({"sh", "-c", "seq 1 100000; head -c 40000000 /dev/zero | tr '\\0' 'x'"});
    LineReader reader(co_await asio::this_coro::executor, std::move(child.stdout_pipe()));
    std::size_t count = 0;
    std::size_t big_bytes = 0;
    std::size_t most_buffered = 0;
    bool in_order = true;
    while (std::optional<std::string> line = co_await reader.next_line()) {
      most_buffered = std::max(most_buffered, reader.buffered_capacity());
      if (count < 100000) {
        in_order = in_order && *line == std::to_string(count + 1);
      } else {
        EXPECT_LE(line->size(), LineReader::kDefaultMaxLine);
        big_bytes += line->size();
      }
      ++count;
    }
    EXPECT_TRUE(in_order);
    EXPECT_EQ(count, 100000u + 3u);  // 40 MB in pieces of at most 16 MiB
    EXPECT_EQ(big_bytes, 40000000u);
    EXPECT_EQ(reader.end(), LineReader::End::Eof);
    // One line and two read chunks at most, never the whole output.
    EXPECT_LE(most_buffered, LineReader::kDefaultMaxLine + 2 * 64 * 1024);
    common::Result<process::ExitStatus> status = co_await server::wait_for_exit(child);
    EXPECT_TRUE(status.ok() && *status == 0);
  }());
}

// A reader about to wait before its next line gives back the room that a
// long line took in its buffer, and loses nothing of what follows.
TEST_F(ChildProcess, AReaderGivesBackTheRoomOfALongLine) {
  run_on_workers(*rt, [&]() -> asio::awaitable<void> {
    process::Child child =
        spawn_or_throw({"sh", "-c", "head -c 20000000 /dev/zero | tr '\\0' 'x'; printf '\\nafter\\n'"});
    LineReader reader(co_await asio::this_coro::executor, std::move(child.stdout_pipe()));
    std::optional<std::string> first = co_await reader.next_line();
    EXPECT_TRUE(first && first->size() == LineReader::kDefaultMaxLine);
    EXPECT_GE(reader.buffered_capacity(), LineReader::kDefaultMaxLine);
    reader.release_spare();
    // What was read past the piece, at most two read chunks.
    EXPECT_LE(reader.buffered_capacity(), 2 * 64 * 1024);
    std::optional<std::string> rest = co_await reader.next_line();
    EXPECT_TRUE(rest && rest->size() == 20000000 - LineReader::kDefaultMaxLine &&
                rest->find_first_not_of('x') == std::string::npos);
    EXPECT_EQ(co_await reader.next_line(), std::optional<std::string>("after"));
    EXPECT_EQ(co_await reader.next_line(), std::nullopt);
    common::Result<process::ExitStatus> status = co_await server::wait_for_exit(child);
    EXPECT_TRUE(status.ok() && *status == 0);
  }());
}

TEST_F(ChildProcess, AReaderCanBeClosedAndCancelled) {
  run_on_workers(*rt, [&]() -> asio::awaitable<void> {
    process::Child child = spawn_or_throw({"sleep", "30"});
    LineReader reader(co_await asio::this_coro::executor, std::move(child.stdout_pipe()));
    // A pending read is cancelled when a race that it loses ends.
    using namespace asio::experimental::awaitable_operators;
    auto first = co_await (reader.next_line() || after(10ms));
    EXPECT_EQ(first.index(), 1u);
    EXPECT_EQ(reader.end(), LineReader::End::Closed);
    const std::optional<std::string> after_close = co_await reader.next_line();
    EXPECT_EQ(after_close, std::nullopt);
    EXPECT_TRUE(child.send_kill().ok());
    const common::Result<process::ExitStatus> gone = co_await server::wait_for_exit(child);
    EXPECT_TRUE(gone.ok());
  }());
}

using LineChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;
using KillChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// A reader task as a launcher has it: every line into a bounded channel,
// waiting while the channel is full.
asio::awaitable<void> forward_lines(LineReader& reader, LineChannel& out) {
  while (std::optional<std::string> line = co_await reader.next_line()) {
    co_await out.async_send(boost::system::error_code{}, std::move(*line), asio::use_awaitable);
  }
}

// One run shaped as the launcher's: two readers, then the exit raced
// against a kill request; after the exit the readers are joined, after a
// kill they are cancelled while they wait on the full channel.
asio::awaitable<process::ExitStatus> launcher_run(const std::string& script, LineChannel& out,
                                                  KillChannel& kill, bool& killed) {
  auto ex = co_await asio::this_coro::executor;
  process::Child child = spawn_or_throw({"sh", "-c", script});
  LineReader out_reader(ex, std::move(child.stdout_pipe()));
  LineReader err_reader(ex, std::move(child.stderr_pipe()));
  server::JoinHandle out_task = server::spawn_joinable(ex, forward_lines(out_reader, out));
  server::JoinHandle err_task = server::spawn_joinable(ex, forward_lines(err_reader, out));
  auto first =
      co_await server::wait_for_exit_or(child, kill.async_receive(asio::as_tuple(asio::use_awaitable)));
  process::ExitStatus code;
  killed = first.index() == 1;
  if (!killed) {
    (void)co_await out_task.join();
    (void)co_await err_task.join();
    common::Result<process::ExitStatus>& status = std::get<0>(first);
    if (status) code = *status;
  } else {
    (void)child.send_kill();
    (void)co_await server::wait_for_exit(child);
    out_task.cancel();
    err_task.cancel();
    // (A launcher does not wait for them; the readers live in this frame.)
    (void)co_await out_task.join();
    (void)co_await err_task.join();
  }
  co_return code;
}

TEST_F(ChildProcess, ALauncherShapedRunDrainsAfterExitAndStopsAfterAKill) {
  run_on_workers(*rt, [&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    {
      LineChannel out(ex, 64);
      KillChannel kill(ex, 4);
      bool killed = false;
      const process::ExitStatus code =
          co_await launcher_run("echo one; echo two; echo three; exit 0", out, kill, killed);
      EXPECT_FALSE(killed);
      EXPECT_EQ(code, 0);
      Lines got;
      while (
          out.try_receive([&](boost::system::error_code, std::string l) { got.push_back(std::move(l)); })) {
      }
      EXPECT_EQ(got, (Lines{"one", "two", "three"}));
    }
    {
      // A child that prints forever into a channel nobody drains.
      LineChannel out(ex, 64);
      KillChannel kill(ex, 4);
      EXPECT_TRUE(kill.try_send(boost::system::error_code{}));
      bool killed = false;
      const process::ExitStatus code =
          co_await launcher_run("i=0; while :; do echo line $i; i=$((i+1)); done", out, kill, killed);
      EXPECT_TRUE(killed);
      EXPECT_EQ(code, std::nullopt);
    }
  }());
}

}  // namespace
