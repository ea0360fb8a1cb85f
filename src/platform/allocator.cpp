#include "platform/allocator.hpp"

#include <malloc.h>

namespace platform {

void prepare_allocator() {
  // Refused only for a value glibc cannot take; the defaults then stay.
  mallopt(M_TOP_PAD, static_cast<int>(kAllocatorTopPad));
}

}  // namespace platform
