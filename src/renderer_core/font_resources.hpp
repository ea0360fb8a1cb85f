#pragma once
// The fonts of a render context (render_context.hpp): the font collection
// (system fonts, fonts from font directories, the generic-family mapping
// that aliases change) and the SVG font database. Each is built when the
// context first needs it (at the first text, SVG drawing or font setting),
// so a run that draws no text never pays for them, and `--help` pays for
// none. Safe from any thread: the font collection and the SVG font database
// each sit behind a mutex of their own (taken in that order).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "renderer_core/image/svg_fonts.hpp"
#include "renderer_core/text/font_collection.hpp"

namespace renderer_core {

class FontResources {
 public:
  FontResources();
  FontResources(const FontResources&) = delete;
  FontResources& operator=(const FontResources&) = delete;
  ~FontResources();

  // Builds the font collection and the SVG font database now, when they
  // are not built yet (a run that knows it will draw text prepares them
  // while its first frames are evaluated).
  void prepare() { ensure_fonts(); }
  // A copy of the font state for a thread (shares the collection's store).
  FontCollection copy_state();
  // The font generation of the collection: it increments with every font
  // registration and every alias change.
  std::uint64_t generation();
  // A number no other fonts of this process have had (for the threads'
  // copies, thread_resources.hpp).
  [[nodiscard]] std::uint64_t serial() const { return serial_; }

  // Registers the font files (ttf, otf, ttc, otc, woff, woff2 in any case,
  // searched recursively) of every directory not loaded before, and has the
  // SVG font database built again, when it is next asked for, when at least
  // one directory was new. A directory that cannot be listed is not
  // recorded, so naming it again later tries again. Of each file, one at a
  // time, only the header and the tables that registering needs are read (a
  // WOFF, WOFF2 or other file whose header announces no font is not read any
  // further); a font is read whole, as far as its tables reach (at most
  // kMaxFontFileBytes), when text first uses it.
  void load_dirs(const std::vector<std::filesystem::path>& dirs);
  void load_dirs(const std::vector<std::string>& dirs);

  // Points generic families at named families. The pairs are collapsed
  // first: the last pair for a generic family (after trimming white space)
  // is the only one used, whether or not its family is installed. Unknown
  // generic names and families that are not installed are warned about and
  // skipped.
  void apply_aliases(const std::vector<std::pair<std::string, std::string>>& aliases);

  // A new reference to the current SVG font database: after a load of new
  // font directories, the first call builds it (others wait for that).
  std::shared_ptr<const SvgFontDb> svg_db();
  // The same as a fontconfig handle (for Pango's font map) that keeps the
  // database alive while held: what drawings are parsed with now.
  SvgFontConfig svg_config();

  // The directories `load_dirs` has accepted, in order, as given.
  std::vector<std::filesystem::path> loaded_dirs();

 private:
  // Builds the font collection and the first SVG font database (the
  // system configuration alone), once.
  void ensure_fonts();

  const std::uint64_t serial_;

  std::once_flag fonts_once_;
  std::mutex load_mutex_;  // held by `load_dirs` alone, around the two below
  std::mutex font_mutex_;  // first
  FontCollection font_state_;

  std::mutex svg_mutex_;  // second
  std::vector<std::filesystem::path> loaded_dirs_;
  std::shared_ptr<const SvgFontDb> svg_db_;
  // Counts the loads that added directories; the database is current when
  // it was built for the latest one.
  std::uint64_t svg_dirs_version_ = 0;
  std::uint64_t svg_db_version_ = 0;
  // The first database, built from the configuration the font collection
  // was enumerated from, while no drawing has had it: the fonts of
  // directories loaded by then are added to it, so that fontconfig's
  // configuration is parsed once.
  std::shared_ptr<SvgFontDb> svg_first_;
  std::mutex svg_build_mutex_;  // held while a new SVG font database is built, before the second
};

namespace detail {
// Tests only: called by `load_dirs` once the files are read and before it
// takes the font locks.
extern void (*g_fonts_read)();
}  // namespace detail

}  // namespace renderer_core
