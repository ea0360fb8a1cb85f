// One scene script run of an export, without a server: what is kept of its
// output, and that what it leaves running cannot hold the export.

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "server/export/python_run.hpp"
#include "server/launcher/python_command.hpp"
#include "server/runtime/runtime.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
namespace ex = server::exports;
using namespace std::chrono_literals;

class ExportScript : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("PYTHONPATH", QM_FIXTURES_DIR "/python", 1); }

  // Runs `task` on the runtime and waits for it; a task that hangs fails
  // the test after a deadline instead of hanging it.
  // (co_spawn needs a result that can be default-constructed.)
  template <class T>
  T run(asio::awaitable<T> task) {
    auto wrap = [](asio::awaitable<T> t) -> asio::awaitable<std::optional<T>> {
      co_return co_await std::move(t);
    };
    std::future<std::optional<T>> done =
        asio::co_spawn(rt->executor(), wrap(std::move(task)), asio::use_future);
    // (python3 may take long to start on a busy machine)
    if (done.wait_for(240s) != std::future_status::ready) throw std::runtime_error("no result in time");
    return std::move(*done.get());
  }

  std::unique_ptr<server::Runtime> rt = [] {
    auto built = server::Runtime::build({.worker_threads = 2});
    if (!built.ok()) throw std::runtime_error(built.error().message);
    return std::move(built).value();
  }();
  qm_test::TempDir dir;
};

TEST_F(ExportScript, OfItsOutputOnlyTheTailOfStandardErrorIsKept) {
  // 8 MiB of output, then more error text than is kept.
  server::PythonCommand command;
  command.program = "sh";
  command.args = {"-c", "head -c 8388608 /dev/zero; seq 1 100000 >&2; exit 3"};
  const common::Result<process::CapturedOutput> ran = run(ex::run_export_script(command));
  ASSERT_TRUE(ran.ok()) << ran.error().message;
  EXPECT_EQ(ran->status, 3);
  EXPECT_EQ(ran->out.size(), 0u) << "standard output was kept";
  ASSERT_EQ(ran->err.size(), ex::kKeptStderrBytes);
  EXPECT_EQ(ran->err.substr(ran->err.size() - 14), "\n99999\n100000\n");
}

TEST_F(ExportScript, WhatTheScriptLeavesHoldingTheOutputEndsWithTheRun) {
  // The child starts a session of its own and holds both pipes as good as
  // for ever; a run that waited for it would never end. Its pid goes beside
  // the animation file.
  const std::string script = qm_test::write_file(dir, "leaves.py", R"(
import subprocess, sys
child = subprocess.Popen(["sleep", "3600"], start_new_session=True)
open(sys.argv[-2] + ".pid", "w").write(str(child.pid))
with Scene(frames=2, width=40, height=30):
    rect()
)");
  const std::filesystem::path out = dir / "out.json";
  const common::Status ran = run(ex::run_python_to_json(script, out, std::nullopt, 24));
  EXPECT_TRUE(ran.ok()) << ran.error().message;
  EXPECT_TRUE(std::filesystem::exists(out));
  const std::string pid = qm_test::read_file(out.string() + ".pid");
  ASSERT_FALSE(pid.empty());
  // Ended with the run, not after it.
  EXPECT_TRUE(::kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno == ESRCH)
      << "the child outlived the run";
}

}  // namespace
