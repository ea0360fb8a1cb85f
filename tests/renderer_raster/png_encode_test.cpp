// PNG encoding: files decode to the pixmap's pixels with straight alpha,
// whatever the compression level and row filter; they are well-formed for
// decoders that share nothing with ours (zlib by hand, Python's zlib,
// pngcheck); the per-thread state carries nothing from one frame to the
// next.

#include "renderer_raster/png_encode.hpp"

#include <gtest/gtest.h>
#include <spng.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <cpuid.h>
#endif
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "renderer_raster/render.hpp"
#include "support/png_decode.hpp"
#include "support/render_context.hpp"
#include "support/run_process.hpp"
#include "support/straight_reference.hpp"
#include "support/temp_dir.hpp"

namespace {

using renderer_raster::Pixmap;
using renderer_raster::PngFilter;
using renderer_raster::PngOptions;

using qm_test::reference_rgba;

// One pixel by the reference rule, in the form the decoder's pixels take.
std::vector<std::uint8_t> reference_straight(std::uint32_t word) {
  const auto px = qm_test::reference_straight(word);
  return {px.begin(), px.end()};
}

Pixmap make(std::uint32_t w, std::uint32_t h) {
  auto made = Pixmap::create(w, h);
  EXPECT_TRUE(made.ok());
  return std::move(made).value();
}

// Random words: mostly opaque runs like a rendered frame, with translucent
// and empty runs and colour above alpha.
Pixmap random_pixmap(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  Pixmap p = make(w, h);
  std::mt19937 rng(seed);
  auto words = p.words();
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::uint32_t v = rng();
    switch ((i / 7) % 4) {
      case 0:
      case 1:
        v |= 0xFF000000u;  // opaque
        break;
      case 2:
        v &= 0x00FFFFFFu;  // alpha 0, colour left in
        break;
      default:
        break;  // anything
    }
    words[i] = v;
  }
  p.mark_dirty();
  return p;
}

// 37 x 23 (rows that do not fill the 16-pixel blocks), mostly opaque like a
// rendered frame, with translucent and empty runs, random words (including
// colour above alpha) and chosen rounding cases.
Pixmap test_pixmap() {
  Pixmap p = make(37, 23);
  std::mt19937 rng(7);
  auto words = p.words();
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::size_t row = i / 37;
    std::uint32_t w = rng();
    if (row < 10)
      w |= 0xFF000000u;  // opaque rows
    else if (row < 12)
      w &= 0x00FFFFFFu;  // transparent rows
    words[i] = w;
  }
  words[0] = 0x80402000u;  // alpha 128: 64 * 255 / 128 = 127.5 rounds up to 128
  words[1] = 0x0AC80000u;  // colour above alpha clamps to 255
  words[2] = 0x00FFFFFFu;  // alpha 0 with colour: written as 0, 0, 0, 0
  words[3] = 0x01010101u;
  p.mark_dirty();
  return p;
}

std::vector<PngOptions> every_setting() {
  std::vector<PngOptions> all;
  for (int level = 0; level <= 3; ++level)
    for (PngFilter f : {PngFilter::None, PngFilter::Sub, PngFilter::Up}) all.push_back({level, f});
  return all;
}

std::string describe(const PngOptions& o) {
  return "level " + std::to_string(o.level) + " filter " + std::to_string(static_cast<int>(o.filter));
}

// Encodes with `o` and expects libspng to decode exactly the reference.
void expect_round_trip(const Pixmap& p, const PngOptions& o) {
  SCOPED_TRACE(describe(o) + ", " + std::to_string(p.width()) + " x " + std::to_string(p.height()));
  auto png = renderer_raster::encode_png(p, o);
  ASSERT_TRUE(png.ok()) << png.error().message;
  auto decoded = qm_test::decode_png(png->data(), png->size());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, p.width());
  EXPECT_EQ(decoded->height, p.height());
  EXPECT_EQ(decoded->bit_depth, 8);
  EXPECT_EQ(decoded->color_type, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
  EXPECT_TRUE(decoded->rgba == reference_rgba(p)) << "pixels differ";
}

TEST(PngEncode, EverySettingDecodesToTheStraightPixels) {
  const Pixmap p = test_pixmap();
  for (const PngOptions& o : every_setting()) {
    SCOPED_TRACE(describe(o));
    auto png = renderer_raster::encode_png(p, o);
    ASSERT_TRUE(png.ok()) << png.error().message;
    auto decoded = qm_test::decode_png(png->data(), png->size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 37u);
    EXPECT_EQ(decoded->height, 23u);
    EXPECT_EQ(decoded->bit_depth, 8);
    EXPECT_EQ(decoded->color_type, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
    const auto words = p.words();
    int mismatches = 0;
    for (std::uint32_t y = 0; y < 23; ++y) {
      for (std::uint32_t x = 0; x < 37; ++x) {
        if (decoded->pixel(x, y) != reference_straight(words[y * 37 + x])) ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(decoded->pixel(0, 0), (std::vector<std::uint8_t>{128, 64, 0, 128}));
    EXPECT_EQ(decoded->pixel(1, 0), (std::vector<std::uint8_t>{255, 0, 0, 10}));
    EXPECT_EQ(decoded->pixel(2, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  }
}

// Every alpha with every colour byte (also those above the alpha), in each
// channel: the division by alpha and its rounding, exhaustively. Alpha runs
// along the rows, so that blocks of one alpha take the block paths.
TEST(PngEncode, EveryAlphaWithEveryColourByte) {
  Pixmap p = make(256, 256);
  auto words = p.words();
  for (std::uint32_t a = 0; a < 256; ++a)
    for (std::uint32_t c = 0; c < 256; ++c)
      words[a * 256 + c] = a << 24 | c << 16 | (255 - c) << 8 | (c * 7 & 255);
  p.mark_dirty();
  for (PngFilter f : {PngFilter::None, PngFilter::Sub, PngFilter::Up}) expect_round_trip(p, {1, f});
  // The conversion on its own gives the same bytes.
  EXPECT_TRUE(p.rgba_straight() == reference_rgba(p));
  // Spot checks at the two ends of the alpha range.
  auto png = renderer_raster::encode_png(p);
  ASSERT_TRUE(png.ok());
  auto decoded = qm_test::decode_png(png->data(), png->size());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->pixel(1, 1), (std::vector<std::uint8_t>{255, 255, 255, 1}));  // c = 1 at alpha 1
  EXPECT_EQ(decoded->pixel(0, 1), (std::vector<std::uint8_t>{0, 255, 0, 1}));      // 255 - 0 above alpha
  EXPECT_EQ(decoded->pixel(127, 254), (std::vector<std::uint8_t>{128, 129, 121, 254}));  // 127.5 up
  EXPECT_EQ(decoded->pixel(254, 254), (std::vector<std::uint8_t>{255, 1, 243, 254}));
}

TEST(PngEncode, EdgeSizesAndContents) {
  struct Case {
    const char* what;
    std::uint32_t w, h;
    int fill;  // 0 random, 1 fully transparent, 2 opaque
  };
  const Case cases[] = {
      {"1 x 1", 1, 1, 0},
      {"1 x 1 opaque", 1, 1, 2},
      {"one column", 1, 9, 0},
      {"one row", 45, 1, 0},
      {"under one block", 15, 3, 0},
      {"one block", 16, 2, 0},
      {"a block and one", 17, 5, 0},
      {"odd width", 33, 7, 0},
      {"fully transparent", 64, 40, 1},
      {"opaque", 70, 9, 2},
      {"wider than one band", 20000, 3, 0},
      {"several bands", 300, 230, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pixmap p = c.fill == 0   ? random_pixmap(c.w, c.h, c.w * 31 + c.h)
               : c.fill == 1 ? make(c.w, c.h)
                             : std::move(Pixmap::create_filled(c.w, c.h, 0xFF336699u)).value();
    for (const PngOptions& o : every_setting()) expect_round_trip(p, o);
  }
}

// Where the processor has AVX2 the row pass runs in a variant compiled for
// it; the baseline variant must give the same bytes (elsewhere the two are
// one and this holds trivially).
TEST(PngEncode, BothRowPassesGiveTheSameBytes) {
  Pixmap every_alpha = make(256, 256);
  auto words = every_alpha.words();
  for (std::uint32_t i = 0; i < words.size(); ++i) words[i] = i << 16 | (i * 2654435761u & 0xFFFFu);
  every_alpha.mark_dirty();
  std::vector<Pixmap> pixmaps;
  pixmaps.push_back(std::move(every_alpha));
  pixmaps.push_back(random_pixmap(1, 1, 1));
  pixmaps.push_back(random_pixmap(33, 7, 2));
  pixmaps.push_back(random_pixmap(20000, 2, 3));
  pixmaps.push_back(make(64, 40));
  pixmaps.push_back(std::move(Pixmap::create_filled(70, 9, 0xFF336699u)).value());
  for (const Pixmap& p : pixmaps) {
    for (const PngOptions& o : every_setting()) {
      SCOPED_TRACE(describe(o) + ", " + std::to_string(p.width()) + " x " + std::to_string(p.height()));
      auto fast = renderer_raster::encode_png(p, o);
      renderer_raster::png_encode_testing::use_baseline_row_pass(true);
      auto baseline = renderer_raster::encode_png(p, o);
      renderer_raster::png_encode_testing::use_baseline_row_pass(false);
      ASSERT_TRUE(fast.ok() && baseline.ok());
      EXPECT_TRUE(*fast == *baseline);
    }
  }
}

#if defined(__x86_64__)
// The upper halves of ymm/zmm 0-15 in use (XINUSE bits 2 and 6), as XGETBV
// with ECX = 1 reports them; nullopt where the processor cannot tell.
std::optional<bool> upper_vector_state_in_use() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid_count(0xD, 1, &a, &b, &c, &d) || !(a & 4)) return std::nullopt;
  std::uint32_t lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(1));
  return (lo & (1u << 2 | 1u << 6)) != 0;
}

// igzip's AVX code leaves the upper register halves in use; legacy SSE code
// after it (zlib, pixman) then runs several times slower. The encoder
// clears that state before it returns.
TEST(PngEncode, LeavesNoUpperVectorStateBehind) {
  const Pixmap p = random_pixmap(640, 120, 5);
  for (const PngOptions& o : every_setting()) {
    SCOPED_TRACE(describe(o));
    auto png = renderer_raster::encode_png(p, o);
    const std::optional<bool> dirty = upper_vector_state_in_use();
    if (!dirty) GTEST_SKIP() << "XGETBV(1) is not available";
    ASSERT_TRUE(png.ok());
    EXPECT_FALSE(*dirty);
  }
}
#endif

TEST(PngEncode, StraightBytesEncodeAsGiven) {
  std::vector<std::uint8_t> rgba(5 * 3 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7);
  for (const PngOptions& o : every_setting()) {
    SCOPED_TRACE(describe(o));
    auto png = renderer_raster::encode_png_rgba(rgba, 5, 3, o);
    ASSERT_TRUE(png.ok());
    auto decoded = qm_test::decode_png(png->data(), png->size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->rgba, rgba);
  }
  EXPECT_FALSE(renderer_raster::encode_png_rgba(std::span(rgba).first(10), 5, 3).ok());
  EXPECT_FALSE(renderer_raster::encode_png_rgba(rgba, 0, 3).ok());
}

TEST(PngEncode, LevelOutsideTheRangeFails) {
  const Pixmap p = make(4, 4);
  for (int level : {-1, 4}) {
    auto png = renderer_raster::encode_png(p, {level, PngFilter::Up});
    ASSERT_FALSE(png.ok());
    EXPECT_NE(png.error().message.find("PNG encoding failed"), std::string::npos);
  }
}

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Every chunk's CRC as zlib computes it over the chunk's type and data.
void expect_chunk_crcs(const std::vector<std::uint8_t>& f) {
  std::size_t pos = 8, chunks = 0;
  while (pos + 12 <= f.size()) {
    const std::uint32_t len = be32(&f[pos]);
    ASSERT_LE(pos + 12 + len, f.size());
    const std::string kind(reinterpret_cast<const char*>(&f[pos + 4]), 4);
    EXPECT_EQ(be32(&f[pos + 8 + len]), static_cast<std::uint32_t>(crc32(0, &f[pos + 4], len + 4))) << kind;
    pos += 12 + len;
    ++chunks;
  }
  EXPECT_EQ(pos, f.size());
  EXPECT_EQ(chunks, 3u);
}

// A file larger than the room an encoder starts with and keeps between
// frames (16 MiB): opaque noise, whose colour bytes deflate to no less
// than themselves, grows the buffer in mid-stream with the bytes written
// so far carried over; the grown buffer is given back, and the next frame
// comes out as before.
TEST(PngEncode, AFileLargerThanTheKeptRoomGrowsInMidStream) {
  const Pixmap frame = random_pixmap(700, 300, 11);
  auto before = renderer_raster::encode_png(frame);
  ASSERT_TRUE(before.ok());
  Pixmap noise = make(2600, 2400);
  std::mt19937 rng(5);
  for (std::uint32_t& w : noise.words()) w = rng() | 0xFF000000u;
  noise.mark_dirty();
  auto png = renderer_raster::encode_png(noise);
  ASSERT_TRUE(png.ok()) << png.error().message;
  EXPECT_GT(png->size(), std::size_t{16} << 20);
  expect_chunk_crcs(*png);
  auto decoded = qm_test::decode_png(png->data(), png->size());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->rgba == reference_rgba(noise)) << "pixels differ";
  auto after = renderer_raster::encode_png(frame);
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(*after == *before);
}

// write_png hands the writer the very file encode_png returns, passes the
// writer's failure on as it is, and calls no writer for a picture that
// cannot be encoded.
TEST(PngEncode, WritePngHandsTheWriterTheSameFile) {
  const Pixmap p = random_pixmap(300, 230, 3);
  for (const PngOptions& o : {PngOptions{}, PngOptions{3, PngFilter::Sub}}) {
    SCOPED_TRACE(describe(o));
    auto png = renderer_raster::encode_png(p, o);
    ASSERT_TRUE(png.ok());
    std::vector<std::uint8_t> written;
    const common::Status ok = renderer_raster::write_png(
        p,
        [&](std::span<const std::uint8_t> file) {
          written.assign(file.begin(), file.end());
          return common::Status{};
        },
        o);
    EXPECT_TRUE(ok.ok());
    EXPECT_TRUE(written == *png);
  }
  const common::Status refused = renderer_raster::write_png(
      p, [](std::span<const std::uint8_t>) { return common::Status(common::Error("disk full")); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "disk full");
  int calls = 0;
  const common::Status bad_level = renderer_raster::write_png(p,
                                                              [&](std::span<const std::uint8_t>) {
                                                                ++calls;
                                                                return common::Status{};
                                                              },
                                                              {7, PngFilter::Up});
  ASSERT_FALSE(bad_level.ok());
  EXPECT_NE(bad_level.error().message.find("PNG encoding failed"), std::string::npos);
  EXPECT_EQ(calls, 0);
}

TEST(PngEncode, RenderedFrameRoundTrips) {
  renderer_core::RenderScene scene{64, 36, common::Color{0.2f, 0.4f, 0.6f, 0.5f}, {}};
  auto pixmap = renderer_raster::render_scene(qm_test::render_context(), scene, 1.0f);
  ASSERT_TRUE(pixmap.ok());
  auto png = renderer_raster::encode_png(*pixmap);
  ASSERT_TRUE(png.ok());
  auto decoded = qm_test::decode_png(png->data(), png->size());
  ASSERT_TRUE(decoded.has_value());
  const auto px = decoded->pixel(10, 10);
  const std::uint8_t want[4] = {51, 102, 153, 128};
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(px[c], want[c], 1) << "channel " << c;
}

// The file taken apart by hand with zlib: signature, IHDR, one IDAT, IEND,
// every CRC; the zlib header; the Adler-32 trailer against the inflated
// bytes; one filter byte per row, all of the chosen filter; and the rows,
// unfiltered here, equal the reference pixels.
TEST(PngEncode, ChunksZlibStreamAndFiltersAreWellFormed) {
  const Pixmap p = random_pixmap(203, 67, 3);
  const std::vector<std::uint8_t> want = reference_rgba(p);
  for (const PngOptions& o : every_setting()) {
    SCOPED_TRACE(describe(o));
    auto png = renderer_raster::encode_png(p, o);
    ASSERT_TRUE(png.ok());
    const std::vector<std::uint8_t>& f = *png;
    const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_GE(f.size(), 8u + 25 + 12 + 12);
    ASSERT_EQ(std::memcmp(f.data(), sig, 8), 0);

    std::vector<std::string> kinds;
    std::vector<std::uint8_t> idat;
    std::size_t pos = 8;
    while (pos + 12 <= f.size()) {
      const std::uint32_t len = be32(&f[pos]);
      ASSERT_LE(pos + 12 + len, f.size());
      const std::string kind(reinterpret_cast<const char*>(&f[pos + 4]), 4);
      kinds.push_back(kind);
      const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, &f[pos + 4], len + 4));
      EXPECT_EQ(be32(&f[pos + 8 + len]), crc) << kind;
      if (kind == "IHDR") {
        ASSERT_EQ(len, 13u);
        EXPECT_EQ(be32(&f[pos + 8]), 203u);
        EXPECT_EQ(be32(&f[pos + 12]), 67u);
        const std::uint8_t rest[5] = {8, 6, 0, 0, 0};
        EXPECT_EQ(std::memcmp(&f[pos + 16], rest, 5), 0);
      }
      if (kind == "IDAT") idat.insert(idat.end(), &f[pos + 8], &f[pos + 8 + len]);
      if (kind == "IEND") {
        EXPECT_EQ(len, 0u);
      }
      pos += 12 + len;
    }
    EXPECT_EQ(pos, f.size());
    EXPECT_EQ(kinds, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));

    ASSERT_GE(idat.size(), 6u);
    const unsigned cmf = idat[0], flg = idat[1];
    EXPECT_EQ(cmf & 15, 8u) << "deflate";
    EXPECT_LE(cmf >> 4, 7u) << "window at most 32 KiB";
    EXPECT_EQ((cmf * 256 + flg) % 31, 0u) << "header check bits";
    EXPECT_EQ(flg & 32, 0u) << "no preset dictionary";

    const std::size_t line = 203 * 4 + 1;
    std::vector<std::uint8_t> raw(line * 67 + 1);
    uLongf raw_len = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &raw_len, idat.data(), idat.size()), Z_OK);
    ASSERT_EQ(raw_len, line * 67);
    const std::uint32_t adler = static_cast<std::uint32_t>(adler32(1, raw.data(), raw_len));
    EXPECT_EQ(be32(&idat[idat.size() - 4]), adler);

    std::vector<std::uint8_t> pixels, above(203 * 4, 0);
    for (std::size_t y = 0; y < 67; ++y) {
      const std::uint8_t* r = &raw[y * line];
      ASSERT_EQ(r[0], static_cast<std::uint8_t>(o.filter)) << "row " << y;
      std::vector<std::uint8_t> row(r + 1, r + line);
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (o.filter == PngFilter::Sub && i >= 4) row[i] = static_cast<std::uint8_t>(row[i] + row[i - 4]);
        if (o.filter == PngFilter::Up) row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
      }
      pixels.insert(pixels.end(), row.begin(), row.end());
      above = row;
    }
    EXPECT_TRUE(pixels == want);
  }
}

// Rows go to deflate in bands of whole rows (some 64 KiB) and the IDAT CRC
// is taken piece by piece as deflate writes: pictures that end a row short
// of a band, on a band's last row and a row past it, over several bands, a
// row longer than a band, as premultiplied words and as straight bytes, in
// both row passes. Every CRC holds (zlib's) and the pixels come back.
TEST(PngEncode, BandBoundaries) {
  struct Case {
    std::uint32_t w, h;
  };
  // 300 pixels: lines of 1201 bytes, 54 a band; 1920: 7681 bytes, 8 a band;
  // 16383 and 16384: a line about as long as a band, one row a band.
  const Case cases[] = {{300, 53}, {300, 54},  {300, 55},  {300, 108}, {300, 109}, {1920, 7}, {1920, 8},
                        {1920, 9}, {1920, 17}, {16383, 2}, {16384, 3}, {7, 9363},  {16384, 1}};
  for (const Case& c : cases) {
    const Pixmap p = random_pixmap(c.w, c.h, c.w * 7 + c.h);
    const std::vector<std::uint8_t> want = reference_rgba(p);
    for (bool baseline : {false, true}) {
      renderer_raster::png_encode_testing::use_baseline_row_pass(baseline);
      for (const PngOptions& o : {PngOptions{}, PngOptions{2, PngFilter::Sub}}) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + ", " + describe(o) +
                     (baseline ? ", baseline" : ""));
        auto png = renderer_raster::encode_png(p, o);
        ASSERT_TRUE(png.ok()) << png.error().message;
        expect_chunk_crcs(*png);
        auto decoded = qm_test::decode_png(png->data(), png->size());
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(decoded->rgba == want);
        auto straight = renderer_raster::encode_png_rgba(want, c.w, c.h, o);
        ASSERT_TRUE(straight.ok()) << straight.error().message;
        expect_chunk_crcs(*straight);
        auto back = qm_test::decode_png(straight->data(), straight->size());
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(back->rgba == want);
      }
    }
    renderer_raster::png_encode_testing::use_baseline_row_pass(false);
  }
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Decoders that share nothing with ours: Debian's pngcheck, and a chunk
// walk over Python's zlib that also gives back the pixels.
TEST(PngEncode, IndependentDecodersAcceptTheFiles) {
  qm_test::TempDir dir;
  const bool have_pngcheck = access("/usr/bin/pngcheck", X_OK) == 0;
  const bool have_python = access("/usr/bin/python3", X_OK) == 0;
  if (!have_pngcheck && !have_python) GTEST_SKIP() << "neither pngcheck nor /usr/bin/python3";
  struct Case {
    std::uint32_t w, h;
  };
  for (Case c : {Case{1, 1}, Case{97, 61}, Case{17000, 2}}) {
    const Pixmap p = random_pixmap(c.w, c.h, c.w + c.h);
    for (PngFilter filter : {PngFilter::None, PngFilter::Sub, PngFilter::Up}) {
      const PngOptions o{1, filter};
      SCOPED_TRACE(describe(o) + ", " + std::to_string(c.w) + " x " + std::to_string(c.h));
      auto png = renderer_raster::encode_png(p, o);
      ASSERT_TRUE(png.ok());
      const std::string file = dir / "f.png", out = dir / "f.rgba";
      write_bytes(file, *png);
      if (have_pngcheck) {
        const auto r = qm_test::run_program("/usr/bin/pngcheck", {"-q", file});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
      }
      if (have_python) {
        const auto r = qm_test::run_program("/usr/bin/python3", {QM_FIXTURES_DIR "/png_walk.py", file, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::to_string(c.w) + " " + std::to_string(c.h) + " " +
                             std::to_string(static_cast<int>(filter)) + "\n");
        EXPECT_TRUE(read_bytes(out) == reference_rgba(p));
      }
    }
  }
}

// The deflate state, band and output buffers are the thread's and reused:
// a frame encodes to the same bytes before and after frames of other sizes
// and settings, and on several threads at once.
TEST(PngEncode, ReusedThreadStateCarriesNothingOver) {
  const Pixmap big = random_pixmap(700, 300, 11);
  const Pixmap small = random_pixmap(9, 4, 12);
  const Pixmap wide = random_pixmap(20000, 2, 13);
  auto first = renderer_raster::encode_png(big);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(renderer_raster::encode_png(small, {3, PngFilter::Sub}).ok());
  ASSERT_TRUE(renderer_raster::encode_png(wide, {0, PngFilter::None}).ok());
  auto again = renderer_raster::encode_png(big);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(*first == *again);

  std::vector<std::vector<std::uint8_t>> results(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) {
        auto png = renderer_raster::encode_png(i == 1 ? small : big);
        if (png && i != 1) results[t] = std::move(*png);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& r : results) EXPECT_TRUE(r == *first);
}

}  // namespace
