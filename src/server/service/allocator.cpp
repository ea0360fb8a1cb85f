/*
 * Fixes the direct-mapping threshold at kMappedAllocationThreshold wherever the C library defines
 * the setting.
 */
#include "server/service/allocator.hpp"

#include <malloc.h>

namespace server {

void map_large_allocations_directly() {
#ifdef M_MMAP_THRESHOLD
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedAllocationThreshold));
#endif
}

}  // namespace server
