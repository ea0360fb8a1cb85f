#pragma once
// The files of our own that the executable needs beside it, where the
// build and an installation put them: the helper program
// quillmote-subreaper and the modules (modules.hpp). An installed program
// (or any copy of the executable) uses only what is beside it; where this
// build made a file counts too, but only for a program that runs from the
// build tree (the test and benchmark programs, which live elsewhere in it).
// A file that is there but unusable is reported as it is, never passed
// over for another:
//
//   "/opt/qm/quillmote-subreaper is not executable (mode 0644)"
//   "/opt/qm/quillmote-svg.so is a link to /gone/svg.so, which does not exist"
//   "/opt/qm/quillmote-subreaper is a directory, not a file"
//   "/opt/qm/quillmote-subreaper is empty"
//   "quillmote-commands.so is missing beside the executable"

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace platform {

enum class OwnFileUse {
  Run,   // a program: it must be executable
  Load,  // a module, opened by the loader
};

// The path of our file `name` (a file name), or what is wrong with it;
// `built_at` is where this build made it.
common::Result<std::string> own_file(std::string_view name, const char* built_at, OwnFileUse use);

}  // namespace platform
