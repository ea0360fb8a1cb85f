#include "renderer_core/draw/trim_path.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace renderer_core;
using seg::Close;
using seg::CubicTo;
using seg::LineTo;
using seg::MoveTo;

std::vector<PathCmd> square() {
  return {path_cmd::Move{1, 0, 0}, path_cmd::Line{2, 10, 0}, path_cmd::Line{3, 10, 10},
          path_cmd::Line{4, 0, 10}, path_cmd::Close{5}};
}

TEST(TrimPath, UntrimmedIsPathSegments) {
  PathSegments whole{MoveTo{{0, 0}}, LineTo{{10, 0}}, LineTo{{10, 10}}, LineTo{{0, 10}}, Close{}};
  EXPECT_EQ(path_segments(square()), whole);
  for (auto [cs, ce] : {std::pair{0.0, 1.0}, {-1.0, 2.0}, {-0.0, 1.5}}) {
    EXPECT_EQ(trim_path(square(), cs, ce), whole) << cs << " " << ce;
  }
}

TEST(TrimPath, SquareWindows) {
  const struct {
    double cs, ce;
    PathSegments want;
  } cases[] = {
      {0, 0.5, {MoveTo{{0, 0}}, LineTo{{10, 0}}, LineTo{{10, 10}}}},
      {0.25, 0.75, {MoveTo{{10, 0}}, LineTo{{10, 10}}, LineTo{{0, 10}}}},
      {-1, 0.5, {MoveTo{{0, 0}}, LineTo{{10, 0}}, LineTo{{10, 10}}}},
      // The closing line is measured and drawn, but the result stays open.
      {0.125, 1, {MoveTo{{5, 0}}, LineTo{{10, 0}}, LineTo{{10, 10}}, LineTo{{0, 10}}, LineTo{{0, 0}}}},
      {0.6, 0.4, {}},
      {0.5, 0.5, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_path(square(), c.cs, c.ce), c.want) << c.cs << " " << c.ce;
  // A reused buffer ends up holding just the same, whatever it held before.
  PathSegments reused{MoveTo{{7, 7}}, LineTo{{8, 8}}, LineTo{{9, 9}},
                      LineTo{{1, 1}}, LineTo{{2, 2}}, Close{}};
  for (const auto& c : cases) {
    trim_path(square(), c.cs, c.ce, reused);
    EXPECT_EQ(reused, c.want) << c.cs << " " << c.ce;
  }
  trim_path(square(), 0, 1, reused);
  EXPECT_EQ(reused, path_segments(square()));
}

TEST(TrimPath, NoLengthIsUntrimmed) {
  std::vector<PathCmd> moves{path_cmd::Move{1, 1, 2}, path_cmd::Move{2, 3, 4}};
  EXPECT_EQ(trim_path(moves, 0, 0.5), path_segments(moves));
  std::vector<PathCmd> dots{path_cmd::Move{1, 1, 2}, path_cmd::Line{2, 1, 2}, path_cmd::Close{3}};
  EXPECT_EQ(trim_path(dots, 0, 0.5), path_segments(dots));
}

TEST(TrimPath, CubicHalf) {
  // Absolute control points (0, 50) and (100, 50).
  std::vector<PathCmd> c{path_cmd::Move{1, 0, 0}, path_cmd::Cubic{2, 100, 0, 0, 50, 0, 50}};
  PathSegments out = trim_path(c, 0, 0.5);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], PathSegment(MoveTo{{0, 0}}));
  const auto& cub = std::get<CubicTo>(out[1]);
  EXPECT_EQ(cub.p, (Point{50, 37.5f}));
  EXPECT_EQ(cub.c1, (Point{0, 25}));
  EXPECT_EQ(cub.c2, (Point{25, 37.5f}));

  // The second half starts where the first ended and ends at the end point.
  PathSegments rest = trim_path(c, 0.5, 1);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0], PathSegment(MoveTo{{50, 37.5f}}));
  EXPECT_EQ(std::get<CubicTo>(rest[1]).p, (Point{100, 0}));
}

TEST(TrimPath, CubicLengthIsSixteenChords) {
  // A straight cubic along x (length 90 by chords) followed by a line of 10:
  // a window of 0.9 ends exactly at the cubic's end.
  std::vector<PathCmd> c{path_cmd::Move{1, 0, 0}, path_cmd::Cubic{2, 90, 0, 30, 0, -30, 0},
                         path_cmd::Line{3, 100, 0}};
  PathSegments out = trim_path(c, 0, 0.9);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(std::get<CubicTo>(out[1]).p, (Point{90, 0}));
}

TEST(TrimPath, GapBetweenSubpathsStartsAnewPiece) {
  std::vector<PathCmd> c{path_cmd::Move{1, 0, 0}, path_cmd::Line{2, 10, 0}, path_cmd::Move{3, 0, 5},
                         path_cmd::Line{4, 10, 5}};
  EXPECT_EQ(trim_path(c, 0.25, 0.75),
            (PathSegments{MoveTo{{5, 0}}, LineTo{{10, 0}}, MoveTo{{0, 5}}, LineTo{{5, 5}}}));
}

TEST(TrimPath, CubicAfterCloseStartsAtSubpathStart) {
  std::vector<PathCmd> c{path_cmd::Move{1, 1, 1}, path_cmd::Line{2, 11, 1}, path_cmd::Close{3},
                         path_cmd::Cubic{4, 21, 1, 2, 0, -2, 0}};
  PathSegments whole = path_segments(c);
  ASSERT_EQ(whole.size(), 4u);
  EXPECT_EQ(std::get<CubicTo>(whole[3]).c1, (Point{3, 1}));  // (1, 1) + (2, 0)
  EXPECT_EQ(std::get<CubicTo>(whole[3]).c2, (Point{19, 1}));

  // Trimmed: the close's line back to (1, 1), then the cubic from there.
  PathSegments t = trim_path(c, 0, 0.99);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0], PathSegment(MoveTo{{1, 1}}));
  EXPECT_EQ(t[2], PathSegment(LineTo{{1, 1}}));
  EXPECT_EQ(std::get<CubicTo>(t[3]).c1.y, 1.0f);
  EXPECT_FLOAT_EQ(std::get<CubicTo>(t[3]).c1.x, 1 + 2 * 0.98f);  // split at 0.98
}

TEST(TrimPath, NanFractionsTrimToTheWholeLength) {
  // A NaN fraction fails the "untrimmed" test but then counts as 0 / the end.
  PathSegments out = trim_path(square(), NAN, NAN);
  EXPECT_EQ(out, (PathSegments{MoveTo{{0, 0}}, LineTo{{10, 0}}, LineTo{{10, 10}}, LineTo{{0, 10}},
                               LineTo{{0, 0}}}));
}

}  // namespace
