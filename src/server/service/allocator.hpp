#pragma once
// How the server's process hands memory back. Preview routes allocate and
// free frame-sized buffers (pixmaps, PNG files, Base64 text, answers of
// several MiB) on many threads at once. With glibc's default, the first
// such buffer freed raises the size from which allocations are mapped
// directly, so later ones come from the per-thread heaps, whose holes are
// never given back: resident memory climbs with every burst of previews
// and stays there. A fixed threshold keeps every buffer of 1 MiB or more
// mapped on its own, returned to the system as soon as it is freed.

#include <cstddef>

namespace server {

inline constexpr std::size_t kMappedAllocationThreshold = std::size_t{1} << 20;

// Process-wide; call once at start-up, before the routes serve. Nothing
// changes when the C library does not offer the setting.
void map_large_allocations_directly();

}  // namespace server
