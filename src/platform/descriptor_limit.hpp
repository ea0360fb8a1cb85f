#pragma once
// The process's limit on open descriptors.

#include <cstdint>

namespace platform {

// Raises the soft limit on open descriptors to the hard limit, what the
// system grants this process (the usual soft limit of 1024 leaves little
// room for many connections, pipes and kept files), and returns the soft
// limit then in force.
std::uint64_t raise_descriptor_limit();

}  // namespace platform
