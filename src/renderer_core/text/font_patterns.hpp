#pragma once
// Fontconfig's descriptions (patterns) of the faces of a registered font
// file, made as fontconfig's own scan of the file makes them for an
// installed font (FcFreeTypeQueryFace on the same bytes), but read through
// the source the file was registered as (font_source.hpp): fallback then
// ranks the registered fonts as fontconfig ranks the same fonts installed
// (fallback_order.hpp).
//
// A face gives the pattern of its default instance and, for a variable
// font, those of its named instances (but one that is the default again)
// and of the variable font itself, as fontconfig lists them. Faces whose table directories are the same
// share one query. Making a pattern walks the face's character map: the
// maps walked for one file, each counted once per pattern, stay within a
// budget, past which faces get no pattern (a collection of thousands of
// faces over one huge map is registered, but only its first faces are
// ranked for fallback).

#include <fontconfig/fontconfig.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "renderer_core/text/font_file.hpp"

namespace renderer_core {

class FontSource;

// One reference to a pattern, released with the last copy.
using FontPattern = std::shared_ptr<FcPattern>;
// Takes over the reference `p` holds (null for null).
FontPattern adopt_pattern(FcPattern* p);

class FontPatternReader {
 public:
  // The file registered as `source`, whose tables reach `extent` bytes in;
  // the character maps walked may add up to `budget` bytes.
  FontPatternReader(std::shared_ptr<const FontSource> source, std::uint64_t extent, std::uint64_t budget);
  FontPatternReader(const FontPatternReader&) = delete;
  FontPatternReader& operator=(const FontPatternReader&) = delete;
  ~FontPatternReader();

  // The patterns of face `index`, whose table directory is `tables`: none
  // when FreeType cannot read the face, or past the budget.
  std::vector<FontPattern> read(unsigned index, const std::vector<FontTableRecord>& tables);

 private:
  struct Library;
  std::vector<FontPattern> query(unsigned index, std::uint64_t map_bytes);

  std::shared_ptr<const FontSource> source_;
  std::uint64_t extent_ = 0, budget_ = 0;
  std::unique_ptr<Library> library_;
  std::map<std::vector<FontTableRecord>, std::vector<FontPattern>> by_directory_;
};

}  // namespace renderer_core
