#include "renderer_core/text/text_shaper.hpp"

#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/utf8.hpp"
#include "renderer_core/text/cluster.hpp"
#include "renderer_core/text/fallback_order.hpp"
#include "renderer_core/text/glyph_shapes.hpp"
#include "renderer_core/text/thread_resources.hpp"

namespace renderer_core {

namespace {

struct Decoded {
  std::vector<char32_t> cps;
  std::vector<std::uint32_t> offset;  // byte offset of each code point, plus the end
  std::vector<std::uint32_t> span;    // style index of each code point
};

void decode(const JoinedText& jt, Decoded& d) {
  const std::string& t = jt.text;
  d.cps.clear();
  d.offset.clear();
  d.cps.reserve(t.size());
  d.offset.reserve(t.size() + 1);
  for (std::size_t i = 0; i < t.size();) {
    d.offset.push_back(static_cast<std::uint32_t>(i));
    d.cps.push_back(common::next_code_point(t, i));
  }
  d.offset.push_back(static_cast<std::uint32_t>(t.size()));
  d.span.resize(d.cps.size());
  std::size_t r = 0;
  for (std::size_t k = 0; k < d.cps.size(); ++k) {
    while (r + 1 < jt.ranges.size() && d.offset[k] >= jt.ranges[r].end) ++r;
    d.span[k] = static_cast<std::uint32_t>(jt.ranges.empty() ? 0 : jt.ranges[r].span_index);
  }
}

bool is_mandatory_break(char32_t c) {
  return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || c == '\t';
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool needs_bidi(const char32_t* cps, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    char32_t c = cps[k];
    if (c < 0x590) continue;
    switch (u_charDirection(static_cast<UChar32>(c))) {
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC:
      case U_ARABIC_NUMBER:
      case U_RIGHT_TO_LEFT_EMBEDDING:
      case U_RIGHT_TO_LEFT_OVERRIDE:
      case U_RIGHT_TO_LEFT_ISOLATE:
      case U_FIRST_STRONG_ISOLATE:
        return true;
      default:
        break;
    }
  }
  return false;
}

hb_script_t to_hb_script(UScriptCode code) {
  if (code == USCRIPT_COMMON || code == USCRIPT_INHERITED || code == USCRIPT_INVALID_CODE) {
    return HB_SCRIPT_COMMON;
  }
  return hb_script_from_string(uscript_getShortName(code), -1);
}

struct Glyph {
  hb_codepoint_t id;
  std::uint32_t cluster;  // index into the code points of the whole text
  float advance, x_offset, y_offset;
};

struct Item {
  std::size_t begin, end;  // code point indices
  ThreadFont* font;
  float size;
  std::uint8_t level;
  UScriptCode script;
  std::size_t glyph_begin = 0, glyph_end = 0;
  float advance = 0;
};

struct Line {
  std::size_t begin = 0, content_end = 0, end = 0;  // code point indices
  std::vector<Item> items;                          // logical order
  std::vector<std::size_t> visual;                  // item indices in visual order
  std::uint8_t para_level = 0;
  float advance = 0, trailing = 0;
  float above = 0, below = 0;
};

// Lines end only at mandatory breaks; the break belongs to the line it ends.
// A text that ends with a break has an empty last line. Line objects are
// reused from one layout to the next (with their buffers).
std::size_t split_lines(const std::vector<char32_t>& cps, std::vector<Line>& lines) {
  std::size_t count = 0;
  auto add = [&](std::size_t begin, std::size_t content_end, std::size_t end) {
    if (count == lines.size()) lines.emplace_back();
    Line& l = lines[count++];
    l.begin = begin;
    l.content_end = content_end;
    l.end = end;
    l.items.clear();
    l.visual.clear();
    l.para_level = 0;
    l.advance = l.trailing = l.above = l.below = 0;
  };
  const std::size_t n = cps.size();
  std::size_t begin = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (!is_mandatory_break(cps[k])) continue;
    std::size_t end = k + 1;
    if (cps[k] == 0x0D && end < n && cps[end] == 0x0A) ++end;
    add(begin, k, end);
    begin = end;
    k = end - 1;
  }
  add(begin, n, n);
  return count;
}

}  // namespace

// One cluster of a line (cluster.hpp) on its way to a font.
struct ClusterSlot {
  std::size_t begin = 0, end = 0;            // code point indices
  std::size_t chars_at = 0, chars_size = 0;  // its characters that need a glyph, in LayoutScratch::chars
  std::size_t composed_at = 0, composed_size = 0;  // those of its composition, likewise
  ThreadFont* font = nullptr;                      // the font that covers it whole
  bool glyphless = false;                          // nothing in it needs a glyph
  bool decided = false;                            // its fallback font is chosen (or none covers it)
  bool fallback = false;                           // `font` is a fallback font
  bool emoji = false;                              // it asks for its emoji form
  std::size_t run = 0;                             // which script run of the line it lies in
};

struct LayoutScratch {
  Decoded d;
  std::vector<ClusterSlot> clusters;
  std::vector<char32_t> chars, composed;
  std::vector<ClusterChars> group;
  std::vector<std::size_t> group_members;
  std::vector<const std::vector<ThreadFont*>*> stacks;
  std::vector<float> sizes;
  std::vector<char32_t> shape_cps;
  std::vector<Line> lines;
  std::vector<ThreadFont*> font_of;
  std::vector<std::uint8_t> levels;
  std::vector<UScriptCode> scripts;
  std::vector<Glyph> glyphs;
  std::vector<UChar> u16;
  std::vector<std::size_t> cp_of_unit;
  std::vector<UBiDiLevel> item_levels;
  std::vector<int32_t> visual_map;
  LayoutShapes shapes;
};

void LayoutScratchDeleter::operator()(LayoutScratch* s) const {
  delete s;
}

LayoutScratchPtr make_layout_scratch() {
  return LayoutScratchPtr(new LayoutScratch());
}

namespace {

// One layout, phase by phase: the text decoded and its spans resolved once,
// then per line fonts, bidi levels, scripts, items, shaping, visual order,
// trailing white space and metrics, and last the glyphs placed.
class Shaper {
 public:
  Shaper(ThreadResources& tr, GlyphShapes& shapes, const JoinedText& jt, std::span<const ShapingStyle> styles)
      : tr_(tr), shapes_(shapes), styles_(styles), s_(tr.layout_scratch()), d_(s_.d) {
    decode(jt, d_);
    n_ = d_.cps.size();
    for (auto& sp : d_.span) sp = std::min<std::uint32_t>(sp, static_cast<std::uint32_t>(styles.size() - 1));
  }

  GlyphLayout run() {
    resolve_styles();
    prepare_shaping_text();
    // The line count is taken before the span is made over the buffer that
    // split_lines may have grown: a span from data() taken first would
    // point at the old buffer.
    const std::size_t line_count = split_lines(d_.cps, s_.lines);
    const std::span<Line> lines(s_.lines.data(), line_count);
    start_glyphs();
    for (Line& line : lines) {
      assign_scripts(line);
      choose_fonts(line);
      bidi_levels(line);
      itemize(line);
      shape_items(line);
      visual_order(line);
      trailing_white_space(line);
      line_metrics(line);
    }
    return place_glyphs(lines);
  }

 private:
  void resolve_styles() {
    s_.stacks.assign(styles_.size(), nullptr);
    s_.sizes.assign(styles_.size(), 0.0f);
    for (std::size_t i = 0; i < styles_.size(); ++i) {
      s_.stacks[i] = &tr_.resolve_stack(styles_[i].font_family, styles_[i].font_weight, styles_[i].style);
      float size = styles_[i].font_size;
      s_.sizes[i] = std::isfinite(size) && size > 0 ? size : 0.0f;
    }
  }

  // What shaping sees: a tab is shaped as a space.
  void prepare_shaping_text() {
    s_.shape_cps.assign(d_.cps.begin(), d_.cps.end());
    for (auto& c : s_.shape_cps) {
      if (c == '\t') c = ' ';
    }
  }

  void start_glyphs() {
    s_.font_of.assign(n_, nullptr);
    s_.levels.assign(n_, 0);
    s_.scripts.assign(n_, USCRIPT_COMMON);
    s_.glyphs.clear();
    s_.glyphs.reserve(n_);
  }

  // Per cluster (a character and the marks, joiners and the like after it):
  // the first font of its span's stack that covers it whole; for one that
  // asks for its emoji form, a colour font that does, when there is one
  // (`emoji_font`), else fallback in the order for its emoji form. The
  // clusters of letters that no font of their stacks covers take, per
  // script run, font-family list and style, the first font of the fallback
  // order (fallback_order.hpp) that covers them all, so that a word or a
  // line of one script does not mix fonts; other clusters (symbols, emoji,
  // punctuation), and letters no one fallback font covers together, take
  // the fallback font of the cluster before when it covers them, else the
  // first fallback font that does. A cluster nothing covers whole, and one
  // without any character that needs a glyph, goes character by character
  // as `character_font` decides.
  void choose_fonts(const Line& line) {
    find_clusters(line);
    choose_fallbacks();
    // The clusters left over, in order: all before each have their fonts.
    for (const ClusterSlot& c : s_.clusters) {
      if (c.font) {
        set_font(c.begin, c.end, c.font);
        continue;
      }
      ThreadFont* prev = c.begin > line.begin ? s_.font_of[c.begin - 1] : nullptr;
      for (std::size_t k = c.begin; k < c.end; ++k) {
        prev = character_font(k, prev);
        s_.font_of[k] = prev;
      }
    }
  }

  void set_font(std::size_t begin, std::size_t end, ThreadFont* f) {
    std::fill(s_.font_of.begin() + static_cast<std::ptrdiff_t>(begin),
              s_.font_of.begin() + static_cast<std::ptrdiff_t>(end), f);
  }

  ClusterChars chars_of(const ClusterSlot& c) const {
    ClusterChars chars{std::span<const char32_t>(s_.chars.data() + c.chars_at, c.chars_size), {}};
    if (c.composed_size) {
      chars.composed = std::span<const char32_t>(s_.chars.data() + c.composed_at, c.composed_size);
    }
    return chars;
  }

  // The fonts of the line's clusters that a font of their stack covers
  // (the first that does); the others are kept in `clusters`, in order.
  void find_clusters(const Line& line) {
    auto& clusters = s_.clusters;
    clusters.clear();
    s_.chars.clear();
    const auto plain = [](char32_t c) { return c >= 0x20 && c < 0x7F; };
    std::size_t run = 0;
    for (std::size_t k = line.begin; k < line.content_end;) {
      if (k > line.begin && s_.scripts[k] != s_.scripts[k - 1]) ++run;
      // Printable ASCII before printable ASCII (or the line's end) is a
      // cluster of its own that needs a glyph: most text, looked up at once.
      if (plain(s_.shape_cps[k]) && (k + 1 == line.content_end || plain(s_.shape_cps[k + 1]))) {
        ThreadFont* f = nullptr;
        for (ThreadFont* cand : *s_.stacks[d_.span[k]]) {
          if (cand->has_glyph(s_.shape_cps[k])) {
            f = cand;
            break;
          }
        }
        if (f) {
          s_.font_of[k] = f;
        } else {
          clusters.push_back(ClusterSlot{k, k + 1, s_.chars.size(), 1});
          clusters.back().run = run;
          s_.chars.push_back(s_.shape_cps[k]);
        }
        ++k;
        continue;
      }
      const std::size_t j = cluster_end(s_.shape_cps, k, line.content_end);
      for (std::size_t m = k + 1; m < j; ++m) {
        if (s_.scripts[m] != s_.scripts[m - 1]) ++run;
      }
      ClusterSlot c{k, j};
      c.run = run;
      const std::span<const char32_t> cps(s_.shape_cps.data() + k, j - k);
      c.chars_at = s_.chars.size();
      c.chars_size = append_glyph_chars(cps, s_.chars);
      c.glyphless = c.chars_size == 0;
      if (!c.glyphless) {
        // The composition is looked for once a font lacks a character as
        // written.
        bool composed = cps.size() < 2;
        auto compose = [&] {
          composed = true;
          s_.composed.clear();
          if (compose_cluster(cps, s_.composed)) {
            c.composed_at = s_.chars.size();
            c.composed_size = append_glyph_chars(s_.composed, s_.chars);
          }
          return c.composed_size != 0;
        };
        for (ThreadFont* cand : *s_.stacks[d_.span[k]]) {
          if (cand->covers(chars_of(c)) || (!composed && compose() && cand->covers(chars_of(c)))) {
            c.font = cand;
            break;
          }
        }
        if (!c.font && !composed) compose();
        c.emoji = asks_emoji_presentation(cps);
        if (c.emoji && !(c.font && c.font->has_colour_glyphs())) {
          if (ThreadFont* colour = emoji_font(k, chars_of(c))) c.font = colour;
        }
      }
      if (c.font) {
        set_font(k, j, c.font);
        s_.chars.resize(c.chars_at);
      } else {
        clusters.push_back(c);
      }
      k = j;
    }
  }

  // A colour font that covers an emoji cluster starting at `k` whole: one
  // of the stack's, else the one `ThreadResources::emoji_font` finds.
  ThreadFont* emoji_font(std::size_t k, const ClusterChars& chars) {
    for (ThreadFont* cand : *s_.stacks[d_.span[k]]) {
      if (cand->has_colour_glyphs() && cand->covers(chars)) return cand;
    }
    return tr_.emoji_font(chars, request_at(k, USCRIPT_COMMON, true));
  }

  // What fallback is asked for text at `k`, of `script` (or in its emoji
  // form).
  FallbackRequest request_at(std::size_t k, UScriptCode script, bool emoji = false) const {
    const ShapingStyle& st = styles_[d_.span[k]];
    return FallbackRequest{st.font_family, st.font_weight, st.style, static_cast<std::int32_t>(script),
                           emoji};
  }

  // Whether a cluster's own first character belongs to no script (a symbol,
  // an emoji, punctuation, a digit).
  bool scriptless(const ClusterSlot& c) const {
    const char32_t first = d_.cps[c.begin];
    if (first < 0x80) return !((first | 0x20) >= 'a' && (first | 0x20) <= 'z');
    UErrorCode err = U_ZERO_ERROR;
    const UScriptCode sc = uscript_getScript(static_cast<UChar32>(first), &err);
    return sc == USCRIPT_COMMON || sc == USCRIPT_INHERITED;
  }

  // Fallback fonts for the clusters no stack font covers.
  void choose_fallbacks() {
    auto& clusters = s_.clusters;
    auto pending = [](const ClusterSlot& c) { return !c.font && !c.glyphless && !c.decided; };
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      if (!pending(clusters[i])) continue;
      if (scriptless(clusters[i])) {
        choose_fallback(i);
        continue;
      }
      // The letters of this script run whose spans share font-family list,
      // weight and style, up to one of another (which begins a group of
      // its own).
      const std::size_t run = clusters[i].run;
      const ShapingStyle& style = styles_[d_.span[clusters[i].begin]];
      auto same_style = [&](const ClusterSlot& c) {
        const ShapingStyle& st = styles_[d_.span[c.begin]];
        return std::memcmp(&st.font_weight, &style.font_weight, sizeof(float)) == 0 &&
               st.style == style.style && st.font_family == style.font_family;
      };
      s_.group.clear();
      s_.group_members.clear();
      for (std::size_t k = i; k < clusters.size() && clusters[k].run == run; ++k) {
        if (!pending(clusters[k]) || scriptless(clusters[k])) continue;
        if (!same_style(clusters[k])) break;
        s_.group.push_back(chars_of(clusters[k]));
        s_.group_members.push_back(k);
      }
      ThreadFont* f =
          s_.group.size() > 1
              ? tr_.fallback_font(s_.group, request_at(clusters[i].begin, s_.scripts[clusters[i].begin]))
              : nullptr;
      for (std::size_t k : s_.group_members) {
        if (f) {
          clusters[k].font = f;
          clusters[k].decided = clusters[k].fallback = true;
        } else {
          choose_fallback(k);
        }
      }
    }
  }

  // One cluster's fallback font: the one of the cluster before when that
  // took a fallback font that covers this one too, else the first that
  // covers it (none when no font does).
  void choose_fallback(std::size_t i) {
    ClusterSlot& c = s_.clusters[i];
    const ClusterChars chars = chars_of(c);
    const ClusterSlot* prev = i > 0 ? &s_.clusters[i - 1] : nullptr;
    ThreadFont* before = prev && prev->end == c.begin && prev->fallback ? prev->font : nullptr;
    const UScriptCode script = scriptless(c) ? USCRIPT_COMMON : s_.scripts[c.begin];
    c.font = before && before->covers(chars) ? before
                                             : tr_.fallback_font(std::span<const ClusterChars>(&chars, 1),
                                                                 request_at(c.begin, script, c.emoji));
    c.decided = true;
    c.fallback = c.font != nullptr;
  }

  // One character's font: the font of the character before for a mark or
  // the like that it has (or that needs no glyph), else the first font of
  // the stack that has it, else for a character that is no mark a fallback
  // font, else the font before (or the stack's first).
  ThreadFont* character_font(std::size_t k, ThreadFont* prev) {
    char32_t c = s_.shape_cps[k];
    const auto& stack = *s_.stacks[d_.span[k]];
    if (prev && attaches_to_previous(c) && (is_ignorable(c) || c < 0x80 || prev->has_glyph(c))) return prev;
    for (ThreadFont* cand : stack) {
      if (cand->has_glyph(c)) return cand;
    }
    ThreadFont* f = nullptr;
    if (!attaches_to_previous(c)) {
      UErrorCode err = U_ZERO_ERROR;
      const UScriptCode own = uscript_getScript(static_cast<UChar32>(d_.cps[k]), &err);
      const bool common = own == USCRIPT_COMMON || own == USCRIPT_INHERITED;
      f = tr_.fallback_font(c, request_at(k, common ? USCRIPT_COMMON : s_.scripts[k]));
    }
    if (!f) f = prev ? prev : (stack.empty() ? nullptr : stack.front());
    return f;
  }

  void bidi_levels(Line& line) {
    const std::size_t lb = line.begin, le = line.content_end;
    auto& levels = s_.levels;
    if (!needs_bidi(d_.cps.data() + lb, le - lb)) {
      std::fill(levels.begin() + static_cast<std::ptrdiff_t>(lb),
                levels.begin() + static_cast<std::ptrdiff_t>(le), 0);
      return;
    }
    auto& u16 = s_.u16;
    auto& cp_of_unit = s_.cp_of_unit;
    u16.clear();
    cp_of_unit.clear();
    for (std::size_t k = lb; k < le; ++k) {
      char32_t c = d_.cps[k];
      if (c >= 0x10000) {
        u16.push_back(static_cast<UChar>(0xD800 + ((c - 0x10000) >> 10)));
        u16.push_back(static_cast<UChar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        cp_of_unit.push_back(k);
        cp_of_unit.push_back(k);
      } else {
        u16.push_back(static_cast<UChar>(c));
        cp_of_unit.push_back(k);
      }
    }
    UErrorCode err = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_openSized(static_cast<int32_t>(u16.size()), 0, &err);
    ubidi_setPara(bidi, u16.data(), static_cast<int32_t>(u16.size()), UBIDI_DEFAULT_LTR, nullptr, &err);
    if (U_SUCCESS(err)) {
      const UBiDiLevel* lv = ubidi_getLevels(bidi, &err);
      if (U_SUCCESS(err) && lv) {
        for (std::size_t u = 0; u < u16.size(); ++u) levels[cp_of_unit[u]] = lv[u];
      }
      line.para_level = ubidi_getParaLevel(bidi) & 1;
    }
    ubidi_close(bidi);
  }

  // Common and inherited characters join the script around them.
  void assign_scripts(const Line& line) {
    UScriptCode cur = USCRIPT_COMMON;
    const std::size_t pending = line.begin;
    for (std::size_t k = line.begin; k < line.content_end; ++k) {
      char32_t c = d_.cps[k];
      UScriptCode sc;
      if (c < 0x80) {
        sc = ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ? USCRIPT_LATIN : USCRIPT_COMMON;
      } else {
        UErrorCode err = U_ZERO_ERROR;
        sc = uscript_getScript(static_cast<UChar32>(c), &err);
      }
      if (sc == USCRIPT_COMMON || sc == USCRIPT_INHERITED) {
        s_.scripts[k] = cur;
      } else {
        if (cur == USCRIPT_COMMON) {
          for (std::size_t j = pending; j < k; ++j) s_.scripts[j] = sc;
        }
        cur = sc;
        s_.scripts[k] = sc;
      }
    }
  }

  // Items: runs of one font, size, level and script. Spans that share those
  // are shaped together.
  void itemize(Line& line) {
    const auto& font_of = s_.font_of;
    const auto& levels = s_.levels;
    const auto& scripts = s_.scripts;
    for (std::size_t k = line.begin; k < line.content_end;) {
      std::size_t j = k + 1;
      float size = s_.sizes[d_.span[k]];
      while (j < line.content_end && font_of[j] == font_of[k] && s_.sizes[d_.span[j]] == size &&
             levels[j] == levels[k] && scripts[j] == scripts[k]) {
        ++j;
      }
      line.items.push_back({k, j, font_of[k], size, levels[k], scripts[k]});
      k = j;
    }
  }

  void shape_items(Line& line) {
    hb_buffer_t* buf = tr_.shaping_buffer();
    auto& glyphs = s_.glyphs;
    for (Item& item : line.items) {
      item.glyph_begin = glyphs.size();
      if (item.font) {
        hb_buffer_clear_contents(buf);
        hb_buffer_add_codepoints(buf, reinterpret_cast<const hb_codepoint_t*>(s_.shape_cps.data()),
                                 static_cast<int>(n_), static_cast<unsigned>(item.begin),
                                 static_cast<int>(item.end - item.begin));
        hb_buffer_set_direction(buf, (item.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_set_script(buf, to_hb_script(item.script));
        unsigned flags = HB_BUFFER_FLAG_DEFAULT;
        if (item.begin == line.begin) flags |= HB_BUFFER_FLAG_BOT;
        if (item.end == line.content_end) flags |= HB_BUFFER_FLAG_EOT;
        hb_buffer_set_flags(buf, static_cast<hb_buffer_flags_t>(flags));
        hb_shape(item.font->hb(), buf, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
        const float scale = item.size / item.font->units_per_em();
        for (unsigned g = 0; g < count; ++g) {
          Glyph gl{info[g].codepoint, info[g].cluster, static_cast<float>(pos[g].x_advance) * scale,
                   static_cast<float>(pos[g].x_offset) * scale, static_cast<float>(pos[g].y_offset) * scale};
          item.advance += gl.advance;
          glyphs.push_back(gl);
        }
      }
      item.glyph_end = glyphs.size();
      line.advance += item.advance;
    }
  }

  void visual_order(Line& line) {
    line.visual.resize(line.items.size());
    const bool all_ltr =
        std::all_of(line.items.begin(), line.items.end(), [](const Item& it) { return it.level == 0; });
    if (all_ltr) {
      for (std::size_t i = 0; i < line.visual.size(); ++i) line.visual[i] = i;
      return;
    }
    auto& lv = s_.item_levels;
    lv.resize(line.items.size());
    for (std::size_t i = 0; i < lv.size(); ++i) lv[i] = line.items[i].level;
    auto& map = s_.visual_map;
    map.resize(lv.size());
    ubidi_reorderVisual(lv.data(), static_cast<int32_t>(lv.size()), map.data());
    for (std::size_t i = 0; i < map.size(); ++i) line.visual[i] = static_cast<std::size_t>(map[i]);
  }

  // The advance of the white space at the logical end of the line's content.
  void trailing_white_space(Line& line) {
    const std::size_t lb = line.begin, le = line.content_end;
    std::size_t ws = le;
    while (ws > lb && is_white_space(d_.cps[ws - 1])) --ws;
    if (ws == le) return;
    for (const Item& item : line.items) {
      for (std::size_t g = item.glyph_begin; g < item.glyph_end; ++g) {
        if (s_.glyphs[g].cluster >= ws) line.trailing += s_.glyphs[g].advance;
      }
    }
  }

  // Half the line gap above and below, snapped to whole units.
  void line_metrics(Line& line) {
    auto add_metrics = [&](ThreadFont* f, float size) {
      if (!f) return;
      float sc = size / f->units_per_em();
      line.above = std::max(line.above, (f->ascent() + f->line_gap() / 2) * sc);
      line.below = std::max(line.below, (f->descent() + f->line_gap() / 2) * sc);
    };
    if (line.items.empty()) {
      // An empty line takes the first font of the span it lies in.
      std::size_t k = line.begin < n_ ? line.begin : n_ - 1;
      const auto& stack = *s_.stacks[d_.span[k]];
      add_metrics(stack.empty() ? nullptr : stack.front(), s_.sizes[d_.span[k]]);
    } else {
      for (const Item& item : line.items) add_metrics(item.font, item.size);
    }
    line.above = std::round(line.above);
    line.below = std::round(line.below);
  }

  // Every glyph's outline at its place: lines from the top, items in visual
  // order, right-to-left paragraphs against the right edge.
  GlyphLayout place_glyphs(std::span<const Line> lines) {
    GlyphLayout layout;
    s_.shapes.take();  // whatever a layout that failed half-way left
    float width = 0;
    for (const Line& line : lines) width = std::max(width, line.advance - line.trailing);
    layout.width = width;

    layout.glyphs.reserve(s_.glyphs.size());
    double top = 0;
    const std::uint64_t last_span = styles_.size() - 1;
    for (const Line& line : lines) {
      const float baseline = static_cast<float>(top) + line.above;
      float pen = line.para_level ? width - line.advance : 0.0f;
      for (std::size_t vi : line.visual) {
        const Item& item = line.items[vi];
        for (std::size_t g = item.glyph_begin; g < item.glyph_end; ++g) {
          const Glyph& gl = s_.glyphs[g];
          layout.glyphs.push_back(outline_at(item, gl, pen + gl.x_offset, baseline - gl.y_offset, last_span));
          pen += gl.advance;
        }
      }
      top += static_cast<double>(line.above) + static_cast<double>(line.below);
    }
    layout.height = static_cast<float>(top);
    layout.shapes = s_.shapes.take();
    return layout;
  }

  GlyphOutline outline_at(const Item& item, const Glyph& gl, float ox, float oy,
                          std::uint64_t last_span) const {
    GlyphOutline out;
    out.x = ox;
    out.y = oy;
    std::size_t cp = std::min<std::size_t>(gl.cluster, n_ - 1);
    out.span_index = std::min<std::uint64_t>(d_.span[cp], last_span);
    out.text_offset = gl.cluster < n_ ? d_.offset[gl.cluster] : 0;
    out.shape = s_.shapes.get(shapes_, *item.font, gl.id, item.size);
    return out;
  }

  ThreadResources& tr_;
  GlyphShapes& shapes_;
  std::span<const ShapingStyle> styles_;
  LayoutScratch& s_;
  Decoded& d_;
  std::size_t n_ = 0;
};

}  // namespace

GlyphLayout shape_joined_text(ThreadResources& tr, GlyphShapes& shapes, const JoinedText& jt,
                              std::span<const ShapingStyle> styles) {
  if (jt.text.empty() || styles.empty()) return GlyphLayout{};
  return Shaper(tr, shapes, jt, styles).run();
}

}  // namespace renderer_core
