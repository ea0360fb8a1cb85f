#pragma once
// Builds tiny TrueType fonts (and collections) for font-directory tests, so
// that a family exists that no system has and its metrics are exact. Every
// glyph but space is a 500×700 box on a 600 advance: ' ' (500 advance), the
// digits, the ASCII letters and U+2588, and any `extra_chars`. Characters of
// `bitmap_chars` get glyphs without an outline whose colour bitmap is the
// PNG `bitmap_png` (or the i-th of `bitmap_pngs`, when given, for the i-th
// of them), in an sbix strike of `bitmap_ppem` pixels per em.
// `alternate_below` also maps every even code point below it (to the box of
// '0'), one character map group each: 0x110000 gives a map of 557 056
// groups, 6.7 MB. `make_shared_collection` builds collections whose fonts
// share their tables.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/utf8.hpp"

namespace test_font {

struct Options {
  std::string family = "QM Test Box";
  std::string subfamily = "Regular";
  int weight = 400;
  bool italic = false;
  int ascender = 800;
  int descender = -200;
  int line_gap = 0;
  int advance = 600;
  std::vector<char32_t> extra_chars{};
  std::vector<char32_t> bitmap_chars{};
  std::string bitmap_png{};
  std::vector<std::string> bitmap_pngs{};
  int bitmap_ppem = 100;
  char32_t alternate_below = 0;
};

namespace detail {

using Bytes = std::string;

inline void u8(Bytes& b, unsigned v) {
  b.push_back(static_cast<char>(v & 0xFF));
}
inline void u16(Bytes& b, unsigned v) {
  u8(b, v >> 8);
  u8(b, v);
}
inline void u32(Bytes& b, std::uint32_t v) {
  u16(b, v >> 16);
  u16(b, v & 0xFFFF);
}
inline void i16(Bytes& b, int v) {
  u16(b, static_cast<unsigned>(v) & 0xFFFF);
}

struct Table {
  std::string tag;
  Bytes data;
};

inline std::vector<std::pair<unsigned, unsigned>> char_map() {
  // (first char, first glyph) of consecutive ranges.
  return {{0x20, 1}, {0x30, 2}, {0x41, 12}, {0x61, 38}, {0x2588, 64}};
}
inline unsigned range_len(unsigned first) {
  return first == 0x30 ? 10 : (first == 0x41 || first == 0x61) ? 26 : 1;
}
constexpr unsigned kGlyphs = 65;  // without extra and bitmap glyphs

// Every mapped character with its glyph, by character.
inline std::vector<std::pair<char32_t, unsigned>> all_chars(const Options& o) {
  std::vector<std::pair<char32_t, unsigned>> out;
  for (auto [c, g] : char_map()) {
    for (unsigned i = 0; i < range_len(c); ++i) out.emplace_back(c + i, g + i);
  }
  unsigned g = kGlyphs;
  for (char32_t c : o.extra_chars) out.emplace_back(c, g++);
  for (char32_t c : o.bitmap_chars) out.emplace_back(c, g++);
  std::sort(out.begin(), out.end());
  return out;
}

inline unsigned glyph_count(const Options& o) {
  return kGlyphs + static_cast<unsigned>(o.extra_chars.size() + o.bitmap_chars.size());
}

inline Bytes name_table(const Options& o) {
  std::vector<std::pair<unsigned, std::string>> names{
      {1, o.family}, {2, o.subfamily}, {4, o.family + " " + o.subfamily}, {6, "QMTestBox"}};
  Bytes strings, out;
  u16(out, 0);
  u16(out, static_cast<unsigned>(names.size()));
  u16(out, static_cast<unsigned>(6 + 12 * names.size()));
  for (auto& [id, text] : names) {
    Bytes s;
    for (char c : text) u16(s, static_cast<unsigned char>(c));
    u16(out, 3);
    u16(out, 1);
    u16(out, 0x409);
    u16(out, id);
    u16(out, static_cast<unsigned>(s.size()));
    u16(out, static_cast<unsigned>(strings.size()));
    strings += s;
  }
  return out + strings;
}

inline std::vector<Table> tables(const Options& o) {
  std::vector<Table> t;
  // OS/2, version 4.
  Bytes os2;
  u16(os2, 4);
  i16(os2, o.advance);
  u16(os2, static_cast<unsigned>(o.weight));
  u16(os2, 5);
  u16(os2, 0);
  for (int i = 0; i < 10; ++i) i16(os2, 0);
  i16(os2, 0);
  for (int i = 0; i < 10; ++i) u8(os2, 0);
  for (int i = 0; i < 4; ++i) u32(os2, 0);
  os2 += "QMTB";
  unsigned fs = 0x80 | (o.italic ? 0x01 : 0) | (o.weight >= 700 ? 0x20 : 0);
  if (!o.italic && o.weight < 700) fs |= 0x40;
  u16(os2, fs);
  u16(os2, 0x20);
  u16(os2, 0x2588);
  i16(os2, o.ascender);
  i16(os2, o.descender);
  i16(os2, o.line_gap);
  u16(os2, static_cast<unsigned>(o.ascender));
  u16(os2, static_cast<unsigned>(-o.descender));
  u32(os2, 1);
  u32(os2, 0);
  i16(os2, 500);
  i16(os2, 700);
  u16(os2, 0);
  u16(os2, 0x20);
  u16(os2, 1);
  t.push_back({"OS/2", os2});

  // cmap: one format 4 subtable of consecutive ranges.
  auto map = char_map();
  std::vector<unsigned> starts, ends, deltas;
  for (auto [c, g] : map) {
    starts.push_back(c);
    ends.push_back(c + range_len(c) - 1);
    deltas.push_back((g - c) & 0xFFFF);
  }
  starts.push_back(0xFFFF);
  ends.push_back(0xFFFF);
  deltas.push_back(1);
  unsigned seg = static_cast<unsigned>(starts.size());
  unsigned search = 1, selector = 0;
  while (search * 2 <= seg) search *= 2, ++selector;
  Bytes sub;
  u16(sub, 4);
  u16(sub, 16 + 8 * seg);
  u16(sub, 0);
  u16(sub, seg * 2);
  u16(sub, search * 2);
  u16(sub, selector);
  u16(sub, seg * 2 - search * 2);
  for (unsigned e : ends) u16(sub, e);
  u16(sub, 0);
  for (unsigned s : starts) u16(sub, s);
  for (unsigned d : deltas) u16(sub, d);
  for (unsigned i = 0; i < seg; ++i) u16(sub, 0);
  Bytes cmap;
  u16(cmap, 0);
  if (o.extra_chars.empty() && o.bitmap_chars.empty() && o.alternate_below == 0) {
    u16(cmap, 1);
    u16(cmap, 3);
    u16(cmap, 1);
    u32(cmap, 12);
    t.push_back({"cmap", cmap + sub});
  } else {
    // Format 12, one group per character: it reaches beyond the BMP.
    auto chars = all_chars(o);
    if (o.alternate_below > 0) {
      const std::vector<std::pair<char32_t, unsigned>> own = chars;
      std::size_t next = 0;
      for (char32_t c = 0; c < o.alternate_below; c += 2) {
        while (next < own.size() && own[next].first < c) ++next;
        if (next == own.size() || own[next].first != c) chars.emplace_back(c, 2);
      }
      std::sort(chars.begin(), chars.end());
    }
    Bytes f12;
    u16(f12, 12);
    u16(f12, 0);
    u32(f12, static_cast<std::uint32_t>(16 + 12 * chars.size()));
    u32(f12, 0);
    u32(f12, static_cast<std::uint32_t>(chars.size()));
    for (auto [c, g] : chars) {
      u32(f12, c);
      u32(f12, c);
      u32(f12, g);
    }
    u16(cmap, 1);
    u16(cmap, 3);
    u16(cmap, 10);
    u32(cmap, 12);
    t.push_back({"cmap", cmap + f12});
  }

  // glyf and loca: notdef and space are empty, the rest boxes.
  Bytes box;
  i16(box, 1);
  i16(box, 50);
  i16(box, 0);
  i16(box, 550);
  i16(box, 700);
  u16(box, 3);
  u16(box, 0);
  for (int i = 0; i < 4; ++i) u8(box, 0x01);
  for (int d : {50, 0, 500, 0}) i16(box, d);
  for (int d : {0, 700, 0, -700}) i16(box, d);
  Bytes glyf, loca;
  const unsigned glyphs = glyph_count(o);
  const unsigned first_bitmap = glyphs - static_cast<unsigned>(o.bitmap_chars.size());
  for (unsigned g = 0; g < glyphs; ++g) {
    u16(loca, static_cast<unsigned>(glyf.size() / 2));
    if (g >= 2 && g < first_bitmap) glyf += box;
  }
  u16(loca, static_cast<unsigned>(glyf.size() / 2));
  t.push_back({"glyf", glyf});

  Bytes head;
  u16(head, 1);
  u16(head, 0);
  u32(head, 0x00010000);
  u32(head, 0);
  u32(head, 0x5F0F3CF5);
  u16(head, 3);
  u16(head, 1000);
  for (int i = 0; i < 4; ++i) u32(head, 0);
  i16(head, 0);
  i16(head, 0);
  i16(head, 550);
  i16(head, 700);
  u16(head, (o.weight >= 700 ? 1 : 0) | (o.italic ? 2 : 0));
  u16(head, 8);
  i16(head, 2);
  i16(head, 0);
  i16(head, 0);
  t.push_back({"head", head});

  Bytes hhea;
  u32(hhea, 0x00010000);
  i16(hhea, o.ascender);
  i16(hhea, o.descender);
  i16(hhea, o.line_gap);
  u16(hhea, static_cast<unsigned>(std::max(o.advance, 500)));
  i16(hhea, 0);
  i16(hhea, 0);
  i16(hhea, 550);
  i16(hhea, 1);
  i16(hhea, 0);
  i16(hhea, 0);
  for (int i = 0; i < 4; ++i) i16(hhea, 0);
  i16(hhea, 0);
  u16(hhea, glyphs);
  t.push_back({"hhea", hhea});

  Bytes hmtx;
  for (unsigned g = 0; g < glyphs; ++g) {
    u16(hmtx, g < 2 ? 500 : static_cast<unsigned>(o.advance));
    i16(hmtx, g < 2 ? 0 : 50);
  }
  t.push_back({"hmtx", hmtx});
  t.push_back({"loca", loca});

  Bytes maxp;
  u32(maxp, 0x00010000);
  u16(maxp, glyphs);
  u16(maxp, 4);
  u16(maxp, 1);
  u16(maxp, 0);
  u16(maxp, 0);
  u16(maxp, 2);
  for (int i = 0; i < 8; ++i) u16(maxp, 0);
  t.push_back({"maxp", maxp});
  t.push_back({"name", name_table(o)});

  Bytes post;
  u32(post, 0x00030000);
  u32(post, o.italic ? 0xFFF40000u : 0);
  i16(post, -100);
  i16(post, 50);
  for (int i = 0; i < 5; ++i) u32(post, 0);
  t.push_back({"post", post});

  if (!o.bitmap_chars.empty()) {
    // sbix: one strike; each bitmap glyph's data is its origin (0, 0),
    // the graphic type 'png ' and the PNG.
    Bytes sbix;
    u16(sbix, 1);
    u16(sbix, 1);
    u32(sbix, 1);
    u32(sbix, 12);
    Bytes strike;
    u16(strike, static_cast<unsigned>(o.bitmap_ppem));
    u16(strike, 72);
    const std::uint32_t data_start = 4 + 4 * (glyphs + 1);
    std::uint32_t at = data_start;
    Bytes data;
    for (unsigned g = 0; g <= glyphs; ++g) {
      u32(strike, at);
      if (g >= first_bitmap && g < glyphs) {
        i16(data, 0);
        i16(data, 0);
        data += "png ";
        data +=
            o.bitmap_pngs.empty() ? o.bitmap_png : o.bitmap_pngs[(g - first_bitmap) % o.bitmap_pngs.size()];
        at = static_cast<std::uint32_t>(data_start + data.size());
      }
    }
    t.push_back({"sbix", sbix + strike + data});
  }
  return t;
}

inline void directory(Bytes& out, const std::vector<Table>& t, std::uint32_t data_start,
                      std::vector<std::uint32_t>& offsets) {
  unsigned n = static_cast<unsigned>(t.size());
  unsigned search = 1, selector = 0;
  while (search * 2 <= n) search *= 2, ++selector;
  u32(out, 0x00010000);
  u16(out, n);
  u16(out, search * 16);
  u16(out, selector);
  u16(out, n * 16 - search * 16);
  std::uint32_t off = data_start;
  for (const Table& tab : t) {
    out += tab.tag;
    u32(out, 0);
    u32(out, off);
    u32(out, static_cast<std::uint32_t>(tab.data.size()));
    offsets.push_back(off);
    off += static_cast<std::uint32_t>((tab.data.size() + 3) & ~std::size_t{3});
  }
}

inline void append_tables(Bytes& out, const std::vector<Table>& t) {
  for (const Table& tab : t) {
    out += tab.data;
    while (out.size() % 4) out.push_back('\0');
  }
}

}  // namespace detail

// One TrueType font.
inline std::string make_font(const Options& o = {}) {
  auto t = detail::tables(o);
  std::string out;
  std::vector<std::uint32_t> offs;
  detail::directory(out, t, static_cast<std::uint32_t>(12 + 16 * t.size()), offs);
  detail::append_tables(out, t);
  return out;
}

// A TrueType collection of several fonts.
inline std::string make_collection(const std::vector<Options>& fonts) {
  using namespace detail;
  std::vector<std::vector<Table>> all;
  for (const auto& o : fonts) all.push_back(tables(o));
  std::uint32_t header = static_cast<std::uint32_t>(12 + 4 * fonts.size());
  std::uint32_t dirs = 0;
  for (auto& t : all) dirs += static_cast<std::uint32_t>(12 + 16 * t.size());
  Bytes out = "ttcf";
  u32(out, 0x00010000);
  u32(out, static_cast<std::uint32_t>(fonts.size()));
  std::uint32_t dir_off = header;
  for (auto& t : all) {
    u32(out, dir_off);
    dir_off += static_cast<std::uint32_t>(12 + 16 * t.size());
  }
  std::uint32_t data = header + dirs;
  std::vector<std::uint32_t> offs;
  for (auto& t : all) {
    directory(out, t, data, offs);
    for (auto& tab : t) data += static_cast<std::uint32_t>((tab.data.size() + 3) & ~std::size_t{3});
  }
  for (auto& t : all) append_tables(out, t);
  return out;
}

// How the fonts of `make_shared_collection` share their tables.
enum class Sharing {
  Everything,    // every font is one table directory
  AllButNames,   // each font has its own directory and name table (subfamily "Face k"), the rest is shared
  CmapSubtable,  // each font has its own directory and character map header, all pointing at one
                 // shared subtable; the other tables are shared
};

// A TrueType collection of `fonts` fonts made from `o`, sharing tables as
// `sharing` says.
inline std::string make_shared_collection(const Options& o, unsigned fonts, Sharing sharing) {
  using namespace detail;
  const std::vector<Table> t = tables(o);
  const unsigned dirs = sharing == Sharing::Everything ? 1 : fonts;
  const auto dir_size = static_cast<std::uint32_t>(12 + 16 * t.size());
  const std::uint32_t data_start = 12 + 4 * fonts + dirs * dir_size;
  Bytes data;
  auto place = [&](const Bytes& b) {
    const auto at = static_cast<std::uint32_t>(data_start + data.size());
    data += b;
    while (data.size() % 4) data.push_back('\0');
    return at;
  };
  using Record = std::pair<std::uint32_t, std::uint32_t>;  // offset, length
  std::vector<std::vector<Record>> records(dirs, std::vector<Record>(t.size()));
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (sharing == Sharing::CmapSubtable && t[i].tag == "cmap") {
      // The headers, 12 bytes each, one after another, then the subtable.
      const Bytes sub = t[i].data.substr(12);
      const std::uint32_t sub_at = data_start + static_cast<std::uint32_t>(data.size()) + 12 * dirs;
      for (unsigned k = 0; k < dirs; ++k) {
        const auto at = static_cast<std::uint32_t>(data_start + data.size());
        Bytes head = t[i].data.substr(0, 8);
        u32(head, sub_at - at);
        place(head);
        records[k][i] = {at, sub_at + static_cast<std::uint32_t>(sub.size()) - at};
      }
      place(sub);
    } else if (sharing == Sharing::AllButNames && t[i].tag == "name") {
      for (unsigned k = 0; k < dirs; ++k) {
        Options own = o;
        own.subfamily = "Face " + std::to_string(k);
        const Bytes name = name_table(own);
        records[k][i] = {place(name), static_cast<std::uint32_t>(name.size())};
      }
    } else {
      const Record shared{place(t[i].data), static_cast<std::uint32_t>(t[i].data.size())};
      for (auto& r : records) r[i] = shared;
    }
  }
  Bytes out = "ttcf";
  u32(out, 0x00010000);
  u32(out, fonts);
  for (unsigned k = 0; k < fonts; ++k) u32(out, 12 + 4 * fonts + (dirs == 1 ? 0 : k * dir_size));
  const auto n = static_cast<unsigned>(t.size());
  unsigned search = 1, selector = 0;
  while (search * 2 <= n) search *= 2, ++selector;
  for (const auto& r : records) {
    u32(out, 0x00010000);
    u16(out, n);
    u16(out, search * 16);
    u16(out, selector);
    u16(out, n * 16 - search * 16);
    for (std::size_t i = 0; i < t.size(); ++i) {
      out += t[i].tag;
      u32(out, 0);
      u32(out, r[i].first);
      u32(out, r[i].second);
    }
  }
  return out + data;
}

// A font of `count` glyphs without outline from U+`first` on, glyph i's
// colour bitmap the PNG `png(i)` in a strike of `ppem` pixels per em; and
// the text of them all, a line feed after every `per_line` of them.
template <class Png>
std::pair<std::string, std::string> pictures_font(const std::string& family, int count, char32_t first,
                                                  int ppem, Png png, int per_line = 1 << 30) {
  Options o{.family = family, .bitmap_ppem = ppem};
  std::string text;
  for (int i = 0; i < count; ++i) {
    const auto bytes = png(i);
    o.bitmap_pngs.emplace_back(bytes.begin(), bytes.end());
    o.bitmap_chars.push_back(first + static_cast<char32_t>(i));
    common::append_utf8(text, first + static_cast<char32_t>(i));
    if (i % per_line == per_line - 1) text += '\n';
  }
  return {make_font(o), text};
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace test_font
