#pragma once
// Memory for pixmap pixels. Large buffers (256 KiB and more: frames, clip
// and box offscreens) are kept for the next frame and the next offscreen,
// because a fresh one comes from new pages and faulting them in costs as
// much as drawing a simple frame; calloc hands out new pages for them too,
// every frame, once its arena gives back the freed ones. They are 2 MiB-
// aligned and advised for transparent huge pages, so that where the kernel
// allows a fresh 1080p frame faults in 4 pages instead of 2025, and any
// offscreen up to 2 MiB in one.
//
// A released buffer goes first to the releasing thread's own small cache
// (two buffers; 256 MiB over all threads), then to a process-wide pool
// within a byte budget (128 MiB); a thread's cache moves to the pool when
// the thread ends. Small buffers are plain calloc/free. The caches and the
// pool are pools of the render side's registry (renderer_core/base/
// thread_pools.hpp) holding kept buffers: RenderContext::idle unmaps every
// one of them (buffers in use are untouched, and are kept again once
// released), safe on any thread while others render; the idle trim of the
// heaps runs it once frames have stopped for a while (give_back_when_idle,
// platform/allocator.hpp).
//
// `map_huge` maps the same kind of fresh memory for a frame-sized buffer
// that is not a pixmap's, which its owner keeps and gives back itself.

#include <cstddef>

namespace renderer_raster::pixel_buffers {

// Buffers of at least this size are kept and huge-page aligned.
inline constexpr std::size_t kLargeBytes = std::size_t{256} << 10;
// The alignment and size granularity of large buffers.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// A buffer of at least `bytes`. A fresh buffer is zeroed; `recycled` tells
// that it holds old pixels instead. Null when memory is exhausted.
[[nodiscard]] void* acquire(std::size_t bytes, bool& recycled);

// Gives back a buffer of `acquire`, with the size it was acquired with.
void release(void* data, std::size_t bytes);

// Fresh zeroed memory of at least `bytes` for a frame-sized buffer that is
// not a pixmap's and that its owner keeps itself (the PNG encoder's
// output): 2 MiB-aligned and advised for huge pages as large buffers are,
// but never cached here. Null when memory is exhausted.
[[nodiscard]] void* map_huge(std::size_t bytes);
// Gives back a buffer of `map_huge`, with the size it was mapped with.
void unmap_huge(void* data, std::size_t bytes);

// Bytes of the large buffers kept for reuse (every thread's cache and the
// pool), none of them in use.
[[nodiscard]] std::size_t cached_bytes();

}  // namespace renderer_raster::pixel_buffers
