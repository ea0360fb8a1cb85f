#pragma once
// The font collection that text layout uses: installed system fonts (through
// fontconfig), fonts registered from bytes (font directories), and the
// mapping of the 13 generic families.
//
// Registered families and the generic-family mapping live in one shared,
// versioned store. A `FontCollection` is a cheap copy that refers to that
// store: before every lookup it compares the version it last saw with the
// store's and refreshes its snapshot when behind, so copies held by other
// threads see later registrations and aliases at their next lookup.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"

// fontconfig's and HarfBuzz's handles, named only (their headers are for the
// files that use them).
typedef struct _FcCharSet FcCharSet;
typedef struct _FcConfig FcConfig;
typedef struct _FcPattern FcPattern;
typedef struct hb_face_t hb_face_t;

namespace renderer_core {

class FontSource;

enum class FontStyle : std::uint8_t { Normal, Italic, Oblique };

// The generic families of CSS Fonts Level 4, in this order.
enum class GenericFamily : std::uint8_t {
  Serif,
  SansSerif,
  Monospace,
  Cursive,
  Fantasy,
  SystemUi,
  UiSerif,
  UiSansSerif,
  UiMonospace,
  UiRounded,
  Emoji,
  Math,
  FangSong,
};
inline constexpr std::size_t kGenericFamilyCount = 13;

// Exact, case-sensitive match against the lower-case names ("sans-serif").
std::optional<GenericFamily> parse_generic_family(std::string_view name);
std::string_view generic_family_name(GenericFamily g);

// Family names compare case-insensitively: each code point lowered by the
// Unicode rules.
std::string fold_family_name(std::string_view name);

// One face of a font file, a system font or one of a font directory, read
// when text first uses it: a system font through the process-wide
// font-data cache, a registered one from its file as it was registered
// (font_source.hpp).
class FontFace {
 public:
  struct Attributes {
    float weight = 400;
    FontStyle style = FontStyle::Normal;
    float stretch = 100;  // percent of normal width
  };

  // A system font, mapped as fontconfig found it.
  FontFace(std::string path, unsigned index, int named_instance, Attributes attrs);
  // A font of a font directory.
  FontFace(std::shared_ptr<const FontSource> file, unsigned index, Attributes attrs);
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;
  ~FontFace();

  // The face, or null when its file cannot be read or holds no such face.
  hb_face_t* face() const;
  const std::string& source() const;
  unsigned index() const { return index_; }
  // Named instance of a variable font, or -1.
  int named_instance() const { return named_instance_; }
  const Attributes& attributes() const { return attrs_; }

 private:
  std::string source_;
  std::shared_ptr<const FontSource> file_;
  unsigned index_ = 0;
  int named_instance_ = -1;
  Attributes attrs_;
  mutable std::once_flag once_;
  mutable hb_face_t* face_ = nullptr;
};
using FontFaceRef = std::shared_ptr<const FontFace>;

struct FontFamily {
  std::string name;
  std::vector<FontFaceRef> faces;
};
using FontFamilyRef = std::shared_ptr<const FontFamily>;

// The best face of a family for a weight and style, following the CSS font
// matching order (width closest to normal, then style, then weight).
FontFaceRef best_face(const FontFamily& family, float weight, FontStyle style);

// The installed fonts, enumerated once per process.
struct SystemFonts;

// The characters a font maps: ascending, disjoint, inclusive ranges.
using CharRanges = std::vector<std::pair<char32_t, char32_t>>;
bool ranges_have(const CharRanges& ranges, char32_t c);

// A font that fallback may take for text no family of a stack covers
// (fallback_order.hpp ranks them).
struct FallbackFont {
  FontFaceRef face;
  // The face's coverage as fontconfig describes it; for a registered face
  // fontconfig could not describe, its character map.
  const FcCharSet* charset = nullptr;
  std::shared_ptr<const CharRanges> ranges;
  // False for a font fontconfig says has no colour glyphs.
  bool may_be_colour = true;
  // Fontconfig's descriptions of the face, by which fallback ranks it (own
  // the charset): the one fontconfig found of an installed face, those its
  // scan makes of a registered one (font_patterns.hpp); none for a
  // registered face fontconfig could not describe.
  std::vector<std::shared_ptr<FcPattern>> patterns;  // FontPattern
};

class FallbackRanking;  // fallback_order.hpp

// Data of the shared store; immutable once published.
struct FontStoreData {
  std::unordered_map<std::string, FontFamilyRef> registered;  // by folded name
  std::array<FontFamilyRef, kGenericFamilyCount> aliases{};
  // Every registered face for fallback: in the order of the loads, and in
  // one as fontconfig lists the fonts of the directories it is given
  // (which decides between fonts it ranks alike): a directory's files by
  // name (faces by their place in a file) before its subdirectories', and
  // the files of all directories at one depth below those given before
  // those of directories one deeper, the directories in the order given.
  std::vector<FallbackFont> fallback;
  // The fallback orders of this data (of its registered fonts and aliases
  // and of the installed fonts), kept for every thread.
  std::shared_ptr<const FallbackRanking> ranking;
};

// The faces recognised in one font file, before they join their families.
struct FontFileFaces {
  struct Face {
    FontFaceRef face;
    std::vector<std::string> names;  // its family names
    std::shared_ptr<const CharRanges> ranges;
    std::vector<std::shared_ptr<FcPattern>> patterns;  // fontconfig's descriptions of it (FontPattern)
  };
  std::vector<Face> faces;
  // The fonts the file holds; when its fonts read more of its tables than
  // its size allows (faces sharing tables read them once each), only those
  // before are among `faces`, and `cut` is set.
  std::size_t fonts = 0;
  bool cut = false;
  // Where the file was found: which of the directories of its load, and
  // its path below that one (fallback ranks the fonts of a load as
  // fontconfig would list them: FontStoreData).
  std::size_t dir = 0;
  std::filesystem::path within;
};

// Every face recognised in the font file at `path` (a font or a
// collection), from the tables its names, style and coverage come from,
// with fontconfig's descriptions of them; none for a file whose header
// announces no font. Faces that share their tables share what is made of
// them, and the tables read for the faces of one file, each counted once
// per face that reads it, stay within a bound in proportion to the file's
// size. Fails as the file cannot be read, and
// with "file too large" for one whose tables reach beyond
// kMaxFontFileBytes.
common::Result<FontFileFaces> read_font_faces(const std::filesystem::path& path);

class FontCollection {
 public:
  // Enumerates the system fonts (fontconfig) and creates an empty shared
  // store. `config`, when given, is a configuration already loaded with the
  // system fonts (the caller's, left as it is; fonts it holds besides, as
  // application fonts, are not enumerated), so that fontconfig's
  // configuration and caches are not loaded a second time.
  static FontCollection create(FcConfig* config = nullptr);

  // A family by name, case-insensitively: registered families first, then
  // system families. Null when neither has it.
  FontFamilyRef find_family(std::string_view name);
  // The families a generic family stands for, in order: the alias (if one was
  // set), then the platform default (if there is one).
  std::vector<FontFamilyRef> generic_families(GenericFamily g);
  // A system family (for fallback), by folded name.
  FontFamilyRef find_system_family(std::string_view folded) const;

  // Registers the faces of font files under their family names, all in one
  // change of the store. Returns the number of faces added; the store's
  // version increments when it is not 0.
  std::size_t register_faces(std::vector<FontFileFaces> files);
  // Points a generic family at `family`. Returns false (and changes nothing)
  // when that is already the alias.
  bool set_generic_family(GenericFamily g, FontFamilyRef family);

  // The store version this copy has caught up with (after a sync).
  std::uint64_t generation();
  // Brings this copy up to date with the shared store.
  void sync();

  // The fonts fallback chooses from: the installed fonts ...
  std::span<const FallbackFont> system_fallbacks() const;
  // ... and the registered fonts (`fallback`), load by load, with their
  // ranking: the store data this copy last caught up with (at its last
  // lookup or `generation`), which the caller keeps while it uses them.
  std::shared_ptr<const FontStoreData> store_data() const;
  // The fontconfig configuration the installed fonts were enumerated with
  // (null when fontconfig could not load one): its rules rank fallback
  // fonts and edit the descriptions of registered ones as its scan does.
  FcConfig* fc_config() const;

 private:
  struct Store;
  // Makes `next` the store's data, with a ranking of its own (the store's
  // mutex held).
  void publish(std::shared_ptr<FontStoreData> next);
  std::shared_ptr<Store> store_;
  std::shared_ptr<const SystemFonts> system_;
  std::shared_ptr<const FontStoreData> data_;
  std::uint64_t seen_ = 0;
};

namespace detail {
// The faces copied so far from families that grew (each registration that
// adds to a family copies its list once).
std::uint64_t family_faces_copied();
}  // namespace detail

}  // namespace renderer_core
