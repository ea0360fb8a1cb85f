#pragma once
// Where live runs have `python3` write their animation file: the file
// "quillmote_{run_id}_tree.json" in one private directory of this process
// (mode 0700, made exclusively under the system temporary directory), so
// nobody else can read the file or plant one for a run to pick up. The
// directory goes when SIGINT or SIGTERM ends the process (interrupt.hpp).

#include <cstdint>
#include <filesystem>

#include "common/result.hpp"

namespace server {

// The directory, made on first use. A later call checks that it still
// stands as made (a directory of ours with mode 0700, not a link) and makes
// a new one when it does not, for example after a temporary-file cleaner
// removed it.
common::Result<std::filesystem::path> run_animation_dir();

// "quillmote_{run_id}_tree.json" inside `run_animation_dir()`.
common::Result<std::filesystem::path> run_animation_path(std::uint64_t run_id);

}  // namespace server
