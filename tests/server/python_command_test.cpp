/*
 * Tests how the launcher builds the python3 command line for a scene script, which spawn options
 * that script gets, and that run numbers stay unique across threads. Each test calls the server
 * functions directly and compares their results with expected values.
 */
#include "server/launcher/python_command.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// Expected order: "-m quillmote", then "--prologue" with its path if one is given, then "--debug",
// then the scene, the output path and the number last.
TEST(PythonCommand, ArgumentsInTheirOrder) {
  struct Case {
    std::optional<std::filesystem::path> prologue;
    bool debug;
    Args expected;
  };
  const Case cases[] = {
      {std::nullopt, false, {"-m", "quillmote", "scenes/a.qmpy", "/tmp/t.json", "24"}},
      {std::nullopt, true, {"-m", "quillmote", "--debug", "scenes/a.qmpy", "/tmp/t.json", "24"}},
      {"prologue.py",
       false,
       {"-m", "quillmote", "--prologue", "prologue.py", "scenes/a.qmpy", "/tmp/t.json", "24"}},
      {"/p/pro.py",
       true,
       {"-m", "quillmote", "--prologue", "/p/pro.py", "--debug", "scenes/a.qmpy", "/tmp/t.json", "24"}},
  };
  for (const Case& c : cases) {
    const server::PythonCommand command =
        server::build_python_command("scenes/a.qmpy", c.prologue, 24, c.debug, "/tmp/t.json");
    EXPECT_EQ(command.program, "python3");
    EXPECT_EQ(command.args, c.expected);
    Args argv = c.expected;
    // argv() should be the program name followed by the same args.
    argv.insert(argv.begin(), "python3");
    EXPECT_EQ(command.argv(), argv);
  }
  // The number is written in decimal, checked at zero and at 4294967295.
  EXPECT_EQ(server::build_python_command("s", std::nullopt, 0, false, "o").args.back(), "0");
  EXPECT_EQ(server::build_python_command("s", std::nullopt, 4294967295u, false, "o").args.back(),
            "4294967295");
}

TEST(PythonCommand, ScriptsGetTheServersInputPipedOutputsAndTheirWholeTreeTiedToThem) {
  const process::SpawnOptions options = server::python_spawn_options();
  EXPECT_EQ(options.stdin_mode, process::Stdio::Inherit);
  EXPECT_EQ(options.stdout_mode, process::Stdio::Pipe);
  EXPECT_EQ(options.stderr_mode, process::Stdio::Pipe);
  EXPECT_TRUE(options.whole_process_tree);
  // Nothing else: the working directory and the environment are the server's.
  EXPECT_FALSE(options.cwd);
  EXPECT_TRUE(options.env.empty());
  EXPECT_FALSE(options.clear_env);
}

TEST(PythonCommand, RunNumbersAreNeverShared) {
  std::vector<std::vector<std::uint64_t>> taken(4);
  std::vector<std::thread> threads;
  for (auto& list : taken)
    threads.emplace_back([&list] {
      for (int i = 0; i < 1000; ++i) list.push_back(server::next_run_id());
    });
  for (auto& t : threads) t.join();
  std::set<std::uint64_t> all;
  for (const auto& list : taken) all.insert(list.begin(), list.end());
  // Four threads times 1000 ids gives 4000, so any duplicate, within a thread or across threads,
  // would shrink the set.
  EXPECT_EQ(all.size(), 4000u);
}

}  // namespace
