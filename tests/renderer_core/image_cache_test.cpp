/*
 * Tests the image cache and its decoders: extension parsing, premultiplication, PNG and JPEG
 * decoding, rejection of bad input, and the cache's rules for sharing, eviction and clearing.
 * Loads go through qm_test::load_image and qm_test::image_cache(), one cache for all tests, so
 * tests clear it or restore its budget, and the fixture supplies the temporary directory dir. The
 * threaded tests hold their threads behind a spin barrier so loads overlap. They then check that
 * every thread gets an entry, that one file is decoded once however its path is spelled, and that
 * each name of a file is read as its own extension says.
 */
#include "renderer_core/image/image_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "renderer_core/base/image_decode.hpp"
#include "support/image_nodes.hpp"
#include "support/render_context.hpp"
#include "support/zip_writer.hpp"

namespace {

using namespace renderer_core;

// Adds nothing to the fixture; it gives TEST_F a class name of its own.
class ImageCacheTest : public test_support::ImageCacheFixture {};

// The result is lowercased and taken after the last dot of the final path component. A leading dot
// marks a hidden name, not an extension, and a trailing "/" or "/." is ignored. A backslash acts
// as a separator, so "dir\\.png" ends in a hidden name and "a.b\\c" ends in a name with no dot.
TEST(ImageExtension, TakesTheLastDotOfTheFileName) {
  const struct {
    const char* path;
    const char* ext;
  } cases[] = {
      {"a.SVG", "svg"},
      {"dir/b.Png", "png"},
      {"c.tar.JPEG", "jpeg"},
      {"noext", ""},
      {".svg", ""},
      {"dir/.png", ""},
      {"..", ""},
      {"x/..", ""},
      {"d.v/file", ""},
      {"trail.", ""},
      {"a.png/", "png"},
      {"a.ora/.", "ora"},
      {"\xff.\xfe\xfd", ""},
      {"x.Sv\xc3\xa9", "sv\xc3\xa9"},
      {"dir\\.png", ""},
      {"a.b\\c", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(image_extension(c.path), c.ext) << c.path;
}

// Each colour is multiplied by alpha over 255 and truncated: 200·128/255 = 100.4 gives 100,
// 50·128/255 = 25.1 gives 25, and white with alpha 0 becomes all zeros.
TEST(PremultiplyRgba, TruncatesEachColourByAlpha) {
  std::vector<std::uint8_t> px = {200, 100, 50, 128, 255, 255, 255, 0, 255, 255, 255, 128, 10, 20, 30, 255};
  premultiply_rgba(px);
  ImagePixmap p{4, 1, PixelBuffer(px.begin(), px.end())};
  EXPECT_EQ(p.rgba(0, 0), (std::array<std::uint8_t, 4>{100, 50, 25, 128}));
  EXPECT_EQ(p.rgba(1, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(p.rgba(2, 0), (std::array<std::uint8_t, 4>{128, 128, 128, 128}));
  EXPECT_EQ(p.rgba(3, 0), (std::array<std::uint8_t, 4>{10, 20, 30, 255}));
}

TEST_F(ImageCacheTest, PngKindsDecodeToPremultipliedRgba) {
  using test_support::PngSpec;
  // Truecolor has no alpha channel, so the decoder must narrow each 16-bit sample to 8 bits and
  // add opaque alpha; 0x8000 becomes 128.
  PngSpec rgba16;
  rgba16.width = 2;
  rgba16.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  rgba16.bit_depth = 16;
  // (0xff00, 0x8000, 0x0000) and (0x0000, 0x0100, 0xffff); spng takes 16-bit samples in host order.
  rgba16.pixels = {0x00, 0xff, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xff, 0xff};
  PngSpec palette;
  palette.width = 3;
  palette.color_type = SPNG_COLOR_TYPE_INDEXED;
  palette.bit_depth = 8;
  // Palette alpha 128 on (200, 100, 50) premultiplies to (100, 50, 25), as in the alpha case.
  palette.palette = {{255, 0, 0}, {0, 0, 255}, {200, 100, 50}};
  palette.palette_alpha = {255, 0, 128};
  palette.pixels = {0, 1, 2};
  PngSpec gray;
  gray.width = 1;
  gray.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
  gray.bit_depth = 8;
  // Gray is copied into all three colour channels, with alpha 255.
  gray.pixels = {77};

  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<std::array<std::uint8_t, 4>> expected;
  } cases[] = {
      {"alpha.png",
       test_support::rgba_png(2, 1,
                              [](std::uint32_t x, std::uint32_t) {
                                return x == 0 ? std::array<std::uint8_t, 4>{200, 100, 50, 128}
                                              : std::array<std::uint8_t, 4>{255, 255, 255, 0};
                              }),
       {{100, 50, 25, 128}, {0, 0, 0, 0}}},
      {"deep.PNG", test_support::encode_png(rgba16), {{255, 128, 0, 255}, {0, 1, 255, 255}}},
      {"palette.png",
       test_support::encode_png(palette),
       {{255, 0, 0, 255}, {0, 0, 0, 0}, {100, 50, 25, 128}}},
      {"gray.png", test_support::encode_png(gray), {{77, 77, 77, 255}}},
  };
  for (const auto& c : cases) {
    ImageRef e = qm_test::load_image(dir.write(c.name, c.bytes));
    ASSERT_TRUE(e) << c.name;
    const auto* raster = std::get_if<image_content::Raster>(&e->content);
    ASSERT_TRUE(raster) << c.name;
    EXPECT_EQ(e->width, static_cast<float>(c.expected.size())) << c.name;
    EXPECT_EQ(e->height, 1.0f) << c.name;
    // Single-picture formats carry no layer labels.
    EXPECT_FALSE(e->layer_labels) << c.name;
    for (std::uint32_t x = 0; x < c.expected.size(); ++x) {
      const auto got = raster->pixmap.rgba(x, 0);
      // A tolerance of one allows for rounding when narrowing 16-bit samples and premultiplying.
      for (int ch = 0; ch < 4; ++ch)
        EXPECT_NEAR(got[ch], c.expected[x][ch], 1) << c.name << " x=" << x << " ch=" << ch;
    }
  }
}

// The decoder goes by content, so JPEG bytes named .png still decode; a tolerance of three allows
// for lossy compression of the solid colour.
TEST_F(ImageCacheTest, JpegDecodesWhateverTheExtensionSays) {
  const auto jpeg = test_support::solid_jpeg(8, 4, {200, 40, 90});
  for (const char* name : {"photo.jpg", "photo.JPEG", "really_a_jpeg.png"}) {
    ImageRef e = qm_test::load_image(dir.write(name, jpeg));
    ASSERT_TRUE(e) << name;
    const auto* raster = std::get_if<image_content::Raster>(&e->content);
    ASSERT_TRUE(raster);
    EXPECT_EQ(e->width, 8);
    EXPECT_EQ(e->height, 4);
    const auto px = raster->pixmap.rgba(3, 2);
    EXPECT_NEAR(px[0], 200, 3);
    EXPECT_NEAR(px[1], 40, 3);
    EXPECT_NEAR(px[2], 90, 3);
    EXPECT_EQ(px[3], 255);
  }
  EXPECT_EQ(qm_test::image_size(dir.file("photo.jpg")), std::make_pair(8.0f, 4.0f));
  // Plain images report an empty layer list, not a missing one.
  EXPECT_TRUE(qm_test::image_layer_names(dir.file("photo.jpg"))->empty());
}

// A failed load stores nothing, so once the file is written the next load succeeds.
TEST_F(ImageCacheTest, FailuresAreNotCached) {
  const std::string path = dir.file("later.png");
  EXPECT_FALSE(qm_test::load_image(path));
  EXPECT_FALSE(qm_test::image_size(path));
  EXPECT_TRUE(qm_test::image_layer_names(path)->empty());
  dir.write("later.png", test_support::solid_png(3, 2, {1, 2, 3, 255}));
  ImageRef e = qm_test::load_image(path);
  ASSERT_TRUE(e);
  // Equal ImageRefs mean the second load returned the cached entry itself.
  EXPECT_EQ(qm_test::load_image(path), e);  // now it is cached
  EXPECT_EQ(qm_test::image_cache().entries(), 1u);
}

TEST_F(ImageCacheTest, BrokenHostileAndUnsupportedFilesGiveNoImage) {
  const auto png = test_support::solid_png(2, 2, {9, 9, 9, 255});
  std::vector<std::uint8_t> truncated(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
  // A valid signature and header claiming 40000 × 1 pixels, nothing after.
  test_support::PngSpec wide;
  wide.width = 40000;
  wide.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
  wide.pixels.assign(40000, 0);
  const auto too_wide = test_support::encode_png(wide);
  std::vector<std::uint8_t> jpeg_header = test_support::solid_jpeg(16, 16, {1, 2, 3});
  jpeg_header.resize(40);
  const std::vector<std::uint8_t> garbage = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5, 6, 7, 8, 9};

  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"truncated.png", truncated},
      {"wide.png", too_wide},
      {"header_only.jpg", jpeg_header},
      {"garbage.png", garbage},
      {"garbage.svg", garbage},
      {"garbage.ora", garbage},
      {"empty.png", {}},
      {"empty.svg", {}},
      {"picture.webp", png},
      {"picture", png},
      {".png", png},
      {"text.svgz", test_support::bytes_of("not gz")},
  };
  // Unsupported extensions (.webp, none, or a hidden ".png") are refused even when the bytes are a
  // valid PNG, whereas a JPEG named .png decodes.
  for (const auto& c : cases) EXPECT_FALSE(qm_test::load_image(dir.write(c.name, c.bytes))) << c.name;

  std::filesystem::create_directory(dir.file("folder.png"));
  EXPECT_FALSE(qm_test::load_image(dir.file("folder.png")));
  ASSERT_EQ(::mkfifo(dir.file("pipe.png").c_str(), 0600), 0);
  EXPECT_FALSE(qm_test::load_image(dir.file("pipe.png")));  // refused without blocking
  // The embedded NUL would cut the path short at the system call and leave a readable x.png, so
  // the load must be refused before that.
  const std::string with_nul = dir.write("x.png", png) + std::string("\0.png", 5);
  EXPECT_FALSE(qm_test::load_image(with_nul));
  EXPECT_FALSE(qm_test::image_cache().load_svg_layer(with_nul, "A"));
  // No failure may leave an entry behind.
  EXPECT_EQ(qm_test::image_cache().entries(), 0u);
}

TEST_F(ImageCacheTest, ClearLogsOnlyWhenSomethingWasRemovedAndHeldEntriesSurvive) {
  // Debug logging to stdout is switched on so the clear event can be captured; the filter is reset
  // afterwards so later tests log nothing.
  common::log::install({"debug", false});
  const auto png = test_support::solid_png(1, 1, {1, 2, 3, 255});
  ImageRef held = qm_test::load_image(dir.write("a.png", png));
  qm_test::load_image(dir.write("b.png", png));
  qm_test::load_image(dir.write("c.jpg", test_support::solid_jpeg(1, 1, {5, 5, 5})));
  ASSERT_EQ(qm_test::image_cache().entries(), 3u);

  testing::internal::CaptureStdout();
  qm_test::image_cache().clear();
  // The second clear finds nothing to remove and must not log.
  qm_test::image_cache().clear();
  const std::string out = testing::internal::GetCapturedStdout();
  common::log::set_filter("");
  EXPECT_NE(out.find("DEBUG renderer_core::image_cache: image cache cleared removed=3"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("cleared", out.find("cleared") + 1), std::string::npos) << out;  // one event only
  EXPECT_EQ(qm_test::image_cache().entries(), 0u);
  // Clearing drops only the cache's references, so the held ref still reads its pixels.
  ASSERT_TRUE(held);
  EXPECT_EQ(std::get<image_content::Raster>(held->content).pixmap.rgba(0, 0),
            (std::array<std::uint8_t, 4>{1, 2, 3, 255}));
}

TEST_F(ImageCacheTest, LoadRacingAClearReturnsItsEntryButDoesNotStoreIt) {
  const std::string path = dir.write("race.png", test_support::solid_png(1, 1, {1, 1, 1, 255}));
  // The hook runs just before a decoded entry would be stored, so clearing there makes a clear
  // land in the middle of a load.
  qm_test::image_cache().set_before_insert([] { qm_test::image_cache().clear(); });
  ImageRef e = qm_test::load_image(path);
  // Removed before the second load, so that load stores normally.
  qm_test::image_cache().set_before_insert(nullptr);
  EXPECT_TRUE(e);
  EXPECT_EQ(qm_test::image_cache().entries(), 0u);
  EXPECT_TRUE(qm_test::load_image(path));
  EXPECT_EQ(qm_test::image_cache().entries(), 1u);
}

TEST_F(ImageCacheTest, ManyThreadsLoadingOneKeyAllGetAnEntry) {
  const std::string path = dir.write("shared.png", test_support::solid_png(64, 64, {7, 8, 9, 255}));
  std::vector<std::thread> threads;
  std::atomic<int> loaded{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 20; ++k) {
        if (qm_test::load_image(path)) ++loaded;
        // Clears at k = 0, 7 and 14 race the other threads' loads; 8 threads times 20 loads give
        // 160, and every load must return an entry.
        if (k % 7 == 0) qm_test::image_cache().clear();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(loaded.load(), 160);
}

// Eight threads asking for one picture under four spellings of its path,
// all at once: one decode, one entry, every key cached.
TEST_F(ImageCacheTest, OneDecodePerFileHoweverManyThreadsAndSpellingsMiss) {
  const std::string path = dir.write("pic.png", test_support::solid_png(300, 200, {7, 8, 9, 255}));
  const std::string name = path.substr(path.rfind('/') + 1);
  const std::string folder = path.substr(0, path.rfind('/'));
  // Four paths to one file: plain, with "/./", with "//", and up through ".." and back into the
  // folder. Thread i takes spelling i % 4, so two threads ask for each spelling at once.
  const std::string spellings[] = {path, folder + "/./" + name, folder + "//" + name,
                                   folder + "/../" + folder.substr(folder.rfind('/') + 1) + "/" + name};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    qm_test::image_cache().clear();
    const std::uint64_t before = qm_test::image_cache().decodes();
    std::vector<ImageRef> got(8);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        while (ready.load() < 8) std::this_thread::yield();
        got[i] = qm_test::load_image(spellings[i % 4]);
      });
    }
    for (auto& t : threads) t.join();
    // One decode in all, however many threads miss at the same moment.
    EXPECT_EQ(qm_test::image_cache().decodes() - before, 1u);
    for (const ImageRef& e : got) EXPECT_EQ(e, got[0]);
    ASSERT_TRUE(got[0]);
    // One entry per spelling, all sharing one image.
    EXPECT_EQ(qm_test::image_cache().entries(), 4u);
    // Bytes are counted per key: 300·200·4 = 240000 pixel bytes plus the entry size, times four
    // keys.
    EXPECT_EQ(qm_test::image_cache().bytes(), 4 * (300u * 200 * 4 + sizeof(ImageEntry)));
  }
}

// Names of one file share a decode only when their extensions read it the
// same way: a PNG linked as .svg is no drawing and an SVG linked as .png no
// picture, whichever name was loaded first.
TEST_F(ImageCacheTest, AnotherNameOfAFileIsReadAsItsOwnExtensionSays) {
  const std::vector<std::uint8_t> png = test_support::solid_png(3, 2, {1, 2, 3, 255});
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)";
  const struct {
    const char* file;
    std::vector<std::uint8_t> bytes;
    const char* link;
    bool file_first;
  } cases[] = {
      {"pic.png", png, "pic.svg", true},
      {"pic.png", png, "pic.svg", false},
      {"draw.svg", {svg.begin(), svg.end()}, "draw.png", true},
      {"draw.svg", {svg.begin(), svg.end()}, "draw.png", false},
      {"pic.png", png, "pic.jpg", true},  // the same way: shared
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.link) + (c.file_first ? " after " : " before ") + c.file);
    qm_test::image_cache().clear();
    const std::string file = dir.write(c.file, c.bytes);
    const std::string link = dir.file(c.link);
    std::filesystem::remove(link);
    std::filesystem::create_symlink(file, link);
    // Only the .jpg link reads the file the way its own extension does; .svg and .png links to the
    // other kind must fail.
    const bool link_reads = image_extension(c.link) == "jpg";
    ImageRef by_file, by_link;
    if (c.file_first) by_file = qm_test::load_image(file);
    by_link = qm_test::load_image(link);
    if (!c.file_first) by_file = qm_test::load_image(file);
    EXPECT_TRUE(by_file);
    EXPECT_EQ(bool(by_link), link_reads);
    if (link_reads) {
      EXPECT_EQ(by_link, by_file);
    }
  }
}

// The same with both names loading at once on several threads: the .png
// name gives the picture and the .svg name none, whichever wins the race.
TEST_F(ImageCacheTest, AnotherNameOfAFileIsReadAsItsOwnExtensionSaysWhenTheyRace) {
  const std::string file = dir.write("race.png", test_support::solid_png(3, 2, {1, 2, 3, 255}));
  const std::string link = dir.file("race.svg");
  std::filesystem::create_symlink(file, link);
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    qm_test::image_cache().clear();
    std::vector<ImageRef> got(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        // Odd threads take the link; which name goes first alternates.
        got[i] = qm_test::load_image((i + round) % 2 ? link : file);
      });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
      if ((i + round) % 2) {
        EXPECT_FALSE(got[i]) << "thread " << i << " by the .svg name";
      } else {
        ASSERT_TRUE(got[i]) << "thread " << i << " by the .png name";
        const auto* raster = std::get_if<image_content::Raster>(&got[i]->content);
        ASSERT_TRUE(raster) << "thread " << i;
        EXPECT_EQ(raster->pixmap.rgba(0, 0), (std::array<std::uint8_t, 4>{1, 2, 3, 255}));
      }
    }
  }
}

// Past the byte budget the least recently used entries no one holds go;
// held ones stay even when the cache stands over the budget, and a dropped
// picture loads again.
TEST_F(ImageCacheTest, TheCacheKeepsItsBudgetByDroppingWhatNoOneHolds) {
  // One 100×100 picture costs 40000 pixel bytes plus its entry, and the budget holds three.
  const std::uint64_t one = 100u * 100 * 4 + sizeof(ImageEntry);
  qm_test::image_cache().set_budget(3 * one);
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) {
    paths.push_back(dir.write("p" + std::to_string(i) + ".png",
                              test_support::solid_png(100, 100, {static_cast<std::uint8_t>(i), 0, 0, 255})));
  }
  ImageRef held0 = qm_test::load_image(paths[0]);
  ImageRef held1 = qm_test::load_image(paths[1]);
  for (int i = 2; i < 6; ++i) qm_test::load_image(paths[i]);
  // p2 to p4 are unheld once loaded and go in least-recently-used order, leaving the two held
  // entries and p5.
  EXPECT_EQ(qm_test::image_cache().entries(), 3u);  // p0, p1 held; p5 the newest
  EXPECT_EQ(qm_test::image_cache().bytes(), 3 * one);
  // Reloading p2 decodes it again and pushes out p5, the only unheld entry.
  ImageRef held2 = qm_test::load_image(paths[2]);  // loaded again, dropping p5
  EXPECT_EQ(std::get<image_content::Raster>(held2->content).pixmap.rgba(0, 0),
            (std::array<std::uint8_t, 4>{2, 0, 0, 255}));
  // With four held entries none can be dropped, so the cache stands over its budget.
  ImageRef held3 = qm_test::load_image(paths[3]);  // all held: over the budget
  EXPECT_EQ(qm_test::image_cache().entries(), 4u);
  held0.reset();
  held1.reset();
  // This load finds p0 and p1 unheld and drops them, which brings the cache back to three entries.
  qm_test::load_image(paths[4]);  // p0 and p1 are free to go now
  EXPECT_EQ(qm_test::image_cache().entries(), 3u);
  EXPECT_LE(qm_test::image_cache().bytes(), 3 * one);
  // The default budget is restored so later tests see the usual limit.
  qm_test::image_cache().set_budget(renderer_core::RenderBudgets{}.image_bytes);
}

}  // namespace
