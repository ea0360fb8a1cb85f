#include "renderer_core/text/text_shaper.hpp"

#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cmath>

#include "common/utf8.hpp"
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

// Characters that take the font of the character before them: marks, default
// ignorables (joiners, variation selectors, the span separator) and controls.
bool attaches_to_previous(char32_t c) {
  if (c < 0x80) return c < 0x20 || c == 0x7F;
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return true;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_M_MASK | U_GC_CC_MASK)) != 0;
}

bool is_ignorable(char32_t c) {
  return c >= 0x80 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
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

struct LayoutScratch {
  Decoded d;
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
};

void LayoutScratchDeleter::operator()(LayoutScratch* s) const {
  delete s;
}

LayoutScratchPtr make_layout_scratch() {
  return LayoutScratchPtr(new LayoutScratch());
}

GlyphLayout shape_joined_text(ThreadResources& tr, const JoinedText& jt,
                              std::span<const ShapingStyle> styles) {
  GlyphLayout layout;
  if (jt.text.empty() || styles.empty()) return layout;

  LayoutScratch& scratch = tr.layout_scratch();
  Decoded& d = scratch.d;
  decode(jt, d);
  const std::size_t n = d.cps.size();
  for (auto& s : d.span) s = std::min<std::uint32_t>(s, static_cast<std::uint32_t>(styles.size() - 1));

  auto& stacks = scratch.stacks;
  auto& sizes = scratch.sizes;
  stacks.assign(styles.size(), nullptr);
  sizes.assign(styles.size(), 0.0f);
  for (std::size_t i = 0; i < styles.size(); ++i) {
    stacks[i] = &tr.resolve_stack(styles[i].font_family, styles[i].font_weight, styles[i].style);
    float s = styles[i].font_size;
    sizes[i] = std::isfinite(s) && s > 0 ? s : 0.0f;
  }

  // What shaping sees: a tab is shaped as a space.
  auto& shape_cps = scratch.shape_cps;
  shape_cps.assign(d.cps.begin(), d.cps.end());
  for (auto& c : shape_cps) {
    if (c == '\t') c = ' ';
  }

  const std::span<Line> lines(scratch.lines.data(), split_lines(d.cps, scratch.lines));

  auto& font_of = scratch.font_of;
  auto& levels = scratch.levels;
  auto& scripts = scratch.scripts;
  auto& glyphs = scratch.glyphs;
  font_of.assign(n, nullptr);
  levels.assign(n, 0);
  scripts.assign(n, USCRIPT_COMMON);
  glyphs.clear();
  glyphs.reserve(n);
  hb_buffer_t* buf = tr.shaping_buffer();

  for (Line& line : lines) {
    const std::size_t lb = line.begin, le = line.content_end;

    // Fonts.
    ThreadFont* prev = nullptr;
    for (std::size_t k = lb; k < le; ++k) {
      char32_t c = shape_cps[k];
      const auto& stack = *stacks[d.span[k]];
      const auto& st = styles[d.span[k]];
      ThreadFont* f = nullptr;
      if (prev && attaches_to_previous(c) && (is_ignorable(c) || c < 0x80 || prev->has_glyph(c))) {
        f = prev;
      } else {
        for (ThreadFont* cand : stack) {
          if (cand->has_glyph(c)) {
            f = cand;
            break;
          }
        }
        if (!f && !attaches_to_previous(c)) f = tr.fallback_font(c, st.font_weight, st.style);
        if (!f) f = prev ? prev : (stack.empty() ? nullptr : stack.front());
      }
      font_of[k] = f;
      prev = f;
    }

    // Bidi levels.
    if (needs_bidi(d.cps.data() + lb, le - lb)) {
      auto& u16 = scratch.u16;
      auto& cp_of_unit = scratch.cp_of_unit;
      u16.clear();
      cp_of_unit.clear();
      for (std::size_t k = lb; k < le; ++k) {
        char32_t c = d.cps[k];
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
    } else {
      std::fill(levels.begin() + static_cast<std::ptrdiff_t>(lb),
                levels.begin() + static_cast<std::ptrdiff_t>(le), 0);
    }

    // Scripts: common and inherited characters join the script around them.
    UScriptCode cur = USCRIPT_COMMON;
    std::size_t pending = lb;
    for (std::size_t k = lb; k < le; ++k) {
      char32_t c = d.cps[k];
      UScriptCode s;
      if (c < 0x80) {
        s = ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ? USCRIPT_LATIN : USCRIPT_COMMON;
      } else {
        UErrorCode err = U_ZERO_ERROR;
        s = uscript_getScript(static_cast<UChar32>(c), &err);
      }
      if (s == USCRIPT_COMMON || s == USCRIPT_INHERITED) {
        scripts[k] = cur;
      } else {
        if (cur == USCRIPT_COMMON) {
          for (std::size_t j = pending; j < k; ++j) scripts[j] = s;
        }
        cur = s;
        scripts[k] = s;
      }
    }

    // Items: runs of one font, size, level and script. Spans that share those
    // are shaped together.
    for (std::size_t k = lb; k < le;) {
      std::size_t j = k + 1;
      float size = sizes[d.span[k]];
      while (j < le && font_of[j] == font_of[k] && sizes[d.span[j]] == size && levels[j] == levels[k] &&
             scripts[j] == scripts[k]) {
        ++j;
      }
      line.items.push_back({k, j, font_of[k], size, levels[k], scripts[k]});
      k = j;
    }

    // Shaping.
    for (Item& item : line.items) {
      item.glyph_begin = glyphs.size();
      if (item.font) {
        hb_buffer_clear_contents(buf);
        hb_buffer_add_codepoints(buf, reinterpret_cast<const hb_codepoint_t*>(shape_cps.data()),
                                 static_cast<int>(n), static_cast<unsigned>(item.begin),
                                 static_cast<int>(item.end - item.begin));
        hb_buffer_set_direction(buf, (item.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_set_script(buf, to_hb_script(item.script));
        unsigned flags = HB_BUFFER_FLAG_DEFAULT;
        if (item.begin == lb) flags |= HB_BUFFER_FLAG_BOT;
        if (item.end == le) flags |= HB_BUFFER_FLAG_EOT;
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

    // Visual order of the items.
    line.visual.resize(line.items.size());
    bool all_ltr =
        std::all_of(line.items.begin(), line.items.end(), [](const Item& it) { return it.level == 0; });
    if (all_ltr) {
      for (std::size_t i = 0; i < line.visual.size(); ++i) line.visual[i] = i;
    } else {
      auto& lv = scratch.item_levels;
      lv.resize(line.items.size());
      for (std::size_t i = 0; i < lv.size(); ++i) lv[i] = line.items[i].level;
      auto& map = scratch.visual_map;
      map.resize(lv.size());
      ubidi_reorderVisual(lv.data(), static_cast<int32_t>(lv.size()), map.data());
      for (std::size_t i = 0; i < map.size(); ++i) line.visual[i] = static_cast<std::size_t>(map[i]);
    }

    // Trailing whitespace (logical end of the line's content).
    std::size_t ws = le;
    while (ws > lb && is_white_space(d.cps[ws - 1])) --ws;
    if (ws < le) {
      for (const Item& item : line.items) {
        for (std::size_t g = item.glyph_begin; g < item.glyph_end; ++g) {
          if (glyphs[g].cluster >= ws) line.trailing += glyphs[g].advance;
        }
      }
    }

    // Metrics: half the line gap above and below, snapped to whole units.
    auto add_metrics = [&](ThreadFont* f, float size) {
      if (!f) return;
      float s = size / f->units_per_em();
      line.above = std::max(line.above, (f->ascent() + f->line_gap() / 2) * s);
      line.below = std::max(line.below, (f->descent() + f->line_gap() / 2) * s);
    };
    if (line.items.empty()) {
      // An empty line takes the first font of the span it lies in.
      std::size_t k = lb < n ? lb : n - 1;
      const auto& stack = *stacks[d.span[k]];
      add_metrics(stack.empty() ? nullptr : stack.front(), sizes[d.span[k]]);
    } else {
      for (const Item& item : line.items) add_metrics(item.font, item.size);
    }
    line.above = std::round(line.above);
    line.below = std::round(line.below);
  }

  float width = 0;
  for (const Line& line : lines) width = std::max(width, line.advance - line.trailing);
  layout.width = width;

  std::size_t total = glyphs.size();
  layout.glyphs.reserve(total);
  double top = 0;
  const std::uint64_t last_span = styles.size() - 1;
  for (const Line& line : lines) {
    const float baseline = static_cast<float>(top) + line.above;
    float pen = line.para_level ? width - line.advance : 0.0f;
    for (std::size_t vi : line.visual) {
      const Item& item = line.items[vi];
      const float scale = item.font ? item.size / item.font->units_per_em() : 0.0f;
      for (std::size_t g = item.glyph_begin; g < item.glyph_end; ++g) {
        const Glyph& gl = glyphs[g];
        const float ox = pen + gl.x_offset;
        const float oy = baseline - gl.y_offset;
        GlyphOutline out;
        out.x = ox;
        std::size_t cp = std::min<std::size_t>(gl.cluster, n - 1);
        out.span_index = std::min<std::uint64_t>(d.span[cp], last_span);
        out.text_offset = gl.cluster < n ? d.offset[gl.cluster] : 0;
        const PathSegments& src = item.font->outline(gl.id);
        out.segments.reserve(src.size());
        auto tp = [&](Point p) { return Point{ox + p.x * scale, oy - p.y * scale}; };
        for (const PathSegment& s : src) {
          std::visit(
              [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, seg::MoveTo>)
                  out.segments.push_back(seg::MoveTo{tp(v.p)});
                else if constexpr (std::is_same_v<T, seg::LineTo>)
                  out.segments.push_back(seg::LineTo{tp(v.p)});
                else if constexpr (std::is_same_v<T, seg::QuadTo>)
                  out.segments.push_back(seg::QuadTo{tp(v.c), tp(v.p)});
                else if constexpr (std::is_same_v<T, seg::CubicTo>)
                  out.segments.push_back(seg::CubicTo{tp(v.c1), tp(v.c2), tp(v.p)});
                else
                  out.segments.push_back(seg::Close{});
              },
              s);
        }
        layout.glyphs.push_back(std::move(out));
        pen += gl.advance;
      }
    }
    top += static_cast<double>(line.above) + static_cast<double>(line.below);
  }
  layout.height = static_cast<float>(top);
  return layout;
}

}  // namespace renderer_core
