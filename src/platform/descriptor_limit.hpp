#pragma once
// The process's limit on open descriptors, and what is left of it.

#include <cstdint>

namespace platform {

// Raises the soft limit on open descriptors to the hard limit, what the
// system grants this process (the usual soft limit of 1024 leaves little
// room for many connections, pipes and kept files), and returns the soft
// limit then in force.
std::uint64_t raise_descriptor_limit();

struct DescriptorRoom {
  std::uint64_t limit = 0;  // the soft limit in force
  std::uint64_t free = 0;   // how many more this process may open now
};

// The soft limit and the descriptors open below it, counted in
// /proc/self/fd; where that cannot be read, everything counts as free.
DescriptorRoom descriptor_room();

}  // namespace platform
