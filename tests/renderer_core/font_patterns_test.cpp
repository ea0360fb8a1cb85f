// A registered font is described as fontconfig's own scan describes it: the
// same patterns, element for element (coverage, languages, names, style,
// version), for every face of every real font and of the installed ones.

#include "renderer_core/text/font_patterns.hpp"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "font_dir_fixture.hpp"
#include "renderer_core/text/font_collection.hpp"
#include "renderer_core/text/font_dirs.hpp"
#include "support/real_fonts.hpp"

namespace {

using namespace renderer_core;

// Renders a pattern in fontconfig's name syntax for failure messages; a null result gives an empty
// string, and the text FcNameUnparse allocates is freed with FcStrFree.
std::string described(FcPattern* p) {
  FcChar8* text = FcNameUnparse(p);
  std::string out = text ? reinterpret_cast<const char*>(text) : "";
  FcStrFree(text);
  return out;
}

TEST(FontPatterns, AsFontconfigsScanMakesThem) {
  std::vector<std::filesystem::path> files;
  // Gathers files from the bundled real fonts and the installed ones, keeping only names with a
  // font-collection extension, the same filter directory loading uses.
  for (const auto& dir : {qm_test::real_fonts_dir(), std::filesystem::path("/usr/share/fonts")}) {
    for (auto& file : walk_font_dir(dir)) {
      if (is_font_collection_file(file)) files.push_back(std::move(file));
    }
  }
  // A floor on the file count, so an empty or missing font directory fails the test instead of
  // comparing nothing.
  ASSERT_GT(files.size(), 300u);
  std::size_t compared = 0;
  for (const auto& file : files) {
    auto found = read_font_faces(file);
    ASSERT_TRUE(found.ok()) << file << ": " << found.error().message;
    std::vector<FcPattern*> ours;
    for (const auto& face : found->faces) {
      for (const FontPattern& p : face.patterns) ours.push_back(p.get());
    }
    FcFontSet* theirs = FcFontSetCreate();
    // A face id of -1 asks fontconfig for every face and named instance of the file, appended to
    // `theirs` in its own order.
    FcFreeTypeQueryAll(reinterpret_cast<const FcChar8*>(file.c_str()), static_cast<unsigned>(-1), nullptr,
                       nullptr, theirs);
    // The counts must match before the index-by-index comparison: our patterns, flattened face by
    // face, must come out in fontconfig's order.
    ASSERT_EQ(ours.size(), static_cast<std::size_t>(theirs->nfont)) << file;
    for (int i = 0; i < theirs->nfont; ++i) {
      EXPECT_TRUE(FcPatternEqual(ours[i], theirs->fonts[i]))
          << file << " #" << i << "\n ours:   " << described(ours[i])
          << "\n theirs: " << described(theirs->fonts[i]);
      ++compared;
    }
    FcFontSetDestroy(theirs);
  }
  EXPECT_GT(compared, 300u);
}

}  // namespace
