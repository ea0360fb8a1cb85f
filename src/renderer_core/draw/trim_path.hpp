#pragma once
// A path node's commands as drawing segments, optionally cut down to the part
// between two fractions of its length (animating crop_end from 0 to 1 draws
// the path progressively). Lengths here are the path's own measure: lines
// exactly, cubics as 16 chords.

#include <vector>

#include "renderer_core/scene/path_segment.hpp"
#include "renderer_core/scene/scene.hpp"

namespace renderer_core {

// One segment per command, control-point offsets made absolute.
[[nodiscard]] PathSegments path_segments(const std::vector<PathCmd>& commands);

// The part of the path from crop_start to crop_end (fractions of its
// length). A trimmed path is never closed: a Close contributes its closing
// line only. Without trimming (crop_start <= 0, crop_end >= 1), or when the
// path has no length, this is path_segments.
[[nodiscard]] PathSegments trim_path(const std::vector<PathCmd>& commands, double crop_start,
                                     double crop_end);
// The same into `out`, replacing what it held and reusing its storage (a
// renderer keeps one for all the path nodes of its frames).
void trim_path(const std::vector<PathCmd>& commands, double crop_start, double crop_end, PathSegments& out);

}  // namespace renderer_core
