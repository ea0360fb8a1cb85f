#include "renderer_core/font_resources.hpp"

#include <fontconfig/fontconfig.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "common/log.hpp"
#include "renderer_core/text/font_dirs.hpp"
#include "renderer_core/text/font_file.hpp"

namespace renderer_core {

namespace detail {
void (*g_fonts_read)() = nullptr;
}  // namespace detail

namespace {

constexpr const char* kTarget = "renderer_core::resources";

std::atomic<std::uint64_t> g_serials{0};

// Fontconfig's default configuration, which the first fonts of the process
// set.
std::once_flag g_fontconfig_default;

// Unicode white space off both ends.
std::string_view trim_unicode_space(std::string_view s) {
  auto bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  auto len = static_cast<std::int32_t>(s.size());
  std::int32_t begin = 0;
  while (begin < len) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, len, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = len;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(bytes, 0, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

FontResources::FontResources() : serial_(++g_serials) {}

FontResources::~FontResources() = default;

void FontResources::ensure_fonts() {
  std::call_once(fonts_once_, [&] {
    auto db = std::make_shared<SvgFontDb>(FcInitLoadConfigAndFonts());
    // Fontconfig's configuration is parsed once per fonts: the font
    // collection enumerates this one, and the first becomes fontconfig's
    // default, which Pango would otherwise parse again (on a thread of its
    // own) when the first SVG drawing lays out text.
    if (db->fc_config()) std::call_once(g_fontconfig_default, [&] { FcConfigSetCurrent(db->fc_config()); });
    FontCollection fonts = FontCollection::create(db->fc_config());
    std::lock_guard fonts_lock(font_mutex_);
    std::lock_guard svg_lock(svg_mutex_);
    font_state_ = std::move(fonts);
    svg_first_ = db;
    svg_db_ = std::move(db);
  });
}

FontCollection FontResources::copy_state() {
  ensure_fonts();
  std::lock_guard lock(font_mutex_);
  return font_state_;
}

std::uint64_t FontResources::generation() {
  ensure_fonts();
  std::lock_guard lock(font_mutex_);
  return font_state_.generation();
}

namespace {

bool among(const std::vector<std::filesystem::path>& loaded, const std::filesystem::path& dir) {
  for (const auto& known : loaded) {
    if (same_dir_path(known.native(), dir.native())) return true;
  }
  return false;
}

// A font file of a directory being loaded: whether it could be read, and
// how many of its fonts were registered when not all.
struct ReadFont {
  std::filesystem::path file;
  common::Status status;
  std::optional<std::pair<std::size_t, std::size_t>> cut;  // registered, of all
};

// The faces of the font files of `dir`, the load's `index`th directory,
// one file at a time, each read only as far as registering its fonts needs
// (its header, and the tables its names, style and coverage come from).
void read_font_dir(const std::filesystem::path& dir, std::size_t index, std::vector<ReadFont>& out,
                   std::vector<FontFileFaces>& faces) {
  for (auto& file : walk_font_dir(dir)) {
    if (!is_font_collection_file(file)) continue;
    auto found = read_font_faces(file);
    if (found) {
      found->dir = index;
      found->within = file.lexically_relative(dir);
    }
    if (!found) {
      out.push_back(ReadFont{std::move(file), std::move(found).error(), std::nullopt});
      continue;
    }
    ReadFont read{std::move(file), {}, std::nullopt};
    if (found->cut) read.cut = std::pair(found->faces.size(), found->fonts);
    if (!found->faces.empty()) faces.push_back(std::move(*found));
    out.push_back(std::move(read));
  }
}

}  // namespace

void FontResources::load_dirs(const std::vector<std::filesystem::path>& dirs) {
  // Loads run one at a time. The files are looked at before the two
  // resource locks are taken, which are then held only to register what
  // was found; a font's file is read whole when text first uses it:
  // a reload of the configuration never holds up the threads that lay out
  // text or draw SVG pictures meanwhile. The SVG font database, which has
  // fontconfig scan every file, is built again only when a drawing next
  // asks for it (svg_db), so a run without SVG text never pays for it.
  std::lock_guard loading(load_mutex_);
  std::vector<std::filesystem::path> loaded = loaded_dirs();
  std::vector<std::filesystem::path> added;
  std::vector<ReadFont> fonts;
  std::vector<FontFileFaces> faces;
  for (const auto& dir : dirs) {
    if (among(loaded, dir) || among(added, dir)) continue;
    // A directory we cannot list now is not recorded, so a later call with
    // the same name (say after a configuration fix) tries it again.
    if (!can_list_dir(dir)) continue;
    read_font_dir(dir, added.size(), fonts, faces);
    added.push_back(dir);
  }
  if (added.empty()) return;
  loaded.insert(loaded.end(), added.begin(), added.end());
  ensure_fonts();
  if (detail::g_fonts_read) detail::g_fonts_read();

  {
    std::lock_guard fonts_lock(font_mutex_);
    std::lock_guard svg_lock(svg_mutex_);
    font_state_.register_faces(std::move(faces));
    loaded_dirs_ = std::move(loaded);
    ++svg_dirs_version_;
  }
  // Reported in the order the files were found, once the locks are free.
  for (const ReadFont& font : fonts) {
    if (font.status) {
      QM_DEBUG(kTarget, "loaded font " + display_path(font.file));
      if (font.cut) {
        QM_WARN(kTarget, "font " + display_path(font.file) +
                             ": its fonts read more of its tables than its size allows; " +
                             std::to_string(font.cut->first) + " of its " + std::to_string(font.cut->second) +
                             " fonts are loaded");
      }
    } else {
      QM_WARN(kTarget, "failed to load font " + display_path(font.file) + ": " + font.status.error().message);
    }
  }
}

void FontResources::load_dirs(const std::vector<std::string>& dirs) {
  std::vector<std::filesystem::path> paths(dirs.begin(), dirs.end());
  load_dirs(paths);
}

void FontResources::apply_aliases(const std::vector<std::pair<std::string, std::string>>& aliases) {
  // The pairs are first collapsed into one choice per generic family (a later
  // pair replaces an earlier one, also when the keys differ only in the white
  // space around them); only the final choices are looked up and warned
  // about, so a replaced alias neither stays in force nor warns.
  struct Choice {
    std::optional<GenericFamily> generic;  // empty: an unknown key
    const std::string* key;
    const std::string* family;
  };
  std::vector<Choice> choices;
  for (const auto& alias : aliases) {
    // Named references, not a structured binding: the lambda below captures
    // them, which clang before 16 does not allow for bindings.
    const std::string& generic_name = alias.first;
    const std::string& family_name = alias.second;
    auto generic = parse_generic_family(trim_unicode_space(generic_name));
    auto same = std::find_if(choices.begin(), choices.end(), [&](const Choice& c) {
      return generic ? c.generic == generic : !c.generic && *c.key == generic_name;
    });
    if (same == choices.end()) {
      choices.push_back({generic, &generic_name, &family_name});
    } else {
      same->key = &generic_name;
      same->family = &family_name;
    }
  }

  ensure_fonts();
  std::lock_guard fonts(font_mutex_);
  for (const Choice& choice : choices) {
    if (!choice.generic) {
      QM_WARN(kTarget, "font-aliases: unknown generic family '" + *choice.key + "'");
      continue;
    }
    FontFamilyRef family = font_state_.find_family(*choice.family);
    if (!family) {
      QM_WARN(kTarget, "font-aliases: font not found '" + *choice.family + "'");
      continue;
    }
    font_state_.set_generic_family(*choice.generic, std::move(family));
  }
}

std::shared_ptr<const SvgFontDb> FontResources::svg_db() {
  ensure_fonts();
  std::vector<std::filesystem::path> dirs;
  std::uint64_t version = 0;
  // Whatever this returns, a drawing may use: the first database can no
  // longer take more fonts.
  auto current = [this]() -> std::shared_ptr<const SvgFontDb> {
    if (svg_db_version_ != svg_dirs_version_) return nullptr;
    svg_first_ = nullptr;
    return svg_db_;
  };
  {
    std::lock_guard svg(svg_mutex_);
    if (auto db = current()) return db;
  }
  // One thread builds the database of the directories loaded since the
  // last one was built; the others wait for it rather than build it too.
  std::lock_guard building(svg_build_mutex_);
  std::shared_ptr<SvgFontDb> first;
  {
    std::lock_guard svg(svg_mutex_);
    if (auto db = current()) return db;
    dirs = loaded_dirs_;
    version = svg_dirs_version_;
    first = svg_first_;
  }
  std::shared_ptr<const SvgFontDb> db;
  if (first) {
    // No drawing has had the first database: it takes the directories'
    // fonts (all loaded so far: it had none).
    first->add_font_dirs(dirs);
    db = first;
  } else {
    db = build_svg_font_db(dirs);
  }
  std::shared_ptr<const SvgFontDb> replaced;  // the old database goes after the lock
  std::lock_guard svg(svg_mutex_);
  // A load that came in meanwhile leaves the database behind again, for
  // the next caller to build; this one has the directories it asked for.
  if (version > svg_db_version_) {
    replaced = std::exchange(svg_db_, db);
    svg_db_version_ = version;
  }
  svg_first_ = nullptr;
  return db;
}

SvgFontConfig FontResources::svg_config() {
  std::shared_ptr<const SvgFontDb> db = svg_db();
  FcConfig* config = db->fc_config();
  return std::shared_ptr<FcConfig>(std::move(db), config);
}

std::vector<std::filesystem::path> FontResources::loaded_dirs() {
  std::lock_guard svg(svg_mutex_);
  return loaded_dirs_;
}

}  // namespace renderer_core

#if defined(__SANITIZE_ADDRESS__) || defined(QM_SANITIZE)
// Every fontconfig configuration that is built and kept (the first lives as
// long as the process, as fontconfig's default) leaves a few small blocks that only FcConfigDestroy finds
// again; the leak checker cannot see them. Not leaks of ours, in any binary
// that builds the resources, so they are not reported (nor counted on
// standard error, where tests compare output).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}
#endif
