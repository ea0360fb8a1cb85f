/*
 * Builds the font collection that text layout queries: fontconfig's installed fonts become
 * families, per-generic platform defaults and a fallback list, held in one immutable SystemFonts.
 * Font files are read into faces with names, attributes, coverage and fontconfig patterns, and
 * `register_faces` merges them into a shared store. The store's data is replaced whole under its
 * mutex (copy on write): `publish` attaches a fallback ranking and bumps the version, and each
 * FontCollection copy compares that version in `sync` before lookups. FontFace opens its HarfBuzz
 * face lazily, once, from a process-wide blob cache or its registered source.
 */
#include "renderer_core/text/font_collection.hpp"

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <sys/stat.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <unordered_set>

#include "common/os_error.hpp"
#include "platform/file_io.hpp"
#include "renderer_core/text/fallback_order.hpp"
#include "renderer_core/text/font_patterns.hpp"
#include "renderer_core/text/font_source.hpp"

namespace renderer_core {

namespace {

// Indexed by the GenericFamily enumerators, so this order must match the enum's;
// parse_generic_family and generic_family_name rely on it.
constexpr std::array<std::string_view, kGenericFamilyCount> kGenericNames{
    "serif",         "sans-serif",   "monospace",  "cursive", "fantasy", "system-ui", "ui-serif",
    "ui-sans-serif", "ui-monospace", "ui-rounded", "emoji",   "math",    "fangsong"};

// A character each platform default must cover, or 0 for a generic without
// a platform default (the ui-* families).
constexpr std::array<char32_t, kGenericFamilyCount> kGenericProbe{U'a', U'a', U'a', U'a',    U'a',   U'a',  0,
                                                                  0,    0,    0,    0x1F600, 0x2211, 0x4E00};

// Incremented only in register_faces, by the number of faces copied when an already registered
// family grows; read through detail::family_faces_copied.
std::atomic<std::uint64_t> g_family_faces_copied{0};

// System font files are shared by every face cut from them and read once per
// process.
struct FontDataCache {
  // Guards both lookup and insertion, so two threads opening one path create a single blob.
  std::mutex mutex;
  // Keyed by path; the map holds one reference to each blob and never releases it, while callers
  // get a reference of their own.
  std::unordered_map<std::string, hb_blob_t*> blobs;
};

FontDataCache& font_data_cache() {
  // Allocated with new and never deleted, so no static destructor runs at exit and the cached
  // blobs are never destroyed.
  static FontDataCache* cache = new FontDataCache();  // lives until the process ends
  return *cache;
}

// Returns a new reference the caller must destroy. A file that cannot be read is not cached, so a
// later call for the same path tries again.
hb_blob_t* shared_file_blob(const std::string& path) {
  FontDataCache& cache = font_data_cache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.blobs.find(path);
  if (it != cache.blobs.end()) return hb_blob_reference(it->second);
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
  if (!blob) return nullptr;
  cache.blobs.emplace(path, blob);
  return hb_blob_reference(blob);
}

}  // namespace

namespace detail {
std::uint64_t family_faces_copied() {
  return g_family_faces_copied.load(std::memory_order_relaxed);
}
}  // namespace detail

// Linear scan over the 13 names; the index found is cast to the enum, so "sans-serif" gives
// SansSerif while "Sans-Serif" gives nullopt.
std::optional<GenericFamily> parse_generic_family(std::string_view name) {
  for (std::size_t i = 0; i < kGenericNames.size(); ++i) {
    if (kGenericNames[i] == name) return static_cast<GenericFamily>(i);
  }
  return std::nullopt;
}

// No bounds check: `g` must be one of the enumerators.
std::string_view generic_family_name(GenericFamily g) {
  return kGenericNames[static_cast<std::size_t>(g)];
}

// Decodes UTF-8 with ICU, lowers each code point with u_tolower (one code point to one), and
// re-encodes it, e.g. "DejaVu Sans" -> "dejavu sans". The output's byte length may differ from the
// input's, so the reserve is only a hint.
std::string fold_family_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto len = static_cast<std::int32_t>(name.size());
  std::int32_t pos = 0;
  while (pos < len) {
    UChar32 c;
    U8_NEXT(s, pos, len, c);
    // U8_NEXT yields a negative value for an ill-formed sequence; each one becomes U+FFFD, so
    // folding never fails.
    if (c < 0) c = 0xFFFD;
    c = u_tolower(c);
    char buf[4];
    std::int32_t n = 0;
    // Four bytes hold any code point's UTF-8 encoding, which is why the unchecked append is enough
    // here.
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buf), n, c);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// A system face: `file_` stays null, so `source()` and `face()` go through the path and the shared
// blob cache.
FontFace::FontFace(std::string path, unsigned index, int named_instance, Attributes attrs)
    : source_(std::move(path)), index_(index), named_instance_(named_instance), attrs_(attrs) {}

// A registered face: the path comes from the source, and named_instance_ keeps its default of -1.
FontFace::FontFace(std::shared_ptr<const FontSource> file, unsigned index, Attributes attrs)
    : file_(std::move(file)), index_(index), attrs_(attrs) {}

// face_ is set only when `face()` kept a face with glyphs; otherwise there is nothing to release.
FontFace::~FontFace() {
  if (face_) hb_face_destroy(face_);
}

const std::string& FontFace::source() const {
  return file_ ? file_->path() : source_;
}

// The work runs once per object and concurrent callers wait for it; a failure is remembered too,
// so a face that cannot be read stays null on every later call. Faces with no glyphs (e.g. an
// index past the file's faces) are dropped so callers see null, and the kept face is made
// immutable so threads can share it.
hb_face_t* FontFace::face() const {
  std::call_once(once_, [this] {
    hb_blob_t* blob = file_ ? file_->blob() : shared_file_blob(source_);
    if (!blob) return;
    hb_face_t* f = hb_face_create(blob, index_);
    // The face holds its own reference to the blob, so this call's reference is released here.
    hb_blob_destroy(blob);
    if (hb_face_get_glyph_count(f) == 0) {
      hb_face_destroy(f);
      return;
    }
    hb_face_make_immutable(f);
    face_ = f;
  });
  return face_;
}

// Narrows the family's faces in three passes (stretch, then style, then weight); each pass keeps
// at least one candidate, so a non-empty family always yields a face. A non-finite weight is
// treated as 400.
FontFaceRef best_face(const FontFamily& family, float weight, FontStyle style) {
  if (family.faces.empty()) return nullptr;
  if (!std::isfinite(weight)) weight = 400;
  std::vector<const FontFaceRef*> cands;
  cands.reserve(family.faces.size());
  for (const auto& f : family.faces) cands.push_back(&f);

  // Width: normal if present, else the nearest narrower, else the nearest wider.
  auto stretch = [](const FontFaceRef* f) { return (*f)->attributes().stretch; };
  float best_stretch = 0;
  bool have = false;
  for (auto* f : cands) {
    // Any face at exactly 100% width makes normal width the choice.
    if (stretch(f) == 100) best_stretch = 100, have = true;
  }
  if (!have) {
    // Without a normal face: `narrow` becomes the widest below 100, `wide` the narrowest above it.
    // Stretches {75, 87.5, 125} choose 87.5; {112.5, 125} choose 112.5.
    float narrow = -1, wide = 1e9f;
    for (auto* f : cands) {
      float s = stretch(f);
      if (s < 100)
        narrow = std::max(narrow, s);
      else
        wide = std::min(wide, s);
    }
    best_stretch = narrow >= 0 ? narrow : wide;
  }
  // best_stretch is one of the candidates' own values, so at least one face survives.
  std::erase_if(cands, [&](const FontFaceRef* f) { return stretch(f) != best_stretch; });

  // Style: italic falls back to oblique, then normal; normal to oblique, then italic.
  std::array<FontStyle, 3> order =
      style == FontStyle::Normal   ? std::array{FontStyle::Normal, FontStyle::Oblique, FontStyle::Italic}
      : style == FontStyle::Italic ? std::array{FontStyle::Italic, FontStyle::Oblique, FontStyle::Normal}
                                   : std::array{FontStyle::Oblique, FontStyle::Italic, FontStyle::Normal};
  // The first style in the order that any candidate has wins, and only its faces remain; a request
  // for oblique prefers italic over normal.
  for (FontStyle s : order) {
    if (std::any_of(cands.begin(), cands.end(), [&](auto* f) { return (*f)->attributes().style == s; })) {
      std::erase_if(cands, [&](auto* f) { return (*f)->attributes().style != s; });
      break;
    }
  }

  // Weight, as CSS orders the candidates around the desired weight.
  auto rank = [&](float w) -> std::pair<int, float> {
    // Ranks compare as pairs, group first and then distance, and the smallest wins. For weight
    // 400: 500 is (1,100), 300 is (2,100), 600 is (3,200). For 300, 200 (1,100) beats 400 (2,100);
    // for 600, 700 (1,100) beats 500 (2,100).
    if (w == weight) return {0, 0};
    if (weight >= 400 && weight <= 500) {
      if (w > weight && w <= 500) return {1, w - weight};
      if (w < weight) return {2, weight - w};
      return {3, w - weight};
    }
    if (weight < 400) {
      if (w < weight) return {1, weight - w};
      return {2, w - weight};
    }
    if (w > weight) return {1, w - weight};
    return {2, weight - w};
  };
  const FontFaceRef* best = nullptr;
  std::pair<int, float> best_rank{};
  for (auto* f : cands) {
    auto r = rank((*f)->attributes().weight);
    // Strict comparison: among equal ranks the face earliest in the family's list is kept.
    if (!best || r < best_rank) best = f, best_rank = r;
  }
  return *best;
}

// ---------------------------------------------------------------------------

struct SystemFonts {
  // Each family keeps the spelling of its first pattern that named it.
  std::unordered_map<std::string, FontFamilyRef> families;  // by folded name
  // Indexed by GenericFamily; null where a generic has no probe or no sorted font qualified.
  std::array<FontFamilyRef, kGenericFamilyCount> defaults{};
  std::vector<FallbackFont> fallback;
  // Owned: either loaded here or an extra reference on the caller's configuration, released in the
  // destructor.
  FcConfig* config = nullptr;  // a reference, for the fallback ranking
  ~SystemFonts() {
    fallback.clear();  // its patterns before the configuration
    if (config) FcConfigDestroy(config);
  }
};

// Shared by every copy of one collection; `data` is only ever replaced, under `mutex`, never
// edited in place.
struct FontCollection::Store {
  std::mutex mutex;
  std::shared_ptr<const FontStoreData> data;
  std::atomic<std::uint64_t> version{0};  // 1 once `create` publishes the first data
};

namespace {

// Only TrueType and CFF fonts are kept; a pattern without a format is refused.
bool usable_format(FcPattern* p) {
  FcChar8* fmt = nullptr;
  if (FcPatternGetString(p, FC_FONTFORMAT, 0, &fmt) != FcResultMatch) return false;
  std::string_view f(reinterpret_cast<const char*>(fmt));
  return f == "TrueType" || f == "CFF";
}

// Fields fontconfig does not report keep their defaults (400, Normal, 100). Weight and width may
// be stored as a double or an integer, so both are tried, and weight is converted from
// fontconfig's scale to OpenType's.
FontFace::Attributes fc_attributes(FcPattern* p) {
  FontFace::Attributes a;
  double w = 0;
  if (FcPatternGetDouble(p, FC_WEIGHT, 0, &w) == FcResultMatch) {
    a.weight = static_cast<float>(FcWeightToOpenTypeDouble(w));
  } else {
    int wi = 0;
    if (FcPatternGetInteger(p, FC_WEIGHT, 0, &wi) == FcResultMatch) {
      a.weight = static_cast<float>(FcWeightToOpenTypeDouble(wi));
    }
  }
  int slant = 0;
  if (FcPatternGetInteger(p, FC_SLANT, 0, &slant) == FcResultMatch) {
    // FC_SLANT_OBLIQUE is the larger constant, so it is tested first; anything below
    // FC_SLANT_ITALIC is Normal.
    a.style = slant >= FC_SLANT_OBLIQUE  ? FontStyle::Oblique
              : slant >= FC_SLANT_ITALIC ? FontStyle::Italic
                                         : FontStyle::Normal;
  }
  double width = 100;
  if (FcPatternGetDouble(p, FC_WIDTH, 0, &width) == FcResultMatch) {
    a.stretch = static_cast<float>(width);
  } else {
    int wi = 100;
    if (FcPatternGetInteger(p, FC_WIDTH, 0, &wi) == FcResultMatch) a.stretch = static_cast<float>(wi);
  }
  return a;
}

// A NUL cannot occur in a path, so "a" with index 12 and "a1" with index 2 give different keys.
std::string face_key(const char* file, int index) {
  return std::string(file) + '\0' + std::to_string(index);
}

std::shared_ptr<SystemFonts> enumerate_system_fonts(FcConfig* given) {
  auto sys = std::make_shared<SystemFonts>();
  // A configuration of our own rather than fontconfig's process default,
  // which is never freed.
  FcConfig* cfg = given ? given : FcInitLoadConfigAndFonts();
  // Without a configuration the result is empty, with a null config.
  if (!cfg) return sys;
  // The configuration's system fonts only: it may also hold the fonts of
  // font directories, which the collection registers from their bytes.
  FcFontSet* system_set = FcConfigGetFonts(cfg, FcSetSystem);
  // The list and sort calls take an array of sets; with a count of 0 when the system set is
  // missing, they find nothing.
  int system_sets = system_set ? 1 : 0;
  FcPattern* all = FcPatternCreate();
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, FC_WIDTH,
                                     FC_FONTFORMAT, FC_VARIABLE, nullptr);
  // The empty pattern matches every font; only the named properties are copied into the result.
  FcFontSet* fs = FcFontSetList(cfg, &system_set, system_sets, all, os);
  FcObjectSetDestroy(os);
  FcPatternDestroy(all);

  std::unordered_map<std::string, std::shared_ptr<FontFamily>> building;
  std::unordered_map<std::string, FontFaceRef> faces_by_file;  // file + index -> face
  for (int i = 0; fs && i < fs->nfont; ++i) {
    FcPattern* p = fs->fonts[i];
    FcBool variable = FcFalse;
    // Fonts fontconfig marks as variable are skipped; the patterns kept may still carry a named
    // instance in their index.
    if (FcPatternGetBool(p, FC_VARIABLE, 0, &variable) == FcResultMatch && variable) continue;
    if (!usable_format(p)) continue;
    FcChar8* file = nullptr;
    if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch) continue;
    int index = 0;
    // A missing index leaves 0; the result is ignored on purpose.
    FcPatternGetInteger(p, FC_INDEX, 0, &index);
    const char* path = reinterpret_cast<const char*>(file);
    auto key = face_key(path, index);
    // A file and index listed twice keeps the face made first.
    if (faces_by_file.count(key)) continue;
    // The index packs the named instance, plus one, above its low 16 bits: 0x20001 gives face 1,
    // instance 1, and 3 gives face 3, instance -1.
    int instance = (index >> 16) - 1;
    auto face = std::make_shared<const FontFace>(std::string(path), static_cast<unsigned>(index & 0xFFFF),
                                                 instance, fc_attributes(p));
    faces_by_file.emplace(key, face);
    std::unordered_set<std::string> joined;
    FcChar8* fam = nullptr;
    // A pattern may list several family names; the face joins each of them once per folded name,
    // even when two spellings fold alike.
    for (int n = 0; FcPatternGetString(p, FC_FAMILY, n, &fam) == FcResultMatch; ++n) {
      std::string name(reinterpret_cast<const char*>(fam));
      std::string folded = fold_family_name(name);
      if (!joined.insert(folded).second) continue;
      auto& family = building[folded];
      if (!family) {
        family = std::make_shared<FontFamily>();
        family->name = name;
      }
      family->faces.push_back(face);
    }
  }
  if (fs) FcFontSetDestroy(fs);
  // Families are complete only after every pattern has been read, so they are published to `sys`
  // here.
  for (auto& [k, v] : building) sys->families.emplace(k, v);

  // Returns the first of the pattern's names that has an enumerated family; fonts skipped above
  // (variable or unusable) may have none.
  auto family_of = [&](FcPattern* p) -> FontFamilyRef {
    FcChar8* fam = nullptr;
    for (int n = 0; FcPatternGetString(p, FC_FAMILY, n, &fam) == FcResultMatch; ++n) {
      auto it = sys->families.find(fold_family_name(reinterpret_cast<const char*>(fam)));
      if (it != sys->families.end()) return it->second;
    }
    return nullptr;
  };
  // Sorts the system fonts as a match for `family` would, after applying the configuration's and
  // the default substitutions. The caller destroys the set it returns.
  auto sorted_for = [&](std::string_view family, FcBool trim) {
    FcPattern* pat = FcPatternCreate();
    // fontconfig copies the string, so the temporary may die at the end of this statement.
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(std::string(family).c_str()));
    FcConfigSubstitute(cfg, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res;
    FcFontSet* sorted = FcFontSetSort(cfg, &system_set, system_sets, pat, trim, nullptr, &res);
    FcPatternDestroy(pat);
    return sorted;
  };

  // Platform defaults: the first font fontconfig offers for the generic name
  // that we can shape and that covers a character typical of the generic.
  for (std::size_t g = 0; g < kGenericFamilyCount; ++g) {
    // The ui-* generics have a probe of 0 and so get no platform default.
    if (kGenericProbe[g] == 0) continue;
    FcFontSet* sorted = sorted_for(kGenericNames[g], FcFalse);
    for (int i = 0; sorted && i < sorted->nfont; ++i) {
      FcPattern* p = sorted->fonts[i];
      if (!usable_format(p)) continue;
      FcCharSet* cs = nullptr;
      // The font must report a character set containing the generic's probe; otherwise the next
      // sorted font is tried.
      if (FcPatternGetCharSet(p, FC_CHARSET, 0, &cs) != FcResultMatch ||
          !FcCharSetHasChar(cs, kGenericProbe[g])) {
        continue;
      }
      // A covering font whose family was not enumerated is passed over, and the search continues.
      if (auto fam = family_of(p)) {
        sys->defaults[g] = fam;
        break;
      }
    }
    if (sorted) FcFontSetDestroy(sorted);
  }

  // Every installed font for fallback (fallback_order.hpp ranks them for
  // each text).
  for (int i = 0; system_set && i < system_set->nfont; ++i) {
    FcPattern* p = system_set->fonts[i];
    if (!usable_format(p)) continue;
    FcCharSet* cs = nullptr;
    FcChar8* file = nullptr;
    if (FcPatternGetCharSet(p, FC_CHARSET, 0, &cs) != FcResultMatch) continue;
    if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch) continue;
    int index = 0;
    FcPatternGetInteger(p, FC_INDEX, 0, &index);
    auto it = faces_by_file.find(face_key(reinterpret_cast<const char*>(file), index));
    // Only faces made during enumeration, which excludes variable and duplicate patterns, with a
    // known family become fallbacks.
    if (it == faces_by_file.end() || !family_of(p)) continue;
    FcBool colour = FcFalse;
    FcPatternGetBool(p, FC_COLOR, 0, &colour);
    // The font set owns `p`; the extra reference, held in `patterns`, keeps it (and the charset
    // `cs` points into) alive for as long as this fallback entry lives.
    FcPatternReference(p);
    sys->fallback.push_back({it->second, cs, nullptr, colour == FcTrue, {adopt_pattern(p)}});
  }
  // A given configuration gets its own reference so the destructor's FcConfigDestroy balances it;
  // a loaded one is handed over as is.
  sys->config = given ? FcConfigReference(given) : cfg;
  return sys;
}

// Tries English first, then lets HarfBuzz choose any language. The first call measures the name;
// the buffer adds one byte for the terminator, and the resize to the written size drops it. Empty
// when the face has no such name.
std::string ot_name(hb_face_t* face, hb_ot_name_id_t id) {
  for (hb_language_t lang : {hb_language_from_string("en", -1), HB_LANGUAGE_INVALID}) {
    unsigned len = hb_ot_name_get_utf8(face, id, lang, nullptr, nullptr);
    if (len == 0) continue;
    std::string out(len + 1, '\0');
    unsigned size = len + 1;
    hb_ot_name_get_utf8(face, id, lang, &size, out.data());
    out.resize(size);
    return out;
  }
  return {};
}

// Style values come from the face's tables through hb_style. An italic value above 0.5 means
// Italic, and a non-zero slant angle means Oblique.
FontFace::Attributes ot_attributes(hb_face_t* face) {
  hb_font_t* font = hb_font_create(face);
  FontFace::Attributes a;
  a.weight = hb_style_get_value(font, HB_STYLE_TAG_WEIGHT);
  a.stretch = hb_style_get_value(font, HB_STYLE_TAG_WIDTH);
  if (hb_style_get_value(font, HB_STYLE_TAG_ITALIC) > 0.5f)
    a.style = FontStyle::Italic;
  else if (hb_style_get_value(font, HB_STYLE_TAG_SLANT_ANGLE) != 0)
    a.style = FontStyle::Oblique;
  hb_font_destroy(font);
  // The negated comparisons also catch NaN: a weight outside 1..1000 becomes 400 and a
  // non-positive stretch becomes 100.
  if (!(a.weight >= 1 && a.weight <= 1000)) a.weight = 400;
  if (!(a.stretch > 0)) a.stretch = 100;
  return a;
}

}  // namespace

// The empty data is published under the mutex, as `publish` requires, which makes the version 1;
// `sync` then takes it into this copy.
FontCollection FontCollection::create(FcConfig* config) {
  FontCollection c;
  c.store_ = std::make_shared<Store>();
  c.system_ = enumerate_system_fonts(config);
  {
    std::lock_guard lock(c.store_->mutex);
    c.publish(std::make_shared<FontStoreData>());
  }
  c.sync();
  return c;
}

// Fast path without the lock: nothing to do when the version matches. The version is read again
// under the mutex because another publish may have happened in between, and `publish` changes data
// and version together under that mutex.
void FontCollection::sync() {
  std::uint64_t v = store_->version.load(std::memory_order_acquire);
  if (v == seen_) return;
  std::lock_guard lock(store_->mutex);
  data_ = store_->data;
  seen_ = store_->version.load(std::memory_order_relaxed);
}

std::uint64_t FontCollection::generation() {
  sync();
  return seen_;
}

// System families never change after `create`, so no sync is needed; `folded` must already be
// folded.
FontFamilyRef FontCollection::find_system_family(std::string_view folded) const {
  auto it = system_->families.find(std::string(folded));
  return it == system_->families.end() ? nullptr : it->second;
}

// A registered family shadows a system family with the same folded name.
FontFamilyRef FontCollection::find_family(std::string_view name) {
  sync();
  std::string folded = fold_family_name(name);
  auto it = data_->registered.find(folded);
  if (it != data_->registered.end()) return it->second;
  return find_system_family(folded);
}

// At most two entries, alias first; empty when the generic has neither.
std::vector<FontFamilyRef> FontCollection::generic_families(GenericFamily g) {
  sync();
  std::vector<FontFamilyRef> out;
  auto i = static_cast<std::size_t>(g);
  if (data_->aliases[i]) out.push_back(data_->aliases[i]);
  if (system_->defaults[i]) out.push_back(system_->defaults[i]);
  return out;
}

// Finds the first range starting after `c`; `c` is covered when the range before it ends at or
// after `c`. With {(0x20,0x7E),(0xA0,0xFF)}: 0x41 is covered, 0x90 falls in the gap, 0x10 has no
// range before it.
bool ranges_have(const CharRanges& ranges, char32_t c) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                             [](char32_t v, const std::pair<char32_t, char32_t>& r) { return v < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->second;
}

namespace {

// What registration makes of one face's tables.
struct FaceTraits {
  // Typographic family first, then the font family name, without duplicates.
  std::vector<std::string> names;
  FontFace::Attributes attrs;
  // Shared among every face with the same cmap and maxp records.
  std::shared_ptr<const CharRanges> ranges;
};

// A tag missing from the directory yields a record with zeros after the tag, so faces that all
// lack a table share one cache entry.
FontTableRecord record_of(const std::vector<FontTableRecord>& tables, std::uint32_t tag) {
  for (const FontTableRecord& r : tables) {
    if (r.tag == tag) return r;
  }
  return {tag, 0, 0};
}

// The faces of one file as registration reads them. Faces of a collection
// often share tables (or whole table directories): what is made of a table
// is made once and shared, so that a file of thousands of faces pointing at
// one large character map costs what that map costs. Faces whose tables
// overlap without being the same are not recognised as sharing: the
// reader's budget bounds them.
class FaceTraitsReader {
 public:
  // Keeps a reference only: `reader` must outlive this object.
  explicit FaceTraitsReader(FontTableReader& reader) : reader_(reader) {}

  // None when the face has no glyphs or no family name.
  std::optional<FaceTraits> read(const std::vector<FontTableRecord>& tables) {
    // Faces with identical table directories get the same result, a nullopt included, without
    // reading anything again.
    auto known = by_directory_.find(tables);
    if (known != by_directory_.end()) return known->second;
    hb_face_t* face = reader_.face(tables);
    std::optional<FaceTraits> traits;
    // Faces without glyphs or without a family name yield nullopt, which is cached as well.
    if (hb_face_get_glyph_count(face) > 0) {
      FaceTraits t;
      t.names = names(face, tables);
      if (!t.names.empty()) {
        t.attrs = ot_attributes(face);
        t.ranges = ranges(face, tables);
        traits = std::move(t);
      }
    }
    hb_face_destroy(face);
    by_directory_.emplace(tables, traits);
    return traits;
  }

 private:
  std::vector<std::string> names(hb_face_t* face, const std::vector<FontTableRecord>& tables) {
    // The first face with a given name record computes its names; later faces with the same record
    // reuse them.
    auto [it, added] = by_name_table_.try_emplace(record_of(tables, HB_TAG('n', 'a', 'm', 'e')));
    if (added) {
      // Typographic "Foo" with family "Foo Light" gives {"Foo", "Foo Light"}; when both are "Foo",
      // just {"Foo"}.
      for (hb_ot_name_id_t id : {HB_OT_NAME_ID_TYPOGRAPHIC_FAMILY, HB_OT_NAME_ID_FONT_FAMILY}) {
        std::string n = ot_name(face, id);
        if (!n.empty() && std::find(it->second.begin(), it->second.end(), n) == it->second.end()) {
          it->second.push_back(n);
        }
      }
    }
    return it->second;
  }

  // The characters the face maps: from its character map, as far as its
  // glyph count allows.
  std::shared_ptr<const CharRanges> ranges(hb_face_t* face, const std::vector<FontTableRecord>& tables) {
    // maxp is part of the key because the glyph count it holds bounds the mapped characters, so
    // faces sharing a cmap but not a maxp are read separately.
    auto [it, added] = by_char_map_.try_emplace(std::pair(record_of(tables, HB_TAG('c', 'm', 'a', 'p')),
                                                          record_of(tables, HB_TAG('m', 'a', 'x', 'p'))));
    if (added) {
      auto ranges = std::make_shared<CharRanges>();
      hb_set_t* unicodes = hb_set_create();
      hb_face_collect_unicodes(face, unicodes);
      hb_codepoint_t first = HB_SET_VALUE_INVALID, last = HB_SET_VALUE_INVALID;
      while (hb_set_next_range(unicodes, &first, &last)) ranges->emplace_back(first, last);
      hb_set_destroy(unicodes);
      it->second = std::move(ranges);
    }
    return it->second;
  }

  FontTableReader& reader_;
  std::map<std::vector<FontTableRecord>, std::optional<FaceTraits>> by_directory_;
  std::map<FontTableRecord, std::vector<std::string>> by_name_table_;
  std::map<std::pair<FontTableRecord, FontTableRecord>, std::shared_ptr<const CharRanges>> by_char_map_;
};

// What the tables read for registering the faces of a file may add up to:
// twice its bytes and a megabyte. Real collections, whose fonts share
// whole tables or none, read each table once and stay far below.
std::uint64_t table_budget(std::uint64_t extent) {
  // A file whose extent is 1,000,000 bytes gets 2,000,000 + 1,048,576 = 3,048,576 bytes. Called
  // only after the extent has passed the kMaxFontFileBytes check.
  return 2 * extent + (std::uint64_t{1} << 20);
}

}  // namespace

// Opens the file, reads its header against the file's size, then reads each announced font's
// traits and patterns with separate budgets of one size. A non-font file gives an empty result
// rather than an error.
common::Result<FontFileFaces> read_font_faces(const std::filesystem::path& path) {
  QM_TRY(platform::UniqueFd opened, platform::open_regular_file(path));
  struct stat st {};
  if (::fstat(opened.get(), &st) != 0) return common::os_error(errno);
  QM_TRY(FontFileHeader header,
         read_font_header(opened, static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0))));
  FontFileFaces found;
  if (header.kind == FontFileKind::None) return found;
  // Refused now rather than when text first uses it.
  if (header.extent > kMaxFontFileBytes) return common::Error("file too large");
  QM_TRY(std::shared_ptr<const FontSource> source,
         FontSource::open(path, std::move(opened), st, header.extent));
  FontTableReader tables(source, table_budget(header.extent));
  FaceTraitsReader traits(tables);
  FontPatternReader patterns(source, header.extent, table_budget(header.extent));
  found.fonts = header.fonts.size();
  // `i` is the face's index within the file, which FontFace later opens.
  for (unsigned i = 0; i < header.fonts.size(); ++i) {
    std::optional<FaceTraits> t = traits.read(header.fonts[i]);
    // The budget is checked after each read: once exceeded, the face just read is dropped too, and
    // `fonts` still reports every font the header announced.
    if (tables.over_budget()) {
      found.cut = true;
      break;
    }
    if (!t) continue;
    found.faces.push_back({std::make_shared<const FontFace>(source, i, t->attrs), std::move(t->names),
                           std::move(t->ranges), patterns.read(i, header.fonts[i])});
  }
  return found;
}

// Counts first, so a call with nothing to add neither locks nor changes the version.
std::size_t FontCollection::register_faces(std::vector<FontFileFaces> files) {
  std::size_t added = 0;
  for (const auto& file : files) added += file.faces.size();
  if (added == 0) return 0;

  std::lock_guard lock(store_->mutex);
  // The copy shares every family pointer with the current data; only families that grow are
  // replaced below, so older snapshots never see a change.
  auto next = std::make_shared<FontStoreData>(*store_->data);
  // A family that grows is copied once per registration, however many of
  // its faces join it.
  std::unordered_map<std::string, std::shared_ptr<FontFamily>> grown;
  // The files as fontconfig would list their directories' fonts
  // (FontStoreData::fallback): by depth, directory and path.
  auto depth = [](const FontFileFaces& f) { return std::distance(f.within.begin(), f.within.end()); };
  std::stable_sort(files.begin(), files.end(), [&](const FontFileFaces& a, const FontFileFaces& b) {
    const auto da = depth(a), db = depth(b);
    if (da != db) return da < db;
    if (a.dir != b.dir) return a.dir < b.dir;
    return a.within.compare(b.within) < 0;
  });
  for (auto& file : files) {
    for (auto& f : file.faces) {
      std::unordered_set<std::string> joined;
      for (auto& name : f.names) {
        std::string folded = fold_family_name(name);
        if (!joined.insert(folded).second) continue;
        // Per folded name, one new family per call: a copy of an existing registered family or a
        // fresh one, installed in `next` and then appended to.
        std::shared_ptr<FontFamily>& family = grown[folded];
        if (!family) {
          family = std::make_shared<FontFamily>();
          auto it = next->registered.find(folded);
          if (it != next->registered.end()) {
            *family = *it->second;
            g_family_faces_copied.fetch_add(family->faces.size(), std::memory_order_relaxed);
          } else {
            family->name = name;
          }
          // Only `next` sees the new family; the published data keeps the old one.
          next->registered[folded] = family;
        }
        family->faces.push_back(f.face);
      }
      // As fontconfig's scan edits what it finds, by the rules of its
      // configuration.
      for (const FontPattern& p : f.patterns) {
        // The patterns are edited in place, and only when a configuration exists.
        if (system_->config) FcConfigSubstitute(system_->config, p.get(), FcMatchScan);
      }
      // Without patterns the face falls back to its character map, with no charset, and counts as
      // possibly coloured.
      FallbackFont fallback{f.face, nullptr, f.ranges, true, std::move(f.patterns)};
      if (!fallback.patterns.empty()) {
        FcPattern* p = fallback.patterns.front().get();
        FcCharSet* cs = nullptr;
        // The charset belongs to the pattern, which this entry keeps alive in `patterns`.
        if (FcPatternGetCharSet(p, FC_CHARSET, 0, &cs) == FcResultMatch) fallback.charset = cs;
        FcBool colour = FcFalse;
        FcPatternGetBool(p, FC_COLOR, 0, &colour);
        fallback.may_be_colour = colour == FcTrue;
      }
      // Entries follow the sorted files, then each file's faces in their order.
      next->fallback.push_back(std::move(fallback));
    }
  }
  publish(std::move(next));
  return added;
}

// Aliases compare by pointer identity; passing null clears an alias.
bool FontCollection::set_generic_family(GenericFamily g, FontFamilyRef family) {
  std::lock_guard lock(store_->mutex);
  auto i = static_cast<std::size_t>(g);
  if (store_->data->aliases[i] == family) return false;
  auto next = std::make_shared<FontStoreData>(*store_->data);
  next->aliases[i] = std::move(family);
  publish(std::move(next));
  return true;
}

// The caller holds the store's mutex. The ranking is built before the data is stored, so all
// published data carries one, and the release increment pairs with the acquire load in `sync`.
void FontCollection::publish(std::shared_ptr<FontStoreData> next) {
  next->ranking = std::make_shared<const FallbackRanking>(*next, system_, system_->fallback, system_->config);
  store_->data = std::move(next);
  store_->version.fetch_add(1, std::memory_order_release);
}

FcConfig* FontCollection::fc_config() const {
  return system_->config;
}

std::span<const FallbackFont> FontCollection::system_fallbacks() const {
  return system_->fallback;
}

// Does not sync: this is the data as of this copy's last lookup or `generation` call.
std::shared_ptr<const FontStoreData> FontCollection::store_data() const {
  return data_;
}

}  // namespace renderer_core
