#include "renderer_core/text/glyph_shapes.hpp"

#include <bit>
#include <cmath>

#include "common/sip_hash.hpp"
#include "renderer_core/text/thread_resources.hpp"

namespace renderer_core {

namespace {

std::uint32_t bits(float f) {
  return std::bit_cast<std::uint32_t>(f);
}

// The font's outline (font units, y up) scaled to `size` and turned y-down.
// Each coordinate is the product the layout used to add to the glyph's
// origin, so a glyph placed at (x, y) lands on exactly the points it always
// did: x + (px * scale) and y - (py * scale).
PathSegments scaled(const PathSegments& units, float size, float units_per_em) {
  const float scale = size / units_per_em;
  auto tp = [&](Point p) { return Point{p.x * scale, -(p.y * scale)}; };
  PathSegments out;
  out.reserve(units.size());
  for (const PathSegment& segment : units) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, seg::MoveTo>)
            out.push_back(seg::MoveTo{tp(v.p)});
          else if constexpr (std::is_same_v<T, seg::LineTo>)
            out.push_back(seg::LineTo{tp(v.p)});
          else if constexpr (std::is_same_v<T, seg::QuadTo>)
            out.push_back(seg::QuadTo{tp(v.c), tp(v.p)});
          else if constexpr (std::is_same_v<T, seg::CubicTo>)
            out.push_back(seg::CubicTo{tp(v.c1), tp(v.c2), tp(v.p)});
          else
            out.push_back(seg::Close{});
        },
        segment);
  }
  return out;
}

}  // namespace

std::size_t GlyphShapes::KeyHash::operator()(const Key& k) const noexcept {
  common::SipHasher13 h(k0, k1);
  const auto face = reinterpret_cast<std::uintptr_t>(k.face);
  h.write(&face, sizeof face);
  h.write(&k.weight_bits, 4);
  h.write(&k.glyph, 4);
  h.write(&k.size_bits, 4);
  return static_cast<std::size_t>(h.finish());
}

GlyphShapes::GlyphShapes() {
  const common::SipKey key = common::random_sip_key();
  hash_ = KeyHash{key.k0, key.k1};
  for (Shard& sh : shards_) sh.slots = Map(0, hash_);
}

namespace {

// The colour picture of a glyph without outline (an emoji of a bitmap
// font), in the box its font gives it at `size`; false when it has none.
bool colour_picture(ThreadFont& font, hb_codepoint_t glyph, float size, GlyphPicture& out) {
  std::optional<ThreadFont::Bitmap> bitmap = font.bitmap(glyph);
  if (!bitmap) return false;
  const float scale = size / font.units_per_em();
  GlyphPicture picture{std::move(bitmap->png), bitmap->x_bearing * scale, -bitmap->y_bearing * scale,
                       bitmap->width * scale, bitmap->height * scale};
  if (!(std::isfinite(picture.x) && std::isfinite(picture.y) && std::isfinite(picture.width) &&
        std::isfinite(picture.height) && picture.width > 0 && picture.height > 0)) {
    return false;
  }
  out = std::move(picture);
  return true;
}

}  // namespace

GlyphShapeRef GlyphShapes::get(ThreadFont& font, hb_codepoint_t glyph, float size) {
  const Key key{font.face().get(), bits(font.variation_weight()), glyph, bits(size)};
  Shard& sh = shards_[hash_(key) >> 60];
  {
    std::lock_guard lock(sh.mutex);
    auto it = sh.slots.find(key);
    if (it != sh.slots.end()) {
      if (GlyphShapeRef live = it->second.lock()) return live;
    }
  }
  const PathSegments& units = font.outline(glyph);
  GlyphPicture picture;
  if (units.empty() && !colour_picture(font, glyph, size, picture)) return nullptr;
  // Made apart from its control block, so that the outline's memory goes
  // with the last layout that holds it, not with the store's slot.
  std::shared_ptr<const GlyphShape> made(
      new GlyphShape{scaled(units, size, font.units_per_em()), std::move(picture), font.face()});
  std::lock_guard lock(sh.mutex);
  auto [it, inserted] = sh.slots.try_emplace(key);
  if (!inserted) {
    // Another thread made it meanwhile: one shape serves both.
    if (GlyphShapeRef live = it->second.lock()) return live;
  }
  it->second = made;
  if (sh.slots.size() >= sh.sweep_at) {
    std::erase_if(sh.slots, [](const auto& slot) { return slot.second.expired(); });
    sh.sweep_at = std::max(kFirstSweep, 2 * sh.slots.size());
  }
  return made;
}

std::size_t GlyphShapes::slots() const {
  std::size_t n = 0;
  for (const Shard& sh : shards_) {
    std::lock_guard lock(sh.mutex);
    n += sh.slots.size();
  }
  return n;
}

std::size_t LayoutShapes::KeyHash::operator()(const Key& k) const noexcept {
  // Glyphs and sizes come from the document: keyed, like every table of them.
  static const common::SipKey key = common::random_sip_key();
  common::SipHasher13 h(key.k0, key.k1);
  const auto font = reinterpret_cast<std::uintptr_t>(k.font);
  h.write(&font, sizeof font);
  h.write(&k.glyph, 4);
  h.write(&k.size_bits, 4);
  return static_cast<std::size_t>(h.finish());
}

const GlyphShape* LayoutShapes::get(GlyphShapes& store, ThreadFont& font, hb_codepoint_t glyph, float size) {
  auto [it, inserted] = seen_.try_emplace(Key{&font, glyph, bits(size)}, nullptr);
  if (!inserted) return it->second;
  GlyphShapeRef shape = store.get(font, glyph, size);
  it->second = shape.get();
  if (shape) held_.push_back(std::move(shape));
  return it->second;
}

std::vector<GlyphShapeRef> LayoutShapes::take() {
  seen_.clear();
  std::vector<GlyphShapeRef> out;
  out.swap(held_);
  return out;
}

}  // namespace renderer_core
