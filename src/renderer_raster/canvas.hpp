#pragma once
// Where the raster back end draws: a cairo context on a pixmap or on an
// offscreen that covers part of it. Transforms map into the frame's device
// pixels; an offscreen's cairo device offset shifts them onto its own
// pixels, so node code never needs to know which one it draws on.

#include <cairo.h>

namespace renderer_raster {

struct Canvas {
  cairo_t* cr = nullptr;
  // The device pixels this canvas covers, [x0, x1) x [y0, y1), in frame
  // coordinates. Shapes wholly outside are skipped.
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

}  // namespace renderer_raster
