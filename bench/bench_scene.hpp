/*
 * make_scene builds a RenderScene from one mt19937 with a fixed seed, so every call with the same
 * max_size returns the same scene. The helper lambdas share that generator and the next_id
 * counter, so the order in which they are called decides every value that follows. Shapes are made
 * one at a time by shape(), which picks a kind and draws a style. Groups are built innermost first
 * and moved into their parents: c into b, b into a, then a into the scene. The clipped group is
 * added last.
 */
#pragma once
// The benchmark scene shared by the raster and scene-JSON benchmarks:
// 1920 x 1080 with 2000 shapes (rectangles, ellipses, cubic paths, strokes),
// three nested groups with alpha and one clipped group. Fixed seed.

#include <random>

#include "renderer_core/scene/scene.hpp"

namespace bench_scene {

using namespace renderer_core;

// Shape boxes are max_size / 8 to max_size wide and tall.
inline RenderScene make_scene(double max_size = 80) {
  // Adding or reordering any draw shifts every later shape, because all the lambdas pull from this
  // one generator.
  std::mt19937 rng(20240611);
  auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto colour = [&](float alpha) {
    return common::Color{static_cast<float>(uni(0, 1)), static_cast<float>(uni(0, 1)),
                         static_cast<float>(uni(0, 1)), alpha};
  };
  // Shapes, path commands and groups all take ids from this counter, starting at 1, so the ids in
  // one scene are distinct.
  std::uint64_t next_id = 1;
  auto style = [&]() {
    ShapeStyle s;
    s.fill_color = colour(uni(0, 1) < 0.7 ? 1.0f : 0.6f);
    bool stroked = uni(0, 1) < 0.4;
    // An unstroked shape gets a transparent stroke colour and a width of 0.
    s.stroke_color = stroked ? colour(1) : common::Color{0, 0, 0, 0};
    s.stroke_width = stroked ? uni(1, 4) : 0;
    s.alpha = uni(0, 1) < 0.8 ? 1.0 : 0.7;
    return s;
  };
  auto shape = [&](double w, double h) {
    RenderNode n;
    n.id = next_id++;
    // r picks the kind: below 0.35 a rectangle, below 0.60 an ellipse, otherwise a path. A path
    // with r of at least 0.85 is open: its fill alpha is 0 and it gets no Close.
    double r = uni(0, 1);
    double lo = max_size / 8;
    // The position starts as far as -lo, so a shape can begin left of or above its area. With
    // max_size 80, lo is 10 and the sizes run from 10 to 80.
    double x = uni(-lo, w), y = uni(-lo, h), sw = uni(lo, max_size), sh = uni(lo, max_size);
    if (r < 0.35) {
      n.kind = node::Rect{x, y, sw, sh, style(), Inheritable<double>::Set(0)};
    } else if (r < 0.60) {
      n.kind = node::Ellipse{x, y, sw, sh, style(), Inheritable<double>::Set(0)};
    } else {
      node::Path p;
      p.style = style();
      if (r >= 0.85) p.style.fill_color.a = 0;  // open strokes
      // The fill of an open path is transparent, so it is given a stroke of width 1 to 3 if
      // style() gave it none.
      if (p.style.stroke_color.a == 0 && r >= 0.85) {
        p.style.stroke_color = colour(1);
        p.style.stroke_width = uni(1, 3);
      }
      p.children.push_back(path_cmd::Move{next_id++, x, y});
      for (int i = 0; i < 3; ++i) {
        // Every end point lies within half the box of the start (x, y), not of the previous end.
        // The other four values are each within a third of the box in either direction.
        double ex = x + uni(-sw, sw) / 2, ey = y + uni(-sh, sh) / 2;
        p.children.push_back(path_cmd::Cubic{next_id++, ex, ey, uni(-sw, sw) / 3, uni(-sh, sh) / 3,
                                             uni(-sw, sw) / 3, uni(-sh, sh) / 3});
      }
      if (r < 0.85) p.children.push_back(path_cmd::Close{next_id++});
      n.kind = std::move(p);
    }
    return n;
  };
  auto group = [&](double x, double y, double w, double h, double alpha) {
    node::Group g;
    g.x = x, g.y = y, g.width = w, g.height = h, g.alpha = alpha;
    g.pivot_x = 0.5, g.pivot_y = 0.5;
    return g;
  };

  RenderScene scene;
  scene.width = 1920;
  scene.height = 1080;
  scene.fill_color = {0.95f, 0.95f, 0.9f, 1};
  for (int i = 0; i < 1200; ++i) scene.children.push_back(shape(1920, 1080));

  node::Group c = group(100, 50, 600, 400, 0.9);
  c.scale_x = c.scale_y = 0.8;
  for (int i = 0; i < 150; ++i) c.children.push_back(shape(600, 400));
  node::Group b = group(200, 100, 800, 500, 0.7);
  b.rotation = 10;
  for (int i = 0; i < 200; ++i) b.children.push_back(shape(800, 500));
  // The group's id is taken after its children's, so it is larger than theirs.
  b.children.push_back(RenderNode{next_id++, std::move(c)});
  node::Group a = group(300, 200, 1200, 700, 0.8);
  for (int i = 0; i < 300; ++i) a.children.push_back(shape(1200, 700));
  a.children.push_back(RenderNode{next_id++, std::move(b)});
  scene.children.push_back(RenderNode{next_id++, std::move(a)});

  node::Group clipped = group(1300, 600, 400, 300, 1.0);
  clipped.clip_x = 0.25, clipped.clip_y = 0.25, clipped.clip_w = 0.5, clipped.clip_h = 0.5;
  for (int i = 0; i < 150; ++i) clipped.children.push_back(shape(400, 300));
  scene.children.push_back(RenderNode{next_id++, std::move(clipped)});
  return scene;
}

}  // namespace bench_scene
