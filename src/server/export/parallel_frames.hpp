#pragma once
// Frame jobs of the video exports on the process-wide data-parallel pool
// (oneTBB's default arena, shared with the frame-range previews and the
// player). The calling thread, a blocking thread of the runtime, takes part
// in the work while it waits.

#include <cstdint>
#include <functional>

#include "common/result.hpp"

namespace server::exports {

using FrameJob = std::function<common::Status(std::uint64_t index)>;

// Runs `job` for the indices 0 … count − 1 in parallel, in any order. Once a
// job has failed no job that has not started yet is started; those running
// finish. The result is success or the error of the lowest failed index. An
// exception that escapes a job is rethrown here once the others have ended.
common::Status for_each_frame_until_failure(std::uint64_t count, const FrameJob& job);

}  // namespace server::exports
