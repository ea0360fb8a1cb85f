#pragma once
// Scene JSON, pictures and packages for the package tests, and the places
// they are written to: a private root with a temporary directory of its own
// (TMPDIR points there while a fixture lives), so a test sees every file
// that loading a package writes.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace package_test {

namespace fs = std::filesystem;

// One scene element: `frames` frames of a 16 × 16 black scene with `cues`,
// and one full-size image node per entry of `paths`, each the raw JSON of the
// node's "path" (a string, or an animated value).
inline std::string scene_json(std::uint32_t frames, const std::vector<std::uint32_t>& cues,
                              const std::vector<std::string>& paths = {}) {
  std::string children, nodes, cue_list;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string id = std::to_string(i + 1);
    if (i > 0) {
      children += ",";
      nodes += ",";
    }
    children += id;
    nodes += R"({"id":)" + id +
             R"(,"kind":"image","x":0,"y":0,"width":16,"height":16,"z_level":0,"alpha":1,"path":)" +
             paths[i] + R"(,"keep_aspect":false})";
  }
  for (std::size_t i = 0; i < cues.size(); ++i) cue_list += (i ? "," : "") + std::to_string(cues[i]);
  return R"({"scene":{"frames":)" + std::to_string(frames) +
         R"(,"fill_color":"black","width":16,"height":16,"children":[)" + children + R"(],"cues":[)" +
         cue_list + R"(]},"nodes":[)" + nodes + "]}";
}

// Several scenes as one animation document.
inline std::string animation_json(const std::vector<std::string>& scenes) {
  std::string out = "[";
  for (std::size_t i = 0; i < scenes.size(); ++i) out += (i ? "," : "") + scenes[i];
  return out + "]";
}

inline std::string quoted(const std::string& path) {
  return "\"" + path + "\"";
}

inline std::string text_of(const std::vector<std::uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

// A root directory for one test, its "tmp" made the system temporary
// directory while the fixture lives.
class PackageDirs {
 public:
  PackageDirs() {
    fs::create_directory(root_.path() + "/tmp");
    const char* old = std::getenv("TMPDIR");
    if (old) old_tmpdir_ = old;
    had_tmpdir_ = old != nullptr;
    ::setenv("TMPDIR", tmp().c_str(), 1);
  }
  ~PackageDirs() {
    if (had_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  PackageDirs(const PackageDirs&) = delete;
  PackageDirs& operator=(const PackageDirs&) = delete;

  [[nodiscard]] std::string root() const { return root_.path(); }
  [[nodiscard]] std::string tmp() const { return root_.path() + "/tmp"; }
  [[nodiscard]] std::string operator/(const std::string& name) const { return root_ / name; }

  // Writes `bytes` to `name` below the root (directories made as needed).
  std::string put(const std::string& name, const std::string& bytes) const {
    const fs::path path = root_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  std::string put(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    return put(name, text_of(bytes));
  }

  // Every path below the root, relative to it.
  [[nodiscard]] std::set<std::string> all_files() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_.path())) {
      out.insert(fs::relative(e.path(), root_.path()).string());
    }
    return out;
  }

 private:
  qm_test::TempDir root_;
  std::string old_tmpdir_;
  bool had_tmpdir_ = false;
};

// Changes the working directory while it lives: relative image paths of
// scene files resolve against it.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  fs::path old_;
};

// A manifest naming the scene entries s0, s1, ... with the given image map
// (raw JSON of the object).
inline std::string manifest_json(std::size_t scenes, std::uint32_t fps, const std::string& image_map = "{}") {
  std::string names;
  for (std::size_t i = 0; i < scenes; ++i)
    names += (i ? ",\"" : "\"") + std::string("scenes/s") + std::to_string(i) + ".json\"";
  return R"({"scenes":[)" + names + R"(],"fps":)" + std::to_string(fps) + R"(,"image_map":)" + image_map +
         "}";
}

}  // namespace package_test
