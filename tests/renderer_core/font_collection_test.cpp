// Registering the fonts of a file costs in proportion to its bytes, not to
// how often its fonts share tables, and the faces of one family join it in
// time linear in their number.

#include "renderer_core/text/font_collection.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>

#include "font_dir_fixture.hpp"
#include "renderer_core/text/text_layout.hpp"
#include "renderer_core/text/thread_resources.hpp"
#include "support/log_capture.hpp"
#include "support/render_context.hpp"
#include "support/resident_memory.hpp"

namespace {

using namespace renderer_core;
namespace fs = std::filesystem;
using test_font::Sharing;
using text_test::TempDir;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr unsigned kSharingFonts = 512;

// Fonts whose character map has a group for every other character of
// Unicode: 557 056 groups, 6.7 MB.
const test_font::Options kWideMap{.family = "QM Shared Map", .alternate_below = 0x110000};

// The registered faces read from `file`.
std::size_t faces_from(const std::string& file) {
  FontCollection fonts = qm_test::fonts().copy_state();
  fonts.sync();
  std::size_t n = 0;
  for (const FallbackFont& f : fonts.store_data()->fallback) {
    if (f.face->source() == file) ++n;
  }
  return n;
}

TEST(FontFaces, FacesSharingTablesShareWhatIsMadeOfThem) {
  TempDir d;
  for (Sharing sharing : {Sharing::Everything, Sharing::AllButNames}) {
    const std::string file = d / "shared.ttc";
    test_font::write_file(file, test_font::make_shared_collection(kWideMap, kSharingFonts, sharing));
    const std::size_t before = qm_test::resident_bytes();
    auto found = read_font_faces(file);
    ASSERT_TRUE(found.ok()) << found.error().message;
    if (qm_test::kResidentMemoryMeansUse) {
      // One copy of the characters covered: 4.5 MB (each face its own: 2.2 GiB).
      EXPECT_LT(qm_test::resident_bytes(), before + 64 * kMiB);
    }
    EXPECT_EQ(found->fonts, kSharingFonts);
    EXPECT_FALSE(found->cut);
    ASSERT_EQ(found->faces.size(), kSharingFonts);
    const auto& ranges = found->faces.front().ranges;
    ASSERT_TRUE(ranges);
    EXPECT_GT(ranges->size(), 550000u);
    EXPECT_TRUE(ranges_have(*ranges, 0xF0000));
    EXPECT_FALSE(ranges_have(*ranges, 0xF0001));
    EXPECT_TRUE(ranges_have(*ranges, U'A'));
    for (unsigned i = 0; i < kSharingFonts; ++i) {
      const auto& f = found->faces[i];
      EXPECT_EQ(f.ranges.get(), ranges.get()) << i;
      EXPECT_EQ(f.face->index(), i);
      EXPECT_EQ(f.names, std::vector<std::string>{"QM Shared Map"});
    }
  }
}

// Fonts whose character maps are all different tables over one shared
// subtable cannot be told to share it: the tables they read are bounded,
// and the fonts past the bound are not registered, with a warning.
TEST(FontFaces, FontsReadingTheirTablesTooOftenAreCutShort) {
  qm_test::fonts().prepare();
  TempDir d;
  const std::string file = d / "overlapping.ttc";
  test_font::write_file(
      file, test_font::make_shared_collection({.family = "QM Overlapping Maps", .alternate_below = 0x110000},
                                              kSharingFonts, Sharing::CmapSubtable));
  qm_test::LogCapture log("renderer_core::resources=warn");
  const std::size_t before = qm_test::resident_bytes();
  qm_test::fonts().load_dirs(std::vector<fs::path>{d.path()});
  if (qm_test::kResidentMemoryMeansUse) {
    EXPECT_LT(qm_test::resident_bytes(), before + 64 * kMiB);
  }
  std::smatch m;
  const std::string text = log.text();
  ASSERT_TRUE(
      std::regex_search(text, m,
                        std::regex("WARN renderer_core::resources: font " + file +
                                   ": its fonts read more of its tables than its size allows; ([0-9]+) of "
                                   "its 512 fonts are loaded\n")))
      << text;
  const std::size_t loaded = std::stoul(m[1]);
  EXPECT_GE(loaded, 1u);
  EXPECT_LT(loaded, kSharingFonts);
  EXPECT_EQ(faces_from(file), loaded);
  // Those registered are whole fonts.
  auto s = text_test::span({.text = "AB", .family = "QM Overlapping Maps", .size = 10});
  const RenderTextSpan* refs[] = {&s};
  auto tr = thread_resources(qm_test::fonts());
  EXPECT_FLOAT_EQ(layout_spans(qm_test::render_context(), *tr, refs)->width, 12);
}

// Each registration copies a family that grows once, however many faces
// join it: 20 collections of 4096 faces of one family copy nothing (the
// family is new), one more face copies the family once, and so do two
// more in one registration.
TEST(FontFamilies, FacesJoinTheirFamilyInLinearTime) {
  qm_test::fonts().prepare();
  constexpr unsigned kFiles = 20, kFaces = 4096;
  const char* family = "QM One Large Family";
  TempDir many, one, two;
  const std::string collection =
      test_font::make_shared_collection({.family = family}, kFaces, Sharing::Everything);
  for (unsigned i = 0; i < kFiles; ++i)
    test_font::write_file(many / ("f" + std::to_string(i) + ".ttc"), collection);
  test_font::write_file(
      one / "bold.ttf",
      test_font::make_font({.family = family, .subfamily = "Bold", .weight = 700, .advance = 800}));
  for (const char* name : {"light.ttf", "black.ttf"}) {
    test_font::write_file(two / name,
                          test_font::make_font({.family = family, .subfamily = name, .weight = 300}));
  }
  auto faces = [&] { return qm_test::fonts().copy_state().find_family(family)->faces.size(); };

  std::uint64_t copied = detail::family_faces_copied();
  qm_test::fonts().load_dirs(std::vector<fs::path>{many.path()});
  EXPECT_EQ(detail::family_faces_copied() - copied, 0u);
  ASSERT_EQ(faces(), std::size_t{kFiles} * kFaces);

  copied = detail::family_faces_copied();
  qm_test::fonts().load_dirs(std::vector<fs::path>{one.path()});
  EXPECT_EQ(detail::family_faces_copied() - copied, std::uint64_t{kFiles} * kFaces);
  EXPECT_EQ(faces(), std::size_t{kFiles} * kFaces + 1);

  copied = detail::family_faces_copied();
  qm_test::fonts().load_dirs(std::vector<fs::path>{two.path()});
  EXPECT_EQ(detail::family_faces_copied() - copied, std::uint64_t{kFiles} * kFaces + 1);
  EXPECT_EQ(faces(), std::size_t{kFiles} * kFaces + 3);

  // Every face of the family counts: the bold one is found among them.
  for (auto [weight, width] : {std::pair{400.0f, 12.0f}, std::pair{700.0f, 16.0f}}) {
    auto s = text_test::span({.text = "AB", .family = family, .size = 10, .weight = weight});
    const RenderTextSpan* refs[] = {&s};
    auto tr = thread_resources(qm_test::fonts());
    EXPECT_FLOAT_EQ(layout_spans(qm_test::render_context(), *tr, refs)->width, width) << weight;
  }
}

}  // namespace
