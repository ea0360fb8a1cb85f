#pragma once
// Each thread that lays out text has its own copy of the font state, so that
// layout never takes a process-wide lock: the copy shares the collection's
// versioned store (and so sees fonts and aliases added later), and keeps the
// thread's shaping fonts, resolved font stacks, fallback orders and
// choices, and glyph outlines.

#include <hb.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "renderer_core/scene/path_segment.hpp"
#include "renderer_core/text/cluster.hpp"
#include "renderer_core/text/font_collection.hpp"
#include "renderer_core/text/glyph_pictures.hpp"

namespace renderer_core {

struct FallbackRequest;  // fallback_order.hpp
class FallbackOrder;

// One face ready for shaping on this thread, with its metrics in font units.
class ThreadFont {
 public:
  ThreadFont(FontFaceRef face, hb_face_t* hb_face, float weight);
  ThreadFont(const ThreadFont&) = delete;
  ThreadFont& operator=(const ThreadFont&) = delete;
  ~ThreadFont();

  hb_font_t* hb() const { return font_; }
  float units_per_em() const { return upem_; }
  // Ascent and descent (both positive downwards from the baseline) and line gap.
  float ascent() const { return ascent_; }
  float descent() const { return descent_; }
  float line_gap() const { return line_gap_; }
  bool has_glyph(char32_t cp) const;
  // Whether the font draws colour pictures (PNG strikes) for glyphs.
  bool has_colour_glyphs() const { return has_bitmaps_; }
  // Whether every character of the cluster that needs a glyph has one here
  // (as written or as composed).
  bool covers(const ClusterChars& cluster) const {
    return cluster_covered(cluster, [this](char32_t cp) { return has_glyph(cp); });
  }
  // The glyph's unhinted outline in font units, y up (cached).
  const PathSegments& outline(hb_codepoint_t glyph);
  const FontFaceRef& face() const { return face_; }
  // The weight this font's outlines are instanced at: 0 unless a variable
  // font's weight axis was set. With the face it tells apart fonts whose
  // outlines differ, whichever thread made them.
  float variation_weight() const { return variation_weight_; }

  // A glyph's colour bitmap (the PNG of the font's largest CBDT or sbix
  // strike, undecoded: glyph_pictures.hpp) and the box it fills, in font
  // units with y up; from the top-left corner `x_bearing`, `y_bearing` it
  // reaches `width` to the right and `height` down.
  struct Bitmap {
    GlyphPngRef png;
    float x_bearing = 0, y_bearing = 0, width = 0, height = 0;
  };
  // The glyph's bitmap, or none when the font has none for it.
  std::optional<Bitmap> bitmap(hb_codepoint_t glyph) const;

 private:
  FontFaceRef face_;
  float variation_weight_ = 0;
  hb_font_t* font_ = nullptr;
  float upem_ = 1000;
  float ascent_ = 0, descent_ = 0, line_gap_ = 0;
  std::unordered_map<hb_codepoint_t, PathSegments> outlines_;
  bool has_bitmaps_ = false;
};

// The line layout's reusable buffers (text_shaper.cpp).
struct LayoutScratch;
struct LayoutScratchDeleter {
  void operator()(LayoutScratch* s) const;
};
using LayoutScratchPtr = std::unique_ptr<LayoutScratch, LayoutScratchDeleter>;
LayoutScratchPtr make_layout_scratch();

class ThreadResources {
 public:
  explicit ThreadResources(FontCollection fonts);
  ThreadResources(const ThreadResources&) = delete;
  ThreadResources& operator=(const ThreadResources&) = delete;
  ~ThreadResources();

  // The font generation this thread lays out with, after catching up with
  // the shared store.
  std::uint64_t sync_fonts();

  // The fonts of a CSS font-family list, in stack order, for a weight and
  // style. Never empty unless no font at all is installed.
  const std::vector<ThreadFont*>& resolve_stack(std::string_view family_list, float weight, FontStyle style);
  // The font for clusters no font of their stacks covers (all of text that
  // asks `request`): the first font, installed or registered, in the
  // fallback order for the request (fallback_order.hpp) that covers every
  // one of them, or null.
  ThreadFont* fallback_font(std::span<const ClusterChars> clusters, const FallbackRequest& request);
  // The same for a single character.
  ThreadFont* fallback_font(char32_t cp, const FallbackRequest& request);
  // For a cluster that asks for its emoji form: a font with colour glyphs
  // that covers it whole, of the emoji family (its alias, then the
  // platform's) or else the first such in the fallback order for its emoji
  // form; null when no font does.
  ThreadFont* emoji_font(const ClusterChars& cluster, const FallbackRequest& request);

  hb_buffer_t* shaping_buffer() { return buffer_; }
  LayoutScratch& layout_scratch() { return *scratch_; }

 private:
  ThreadFont* font_for(const FontFaceRef& face, float weight);
  // The fonts fallback tries for the request, best first (kept per request).
  const FallbackOrder& fallback_order(const FallbackRequest& request);
  // The first font of the request's order that covers all of `clusters`
  // (with colour glyphs, when `colour`), or null.
  ThreadFont* first_covering(std::span<const ClusterChars> clusters, const FallbackRequest& request,
                             bool colour);
  // The font `fallback` stands for when it covers all of `clusters` (with
  // colour glyphs, when `colour`).
  ThreadFont* fallback_covering(const FallbackFont& fallback, std::span<const ClusterChars> clusters,
                                const FallbackRequest& request, bool colour);
  // The key of a remembered choice for one cluster, its code points, then
  // the request, made in `key_`; `remember` keeps `font` under it.
  const std::u32string& choice_key(const ClusterChars& cluster, const FallbackRequest& request, bool colour);
  ThreadFont* remember(ThreadFont* font);

  FontCollection fonts_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<const FontStoreData> store_;  // as of `generation_`
  hb_buffer_t* buffer_ = nullptr;
  LayoutScratchPtr scratch_;
  std::unordered_map<std::string, std::vector<ThreadFont*>> stacks_;
  // Fallback choices of single clusters (`choice_key`).
  std::unordered_map<std::u32string, ThreadFont*> fallbacks_;
  std::u32string key_;
  // Fallback orders by font-family list, weight, style, script and
  // presentation: those the store's ranking keeps for all threads.
  std::unordered_map<std::string, std::shared_ptr<const FallbackOrder>> orders_;
  std::unordered_map<std::string, std::unique_ptr<ThreadFont>> fonts_by_face_;
};

// Exclusive use of the calling thread's `ThreadResources` while it lives.
// Made from the fonts asked for at the thread's first call, and again when
// later asked for other fonts (another render context's); a second lease on
// the same thread while one is held is a fatal programming error.
class ThreadResourcesLease {
 public:
  explicit ThreadResourcesLease(ThreadResources& r) : r_(&r) {}
  ThreadResourcesLease(const ThreadResourcesLease&) = delete;
  ThreadResourcesLease& operator=(const ThreadResourcesLease&) = delete;
  ~ThreadResourcesLease();
  ThreadResources& operator*() const { return *r_; }
  ThreadResources* operator->() const { return r_; }

 private:
  ThreadResources* r_;
};

class FontResources;
ThreadResourcesLease thread_resources(FontResources& fonts);

}  // namespace renderer_core
