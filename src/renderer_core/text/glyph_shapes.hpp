#pragma once
// Glyph outlines shared between layouts. A text of many thousand characters
// draws a few dozen distinct glyphs, so a layout keeps one reference per
// distinct glyph and places it per occurrence: the outline of one glyph of
// one font at one size is made once, scaled and turned y-down about its
// origin, and shared by every layout (on any thread) that draws it.
//
// The store (one per render context, beside its layout cache) holds its
// shapes weakly: a shape lives exactly as long as some layout holds it, so
// the layout cache's bound covers the shapes too. Expired slots are swept as
// the store grows.

#include <hb.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "renderer_core/scene/path_segment.hpp"
#include "renderer_core/text/font_collection.hpp"
#include "renderer_core/text/glyph_pictures.hpp"

namespace renderer_core {

class ThreadFont;

// A glyph without an outline that its font draws as a colour picture (the
// emoji of a bitmap font): the picture's PNG (decoded when drawn:
// glyph_pictures.hpp) and the box it is scaled into, relative to the
// glyph's origin (placed, in layout coordinates).
struct GlyphPicture {
  GlyphPngRef png;
  float x = 0, y = 0, width = 0, height = 0;  // top-left corner and size
};

// One glyph at one size: its outline relative to the glyph's origin, x right,
// y down, in scene units; or, for a glyph without outline, its colour
// picture.
struct GlyphShape {
  PathSegments segments;
  GlyphPicture picture;  // png set only when `segments` is empty
  FontFaceRef face;      // keeps the face (and so the store's key) from being reused while the shape lives
  // The bytes the shape takes up, as the layout cache counts them.
  std::size_t bytes() const {
    return sizeof(GlyphShape) + segments.capacity() * sizeof(PathSegment) +
           (picture.png ? sizeof(GlyphPng) : 0);
  }
};
using GlyphShapeRef = std::shared_ptr<const GlyphShape>;

// The shapes of one font at one size (and weight, for variable fonts) by glyph.
class GlyphShapes {
 public:
  GlyphShapes();
  GlyphShapes(const GlyphShapes&) = delete;
  GlyphShapes& operator=(const GlyphShapes&) = delete;

  // The shape of `glyph` of `font` at `size`, made from the font's outline
  // when no layout holds it; null when the glyph has no outline.
  GlyphShapeRef get(ThreadFont& font, hb_codepoint_t glyph, float size);

  // Slots in the store, live or expired (for tests).
  std::size_t slots() const;

 private:
  struct Key {
    const FontFace* face;
    std::uint32_t weight_bits;
    std::uint32_t glyph;
    std::uint32_t size_bits;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::uint64_t k0, k1;
    std::size_t operator()(const Key& k) const noexcept;
  };
  using Map = std::unordered_map<Key, std::weak_ptr<const GlyphShape>, KeyHash>;
  struct Shard {
    mutable std::mutex mutex;
    Map slots;
    std::size_t sweep_at = kFirstSweep;
  };
  static constexpr std::size_t kShards = 16;
  static constexpr std::size_t kFirstSweep = 1024;

  KeyHash hash_;
  std::array<Shard, kShards> shards_;
};

// The shapes one layout draws, each fetched from the store once however
// often the layout places it. `take` hands them over for the layout to hold.
class LayoutShapes {
 public:
  // The shape to place (held here until `take`), from `store`, or null for
  // a glyph without outline.
  const GlyphShape* get(GlyphShapes& store, ThreadFont& font, hb_codepoint_t glyph, float size);
  // Hands over what the layout placed, and starts afresh.
  std::vector<GlyphShapeRef> take();

 private:
  struct Key {
    const ThreadFont* font;
    std::uint32_t glyph;
    std::uint32_t size_bits;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept;
  };
  std::unordered_map<Key, const GlyphShape*, KeyHash> seen_;
  std::vector<GlyphShapeRef> held_;
};

}  // namespace renderer_core
