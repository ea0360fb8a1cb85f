/*
 * Creates a new project. It prints the logo, creates the target directory and its two subfolders,
 * and then writes each starter file unless something already exists at its path, reporting each
 * file as created or skipped. Blocking filesystem calls run through spawn_blocking. The first
 * failure ends the coroutine with an error naming the path, and files already written stay.
 * init_error_line formats such an error in the same style.
 */
#include "server/project/init.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/console.hpp"
#include "platform/file_io.hpp"
#include "server/project/console_style.hpp"
#include "server/runtime/blocking.hpp"

namespace server {

namespace {

using namespace style;

struct StarterFile {
  std::string_view name;
  std::string_view content;
};

// Written in this order; the entries under scenes/ and sequences/ rely on kFolders having been
// created first.
constexpr StarterFile kStarterFiles[] = {
    {"quillmote.toml",
     "fps = 24\n"
     "\n"
     "# Prologue is automatically included into any scene file\n"
     "prologue = \"prologue.py\"\n"},
    {"prologue.py",
     "from quillmote import *\n"
     "\n"
     "set_default_scene(width=300, height=200, color=\"white\", cue_at_start=True)\n"},
    {"scenes/scene1.qmpy",
     "with Scene():\n"
     "    stext(\"Hello world!\").fade_out()\n"},
    {"sequences/sequence1.qmsq",
     "{\n"
     "  \"scene_files\": [\n"
     "    \"scenes/scene1.qmpy\"\n"
     "  ]\n"
     "}\n"},
};

constexpr std::string_view kFolders[] = {"scenes", "sequences"};

std::string s(std::string_view v) {
  return std::string(v);
}

// `what`: the path shown, with "directory " before it for a folder.
common::Error creation_failed(const std::string& what, const std::string& reason) {
  // E.g. "failed to create directory proj/scenes: " followed by the system's reason.
  return common::Error("failed to create " + what + ": " + reason);
}

// `dir` and `name` joined by "/" unless `dir` is empty or ends with one.
std::string join_for_display(const std::filesystem::path& dir, std::string_view name) {
  // "proj" and "scenes" give "proj/scenes", "proj/" keeps one slash, and an empty dir gives
  // "scenes" alone.
  std::string out = dir.native();
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace

boost::asio::awaitable<common::Status> init_project(std::filesystem::path directory) {
  const std::string dir = directory.native();

  platform::print_out("\n");
  platform::print_out(s(kLogoQuill));
  platform::print_out(s(kLogoMote));
  platform::print_out("\n");

  {
    // The project directory comes first so that a failure there is reported under its own name.
    auto job = [dir] { return platform::create_dir_all(dir); };
    if (auto made = co_await spawn_blocking(std::move(job)); !made)
      co_return creation_failed("directory " + dir, made.error().message);
  }
  for (std::string_view folder : kFolders) {
    const std::string path = join_for_display(directory, folder);
    auto job = [path] { return platform::create_dir_all(path); };
    if (auto made = co_await spawn_blocking(std::move(job)); !made)
      co_return creation_failed("directory " + path, made.error().message);
  }

  for (const StarterFile& file : kStarterFiles) {
    const std::string path = join_for_display(directory, file.name);
    struct stat st {};
    // Any entry at the path, file or directory, counts as existing and is skipped.
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists) {
      // The content views a constexpr literal, so it stays valid on the blocking thread.
      auto job = [path, content = file.content] { return platform::create_new_file(path, content); };
      auto written = co_await spawn_blocking(std::move(job));
      if (!written) co_return creation_failed(path, written.error().message);
      // Created between the test and the creation: left alone as well.
      exists = *written == platform::NewFile::AlreadyExists;
    }
    if (exists) {
      // Skips go to standard error and creations to standard output.
      platform::print_err("  " + s(kBrightYellow) + s(kBold) + "warning:" + s(kReset) + " " + path +
                          " already exists, skipping\n");
    } else {
      platform::print_out("  " + s(kBrightGreen) + "created" + s(kReset) + " " + path + "\n");
    }
  }

  platform::print_out("\n  " + s(kBold) + s(kBrightGreen) + "initialized" + s(kReset) + " project in " +
                      s(kBold) + dir + s(kReset) + "\n");
  // The directory is shown as given, unquoted.
  platform::print_out("\n  open your project with:\n\n     " + s(kBold) + "quillmote open " + dir +
                      s(kReset) + "\n");
  platform::print_out("\n");
  co_return common::Status{};
}

std::string init_error_line(std::string_view message) {
  return "  " + s(kBrightRed) + s(kBold) + "error:" + s(kReset) + " " + std::string(message) + "\n";
}

}  // namespace server
