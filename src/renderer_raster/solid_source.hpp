#pragma once
// Solid colour sources from the drawing thread's own cairo patterns.
//
// cairo_set_source_rgba makes a new solid pattern at every call and drops
// the one it replaces, and cairo keeps freed patterns in a single pool for
// the whole process: each call takes a slot of that pool and gives one back
// with locked instructions on the same few cache lines, and a pattern made
// on one thread is often freed on another, into the first one's malloc
// arena. With several threads drawing many small shapes that was most of
// the drawing time. Each thread here keeps the patterns of the colours it
// drew last, so a colour drawn again costs a lookup and a reference count
// on a pattern no other thread touches; only a colour new to the thread
// still goes through cairo's pool.
//
// Bounded: a thread keeps at most kMaxSolidPatterns patterns (some 10 MiB
// with its table and the orders of this frame's and the last frame's
// colours). Colours met
// once the table is full are set the way cairo sets them; a full table that
// serves fewer than half of the next kMaxSolidPatterns colours asked for is
// emptied and fills again, so the colours of frames long past give way to
// those drawn now. The table is a pool of the render side's registry
// (renderer_core/base/thread_pools.hpp): emptied on its thread when asked.

#include <cairo.h>

#include <cstddef>

#include "common/color.hpp"

namespace renderer_raster {

inline constexpr std::size_t kMaxSolidPatterns = 32768;

// Sets cr's source to the colour, whose components must lie in 0..1 (as
// usable_color gives them): the source cairo_set_source_rgba(cr, c.r, c.g,
// c.b, c.a) would set, drawn byte for byte the same.
void set_solid_source(cairo_t* cr, const common::Color& c);

// A frame begins on this thread: its colours are looked for first in the
// order the previous frame asked for them.
void restart_solid_source_order();

// The patterns this thread keeps (for tests).
[[nodiscard]] std::size_t thread_solid_patterns();
// The colours this thread has found in the last frame's order, rather than
// in its table (for tests).
[[nodiscard]] std::size_t thread_solid_order_hits();

}  // namespace renderer_raster
