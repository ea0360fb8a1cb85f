/*
 * Gives each thread its own shaping fonts and font choices, so text layout works without sharing
 * these caches between threads. ThreadFont wraps one HarfBuzz font for a face at one weight, reads
 * its metrics once and caches glyph outlines. ThreadResources holds the thread's copy of the font
 * collection and caches shaping fonts by face and weight, resolved stacks, fallback orders and
 * per-cluster fallback choices; sync_fonts drops the resolution caches when the collection's
 * generation moves. Fallback lookups check the remembered choice first, then walk the fallback
 * order, filtering by declared coverage before testing real glyphs. thread_resources hands out a
 * lease on a thread_local slot, rebuilding the resources when the FontResources serial changes and
 * aborting on a nested lease.
 */
#include "renderer_core/text/thread_resources.hpp"

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "renderer_core/base/thread_pools.hpp"
#include "renderer_core/font_resources.hpp"
#include "renderer_core/text/fallback_order.hpp"
#include "renderer_core/text/font_stack.hpp"

namespace renderer_core {

namespace {

// The draw callbacks' user data is the PathSegments that outline passes to
// hb_font_get_glyph_shape; this casts it back.
PathSegments& pen(void* data) {
  return *static_cast<PathSegments*>(data);
}

// Built once on first use (function-local static) and made immutable, so every font on every
// thread shares one set of callbacks; each callback appends one segment in font units.
hb_draw_funcs_t* outline_funcs() {
  static hb_draw_funcs_t* funcs = [] {
    hb_draw_funcs_t* f = hb_draw_funcs_create();
    hb_draw_funcs_set_move_to_func(
        f,
        [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float x, float y, void*) {
          pen(d).push_back(seg::MoveTo{{x, y}});
        },
        nullptr, nullptr);
    hb_draw_funcs_set_line_to_func(
        f,
        [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float x, float y, void*) {
          pen(d).push_back(seg::LineTo{{x, y}});
        },
        nullptr, nullptr);
    hb_draw_funcs_set_quadratic_to_func(
        f,
        [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float cx, float cy, float x, float y, void*) {
          pen(d).push_back(seg::QuadTo{{cx, cy}, {x, y}});
        },
        nullptr, nullptr);
    hb_draw_funcs_set_cubic_to_func(
        f,
        [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float c1x, float c1y, float c2x, float c2y, float x,
           float y, void*) {
          pen(d).push_back(seg::CubicTo{{c1x, c1y}, {c2x, c2y}, {x, y}});
        },
        nullptr, nullptr);
    hb_draw_funcs_set_close_path_func(
        f, [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, void*) { pen(d).push_back(seg::Close{}); },
        nullptr, nullptr);
    hb_draw_funcs_make_immutable(f);
    return f;
  }();
  return funcs;
}

// Non-finite weights become 400 and others are clamped, e.g. 1200 -> 1000 and NaN -> 400, so cache
// keys built from the result treat such weights alike.
float clamp_weight(float w) {
  return std::isfinite(w) ? std::clamp(w, 1.0f, 1000.0f) : 400.0f;
}

}  // namespace

// A named instance takes precedence over the requested weight; otherwise a weight axis is set to
// the weight clamped to its range, e.g. axis 100..900 with weight 950 gives 900, which is stored
// in variation_weight_. Faces with neither leave variation_weight_ at 0.
ThreadFont::ThreadFont(FontFaceRef face, hb_face_t* hb_face, float weight) : face_(std::move(face)) {
  font_ = hb_font_create(hb_face);
  upem_ = static_cast<float>(hb_face_get_upem(hb_face));
  if (face_->named_instance() >= 0) {
    hb_font_set_var_named_instance(font_, static_cast<unsigned>(face_->named_instance()));
  } else {
    hb_ot_var_axis_info_t axis;
    if (hb_ot_var_find_axis_info(hb_face, HB_OT_TAG_VAR_AXIS_WEIGHT, &axis)) {
      hb_variation_t v{HB_OT_TAG_VAR_AXIS_WEIGHT, std::clamp(weight, axis.min_value, axis.max_value)};
      hb_font_set_variations(font_, &v, 1);
      variation_weight_ = v.value;
    }
  }
  // Extents are read after the variations are set, so they match the instance; HarfBuzz gives the
  // descender as negative, and it is negated here to be positive downwards.
  hb_font_extents_t ext{};
  hb_font_get_h_extents(font_, &ext);
  ascent_ = static_cast<float>(ext.ascender);
  descent_ = static_cast<float>(-ext.descender);
  line_gap_ = static_cast<float>(ext.line_gap);
  hb_font_make_immutable(font_);
  has_bitmaps_ = hb_ot_color_has_png(hb_face);
}

ThreadFont::~ThreadFont() {
  hb_font_destroy(font_);
}

// Glyph 0 is .notdef, so a code point mapped to it counts as missing.
bool ThreadFont::has_glyph(char32_t cp) const {
  hb_codepoint_t g = 0;
  return hb_font_get_nominal_glyph(font_, cp, &g) && g != 0;
}

// Outlines are cached per glyph; the returned reference survives later insertions, as
// unordered_map keeps element references stable across rehashing.
const PathSegments& ThreadFont::outline(hb_codepoint_t glyph) {
  auto it = outlines_.find(glyph);
  if (it != outlines_.end()) return it->second;
  PathSegments segs;
  hb_font_get_glyph_shape(font_, glyph, outline_funcs(), &segs);
  return outlines_.emplace(glyph, std::move(segs)).first->second;
}

std::optional<ThreadFont::Bitmap> ThreadFont::bitmap(hb_codepoint_t glyph) const {
  if (!has_bitmaps_) return std::nullopt;
  hb_glyph_extents_t ext{};
  // HarfBuzz extents are y-up with a negative height, so a box is accepted only with positive
  // width and negative height; e.g. width 128, height -128 becomes a Bitmap of 128 by 128.
  if (!hb_font_get_glyph_extents(font_, glyph, &ext) || ext.width <= 0 || ext.height >= 0)
    return std::nullopt;
  auto png = std::make_shared<const GlyphPng>(hb_ot_color_glyph_reference_png(font_, glyph));
  // An empty blob means the font has no PNG for this glyph.
  if (png->bytes().empty()) return std::nullopt;
  return Bitmap{std::move(png), static_cast<float>(ext.x_bearing), static_cast<float>(ext.y_bearing),
                static_cast<float>(ext.width), static_cast<float>(-ext.height)};
}

// ---------------------------------------------------------------------------

ThreadResources::ThreadResources(FontCollection fonts)
    : fonts_(std::move(fonts)), scratch_(make_layout_scratch()) {
  // One buffer is reused for every shaping call on this thread; generation_ and store_ are
  // captured together so the store matches the generation.
  buffer_ = hb_buffer_create();
  generation_ = fonts_.generation();
  store_ = fonts_.store_data();
}

ThreadResources::~ThreadResources() {
  hb_buffer_destroy(buffer_);
}

// Shaping fonts in fonts_by_face_ are kept; the orders are cleared too because the new store's
// ranking produces them.
std::uint64_t ThreadResources::sync_fonts() {
  std::uint64_t g = fonts_.generation();
  if (g != generation_) {
    // Resolutions may change with new families or aliases; shaping fonts and
    // their outlines stay valid, faces never change.
    stacks_.clear();
    fallbacks_.clear();
    orders_.clear();
    generation_ = g;
    store_ = fonts_.store_data();
  }
  return generation_;
}

// The key is the face pointer's bytes followed by the weight's bytes, with the weight zeroed for
// non-variable faces: a static face at 400 and at 700 shares one ThreadFont, while a variable face
// gets two.
ThreadFont* ThreadResources::font_for(const FontFaceRef& face, float weight) {
  hb_face_t* hb_face = face->face();
  if (!hb_face) return nullptr;
  // Only variable fonts differ by weight; others share one shaping font.
  bool variable = face->named_instance() < 0 && hb_ot_var_has_data(hb_face);
  char key[sizeof(void*) + sizeof(float)];
  const FontFace* ptr = face.get();
  float w = variable ? weight : 0.0f;
  std::memcpy(key, &ptr, sizeof ptr);
  std::memcpy(key + sizeof ptr, &w, sizeof w);
  std::string k(key, sizeof key);
  auto it = fonts_by_face_.find(k);
  if (it != fonts_by_face_.end()) return it->second.get();
  auto font = std::make_unique<ThreadFont>(face, hb_face, weight);
  return fonts_by_face_.emplace(std::move(k), std::move(font)).first->second.get();
}

// The key is the family list, a NUL separator, the clamped weight's four bytes and a style byte,
// which is what the reserve of six extra bytes covers.
const std::vector<ThreadFont*>& ThreadResources::resolve_stack(std::string_view family_list, float weight,
                                                               FontStyle style) {
  weight = clamp_weight(weight);
  std::string key;
  key.reserve(family_list.size() + 6);
  key.append(family_list);
  key.push_back('\0');
  key.append(reinterpret_cast<const char*>(&weight), sizeof weight);
  key.push_back(static_cast<char>(style));
  auto it = stacks_.find(key);
  if (it != stacks_.end()) return it->second;

  std::vector<ThreadFont*> fonts;
  // Each family contributes its best face once; a font already present (for example a family named
  // twice, or also reached through a generic) is not added again.
  auto add_family = [&](const FontFamilyRef& family) {
    if (!family) return;
    FontFaceRef face = best_face(*family, weight, style);
    if (!face) return;
    ThreadFont* f = font_for(face, weight);
    if (f && std::find(fonts.begin(), fonts.end(), f) == fonts.end()) fonts.push_back(f);
  };
  for (const auto& entry : parse_font_family_list(family_list)) {
    if (entry.generic) {
      for (const auto& fam : fonts_.generic_families(*entry.generic)) add_family(fam);
    } else {
      add_family(fonts_.find_family(entry.name));
    }
  }
  // With no match, the sans-serif generics are used; the stack stays empty only if they yield
  // nothing either.
  if (fonts.empty()) {
    for (const auto& fam : fonts_.generic_families(GenericFamily::SansSerif)) add_family(fam);
  }
  return stacks_.emplace(std::move(key), std::move(fonts)).first->second;
}

namespace {

FallbackRequest normalised(FallbackRequest request) {
  request.weight = clamp_weight(request.weight);
  return request;
}

template <class T>
void append_bits(std::string& out, const T& v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace

// The key holds the family list, a NUL, then the raw bytes of weight, style, script and emoji, so
// requests differing in any of them get their own order.
const FallbackOrder& ThreadResources::fallback_order(const FallbackRequest& request) {
  std::string key(request.family_list);
  key.push_back('\0');
  append_bits(key, request.weight);
  append_bits(key, request.style);
  append_bits(key, request.script);
  append_bits(key, request.emoji);
  auto it = orders_.find(key);
  if (it != orders_.end()) return *it->second;
  // A few per text style: bounded all the same, as styles are not.
  constexpr std::size_t kMaxOrders = 256;
  // The whole cache is dropped at the limit; entries are shared_ptrs, so this only releases this
  // thread's references.
  if (orders_.size() >= kMaxOrders) orders_.clear();
  return *orders_.emplace(std::move(key), store_->ranking->order(request)).first->second;
}

// Checks run cheapest first: the colour flag, then the declared charset or ranges, and only then
// font_for and the font's real character map. With neither charset nor ranges, the real map alone
// decides.
ThreadFont* ThreadResources::fallback_covering(const FallbackFont& fb, std::span<const ClusterChars> clusters,
                                               const FallbackRequest& request, bool colour) {
  auto covers_all = [&](auto&& has) {
    return std::all_of(clusters.begin(), clusters.end(),
                       [&](const ClusterChars& c) { return cluster_covered(c, has); });
  };
  if (colour && !fb.may_be_colour) return nullptr;
  // The coverage fontconfig found, or the registered font's character map,
  // first: it says whether the font comes into question at all.
  if (fb.charset) {
    if (!covers_all([&fb](char32_t cp) { return FcCharSetHasChar(fb.charset, cp) == FcTrue; })) {
      return nullptr;
    }
  } else if (fb.ranges) {
    if (!covers_all([&fb](char32_t cp) { return ranges_have(*fb.ranges, cp); })) return nullptr;
  }
  ThreadFont* f = font_for(fb.face, request.weight);
  if (!f || (colour && !f->has_colour_glyphs())) return nullptr;
  return covers_all([f](char32_t cp) { return f->has_glyph(cp); }) ? f : nullptr;
}

// Starting at first_with skips fonts known not to cover the first character; taking the smaller of
// the written and composed indices, e.g. 5 and 3 gives 3, skips nothing either form could use.
ThreadFont* ThreadResources::first_covering(std::span<const ClusterChars> clusters,
                                            const FallbackRequest& request, bool colour) {
  const FallbackOrder& order = fallback_order(request);
  const std::span<const FallbackFont* const> fonts = order.fonts();
  // No font before the first with the cluster's first character (as
  // written, or as composed) covers it.
  std::size_t start = 0;
  if (!clusters.empty() && !clusters.front().cps.empty()) {
    const ClusterChars& first = clusters.front();
    start = order.first_with(first.cps.front());
    if (!first.composed.empty()) start = std::min(start, order.first_with(first.composed.front()));
  }
  for (std::size_t i = start; i < fonts.size(); ++i) {
    if (ThreadFont* f = fallback_covering(*fonts[i], clusters, request, colour)) return f;
  }
  return nullptr;
}

// 0xFFFFFFFF is not a code point, so the cluster's characters cannot run into the request fields.
// The last flag packs emoji as bit 0 and colour as bit 1. The key is built in key_ to reuse its
// storage and stays valid only until the next call.
const std::u32string& ThreadResources::choice_key(const ClusterChars& cluster, const FallbackRequest& request,
                                                  bool colour) {
  std::uint32_t weight_bits;
  std::memcpy(&weight_bits, &request.weight, sizeof weight_bits);
  key_.assign(cluster.cps.begin(), cluster.cps.end());
  key_.push_back(static_cast<char32_t>(0xFFFFFFFF));  // no code point
  key_.push_back(static_cast<char32_t>(weight_bits));
  key_.push_back(static_cast<char32_t>(request.style));
  key_.push_back(static_cast<char32_t>(request.script));
  key_.push_back((request.emoji ? 1 : 0) | (colour ? 2 : 0));
  for (char c : request.family_list) key_.push_back(static_cast<unsigned char>(c));
  return key_;
}

// Relies on key_ still holding the key from the preceding choice_key call. Null results are kept
// too, so uncovered clusters are not searched again; emplace leaves an existing entry unchanged.
ThreadFont* ThreadResources::remember(ThreadFont* font) {
  // Single clusters recur (the same letters, marks and signs). Bounded, as
  // texts are not.
  constexpr std::size_t kMaxRemembered = 8192;
  if (fallbacks_.size() >= kMaxRemembered) fallbacks_.clear();
  fallbacks_.emplace(key_, font);
  return font;
}

// Only single-cluster choices are remembered, as several clusters together rarely recur.
ThreadFont* ThreadResources::fallback_font(std::span<const ClusterChars> clusters,
                                           const FallbackRequest& asked) {
  // The exact weight, as the shaping font is chosen by it: a variable
  // fallback face instanced at a neighbouring weight would shape this text
  // differently, depending on which weight the thread met first.
  const FallbackRequest request = normalised(asked);
  // A choice for several clusters at once is made again each time.
  if (clusters.size() != 1) return first_covering(clusters, request, false);
  auto it = fallbacks_.find(choice_key(clusters.front(), request, false));
  if (it != fallbacks_.end()) return it->second;
  return remember(first_covering(clusters, request, false));
}

// Wraps the character as a one-character cluster with no composed form, which lives only for this
// call.
ThreadFont* ThreadResources::fallback_font(char32_t cp, const FallbackRequest& request) {
  const ClusterChars cluster{std::span<const char32_t>(&cp, 1), {}};
  return fallback_font(std::span<const ClusterChars>(&cluster, 1), request);
}

ThreadFont* ThreadResources::emoji_font(const ClusterChars& cluster, const FallbackRequest& asked) {
  // Returns null at once when the store ranks no font with colour glyphs.
  if (!store_->ranking->any_colour()) return nullptr;
  FallbackRequest request = normalised(asked);
  request.emoji = true;
  // The key is built with colour set, so it never meets the plain fallback choice for the same
  // cluster.
  auto it = fallbacks_.find(choice_key(cluster, request, true));
  if (it != fallbacks_.end()) return it->second;
  ThreadFont* found = nullptr;
  // Emoji-family faces come first, taking the first with colour glyphs that covers the whole
  // cluster; best_face may give no face, and then the family is skipped.
  for (const auto& family : fonts_.generic_families(GenericFamily::Emoji)) {
    const FontFaceRef face = best_face(*family, request.weight, request.style);
    ThreadFont* f = face ? font_for(face, request.weight) : nullptr;
    if (f && f->has_colour_glyphs() && f->covers(cluster)) {
      found = f;
      break;
    }
  }
  if (!found) found = first_covering(std::span<const ClusterChars>(&cluster, 1), request, true);
  return remember(found);
}

// ---------------------------------------------------------------------------

namespace {

// Joins the pool when a thread's slot is made and leaves it when the slot is destroyed. When the
// pool empties slots, this runs on the slot's own thread and frees the resources unless a lease
// holds them.
struct ThreadSlot final : ThreadPool {
  ThreadSlot() : ThreadPool(Emptied::on_its_thread) { join(); }
  ~ThreadSlot() override { leave(); }
  void empty() override {
    if (!in_use) resources.reset();
  }
  std::unique_ptr<ThreadResources> resources;
  std::uint64_t fonts = 0;  // the serial of the fonts they were made from
  bool in_use = false;
};

// One slot per thread, made on that thread's first use.
thread_local ThreadSlot t_slot;

}  // namespace

// Only marks the slot free; the resources stay for the thread's next lease.
ThreadResourcesLease::~ThreadResourcesLease() {
  t_slot.in_use = false;
}

ThreadResourcesLease thread_resources(FontResources& fonts) {
  // Rebuilding happens only without a live lease, so an active lease never has its resources
  // replaced; a changed serial means other fonts were asked for, and the state is copied again.
  if (!t_slot.in_use && (!t_slot.resources || t_slot.fonts != fonts.serial())) {
    t_slot.resources = std::make_unique<ThreadResources>(fonts.copy_state());
    t_slot.fonts = fonts.serial();
  }
  // Reached only when a lease is still held on this thread; aborting here keeps two leases from
  // sharing the same mutable caches and buffer.
  if (t_slot.in_use) {
    std::fputs("renderer_core: thread_resources() requested again while in use on this thread\n", stderr);
    std::abort();
  }
  t_slot.in_use = true;
  return ThreadResourcesLease(*t_slot.resources);
}

}  // namespace renderer_core
