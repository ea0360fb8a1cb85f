/*
 * Converts path commands into absolute drawing segments, and cuts a path down to a fraction range
 * of its length. In the commands, a cubic's first control point is an offset from the segment's
 * start and its second an offset from its end. measure turns each line, cubic and closing line
 * into a double-precision Measured segment with its length. trim_path walks those segments,
 * keeping the covered ones whole and splitting the partial ends by interpolation.
 */
#include "renderer_core/draw/trim_path.hpp"

#include <algorithm>
#include <cmath>

namespace renderer_core {

namespace {

struct P64 {
  double x = 0, y = 0;
};

P64 lerp(P64 a, P64 b, double t) {
  return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
}
Point to_f32(P64 p) {
  return {static_cast<float>(p.x), static_cast<float>(p.y)};
}

struct Measured {
  bool cubic = false;
  P64 p0, p1, p2, p3;  // a line uses p0 and p3
  double length = 0;
};

P64 bezier(const Measured& s, double t) {
  double u = 1 - t;
  double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
  return {a * s.p0.x + b * s.p1.x + c * s.p2.x + d * s.p3.x,
          a * s.p0.y + b * s.p1.y + c * s.p2.y + d * s.p3.y};
}

double cubic_length(const Measured& s) {
  double len = 0;
  P64 prev = s.p0;
  // Sixteen chords at t steps of 0.0625; their sum never exceeds the curve's true arc length.
  for (int j = 1; j <= 16; ++j) {
    P64 q = bezier(s, j * 0.0625);
    len += std::hypot(q.x - prev.x, q.y - prev.y);
    prev = q;
  }
  return len;
}

std::vector<Measured> measure(const std::vector<PathCmd>& commands) {
  std::vector<Measured> out;
  out.reserve(commands.size());
  P64 cur, start;
  for (const PathCmd& cmd : commands) {
    if (auto* m = std::get_if<path_cmd::Move>(&cmd)) {
      // A move yields no segment; it only sets the point that the next segment and a later Close
      // start from.
      cur = start = {m->x, m->y};
    } else if (auto* l = std::get_if<path_cmd::Line>(&cmd)) {
      P64 end{l->x, l->y};
      out.push_back({false, cur, {}, {}, end, std::hypot(end.x - cur.x, end.y - cur.y)});
      cur = end;
    } else if (auto* c = std::get_if<path_cmd::Cubic>(&cmd)) {
      P64 end{c->x, c->y};
      Measured s{true, cur, {cur.x + c->c1_x, cur.y + c->c1_y}, {end.x + c->c2_x, end.y + c->c2_y}, end, 0};
      s.length = cubic_length(s);
      out.push_back(s);
      cur = end;
    } else {  // Close
      // A Close already at its start point adds no zero-length line.
      if (cur.x != start.x || cur.y != start.y) {
        out.push_back({false, cur, {}, {}, start, std::hypot(start.x - cur.x, start.y - cur.y)});
      }
      cur = start;
    }
  }
  return out;
}

// path_segments into `out`, which is cleared first.
void segments_into(const std::vector<PathCmd>& commands, PathSegments& out) {
  out.clear();
  out.reserve(commands.size());
  Point cur, start;
  for (const PathCmd& cmd : commands) {
    if (auto* m = std::get_if<path_cmd::Move>(&cmd)) {
      cur = start = {static_cast<float>(m->x), static_cast<float>(m->y)};
      out.push_back(seg::MoveTo{cur});
    } else if (auto* l = std::get_if<path_cmd::Line>(&cmd)) {
      cur = {static_cast<float>(l->x), static_cast<float>(l->y)};
      out.push_back(seg::LineTo{cur});
    } else if (auto* c = std::get_if<path_cmd::Cubic>(&cmd)) {
      Point end{static_cast<float>(c->x), static_cast<float>(c->y)};
      Point c1{cur.x + static_cast<float>(c->c1_x), cur.y + static_cast<float>(c->c1_y)};
      Point c2{end.x + static_cast<float>(c->c2_x), end.y + static_cast<float>(c->c2_y)};
      out.push_back(seg::CubicTo{c1, c2, end});
      cur = end;
    } else {
      out.push_back(seg::Close{});
      cur = start;
    }
  }
}

}  // namespace

PathSegments path_segments(const std::vector<PathCmd>& commands) {
  PathSegments out;
  segments_into(commands, out);
  return out;
}

PathSegments trim_path(const std::vector<PathCmd>& commands, double crop_start, double crop_end) {
  PathSegments out;
  trim_path(commands, crop_start, crop_end, out);
  return out;
}

void trim_path(const std::vector<PathCmd>& commands, double cs, double ce, PathSegments& out) {
  if (cs <= 0 && ce >= 1) return segments_into(commands, out);
  std::vector<Measured> segs = measure(commands);
  if (segs.empty()) return segments_into(commands, out);
  double total = 0;
  for (const Measured& s : segs) total += s.length;
  // A path of only moves, or of only zero-length segments, has nothing to cut by fraction, so it
  // is kept whole.
  if (total == 0) return segments_into(commands, out);

  out.clear();
  double a = cs * total;
  // Written as negations so that a NaN fraction also falls back to the end of the full range.
  if (!(a > 0)) a = 0;
  double b = ce * total;
  if (!(b < total)) b = total;
  // An empty or inverted range leaves out empty.
  if (a >= b) return;

  bool have_last = false;
  P64 last;
  auto move_unless_connected = [&](P64 q0) {
    // Exact equality: a piece starting where the previous one ended continues the same subpath;
    // after a gap, or at a new subpath, a MoveTo is emitted.
    if (!(have_last && last.x == q0.x && last.y == q0.y)) out.push_back(seg::MoveTo{to_f32(q0)});
  };
  double o = 0;
  for (const Measured& s : segs) {
    double t = s.length;
    if (a >= o + t) {
      o += t;
      continue;
    }
    if (b <= o) break;
    // v and w are the local fractions where the range starts and ends in this segment. For
    // example, with total 10, crop_start 0.25 and lines of length 4 then 6, the first gets v =
    // 0.625, w = 1 and the second v = 0, w = 1, so it joins without a move.
    double v = (a > o && t > 0) ? std::clamp((a - o) / t, 0.0, 1.0) : 0.0;
    double w = (!(t > 0) || b >= o + t) ? 1.0 : std::clamp((b - o) / t, 0.0, 1.0);
    if (!s.cubic) {
      P64 q0 = lerp(s.p0, s.p3, v);
      move_unless_connected(q0);
      P64 q1 = lerp(s.p0, s.p3, w);
      out.push_back(seg::LineTo{to_f32(q1)});
      last = q1;
    } else {
      // De Casteljau split at v: q0, p123, p23 and p3 are the control points of the part after v.
      P64 p01 = lerp(s.p0, s.p1, v), p12 = lerp(s.p1, s.p2, v), p23 = lerp(s.p2, s.p3, v);
      P64 p012 = lerp(p01, p12, v), p123 = lerp(p12, p23, v);
      P64 q0 = lerp(p012, p123, v);
      move_unless_connected(q0);
      // w is rescaled into that remaining part, which is split again at u, keeping the part
      // before; fractions of length are used directly as curve parameters.
      double u = v < 1 ? (w - v) / (1 - v) : 1.0;
      u = std::clamp(u, 0.0, 1.0);
      P64 q01 = lerp(q0, p123, u), q12 = lerp(p123, p23, u), q23 = lerp(p23, s.p3, u);
      P64 q012 = lerp(q01, q12, u), q123 = lerp(q12, q23, u);
      P64 q0123 = lerp(q012, q123, u);
      out.push_back(seg::CubicTo{to_f32(q01), to_f32(q012), to_f32(q0123)});
      last = q0123;
    }
    have_last = true;
    o += t;
  }
}

}  // namespace renderer_core
