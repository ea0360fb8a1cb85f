#pragma once
// A copy of the executable in a directory of the test's own, as an
// installation puts it: the program with the files it uses beside it (the
// helper quillmote-subreaper and the modules, linked to the ones the build
// made), but for those the test leaves out to put something of its own in
// their place. A copy runs from outside the build tree, so it uses only
// what is beside it.
//
//   qm_test::install_copy(dir / "bin", {"quillmote-svg.so"});
//   std::ofstream(dir / "bin/quillmote-svg.so") << "not a shared library";

#include <filesystem>
#include <set>
#include <string>

namespace qm_test {

// The files of ours beside the executable.
inline const std::set<std::string>& own_files() {
  static const std::set<std::string> names = {"quillmote-commands.so", "quillmote-svg.so",
                                              "quillmote-syntax.so", "quillmote-subreaper"};
  return names;
}

// Copies the executable into `dir` (made when missing) and links every
// file of `own_files()` but those in `left_out` beside it; returns the
// copy's path.
inline std::string install_copy(const std::filesystem::path& dir,
                                const std::set<std::string>& left_out = {}) {
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  const fs::path built = fs::path(QM_EXECUTABLE).parent_path();
  fs::copy_file(QM_EXECUTABLE, dir / "quillmote", fs::copy_options::overwrite_existing);
  for (const std::string& name : own_files()) {
    if (left_out.count(name) == 0) fs::create_symlink(built / name, dir / name);
  }
  return (dir / "quillmote").string();
}

}  // namespace qm_test
