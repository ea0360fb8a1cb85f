#include "renderer_raster/png_encode.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "renderer_core/base/thread_pools.hpp"
#include "renderer_raster/adler32.hpp"
#include "renderer_raster/cpu_features.hpp"
#include "renderer_raster/pixel_buffers.hpp"
#include "renderer_raster/straight_alpha.hpp"

namespace renderer_raster {

namespace {

// Filtered rows handed to deflate at once: whole rows, at least one, within
// about this many bytes (eight rows of a 1080p frame), so that a band stays
// in the core's cache between filtering and compressing. The size is part
// of the files' bytes: igzip matches within the history it holds from one
// call to the next, so input split otherwise deflates otherwise (bands of
// 128 KiB, 256 KiB or 1 MiB changed every frame file). So a band stays
// at this size, though each call copies about as many bytes into igzip's
// own buffer and history as the band holds, which larger bands would cut.
constexpr std::size_t kBandBytes = std::size_t{64} << 10;
// Output kept for the thread's next frame; a larger one (a huge export) is
// given back after use.
constexpr std::size_t kKeptOutputBytes = std::size_t{16} << 20;
// The output room of each deflate call is the band's size plus a quarter
// plus this: more than deflate can make of a band and the input it still
// holds back, so one call takes a whole band. The room must not depend on
// what the buffer held before: igzip ends its blocks differently when it
// runs out of room, and the same frame should always give the same bytes.
constexpr std::size_t kOutputSlack = std::size_t{128} << 10;
// A chunk's length field holds at most 2^31 - 1.
constexpr std::size_t kMaxChunkBytes = 0x7FFFFFFF;

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The zlib wrapper igzip writes itself: deflate with a 32 KiB window, no
// preset dictionary, the "fastest" level.
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};
// A stream that igzip begins without history takes a path (in 2.30 at least)
// that hashes its third byte not from the data but from a register holding
// the stream's own address. Which earlier position a later match finds
// then depends on where the thread's encoder lies in memory, so the same
// frame came out as other, equally valid, bytes on another thread or in
// another run. A stream with history never takes that path: the first byte
// goes out as a stored block of its own (not final, so the stream goes on)
// and is handed to igzip as history, which then writes plain deflate on the
// next byte boundary.
constexpr std::uint8_t kFirstByteBlock[5] = {0x00, 0x01, 0x00, 0xFE, 0xFF};  // header, LEN 1, NLEN
constexpr std::size_t kStreamStartBytes = sizeof kZlibHeader + sizeof kFirstByteBlock + 1;

common::Error failed(const std::string& why) {
  return common::Error("PNG encoding failed: " + why);
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// PNG's CRC-32 is gzip's (reflected, initial and final value inverted). A
// CRC of bytes that follow others goes on from the CRC of those.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t before = 0) {
  return crc32_gzip_refl(before, data, size);
}

// igzip's working memory per level. Its size sets how many symbols a
// deflate block gathers before its Huffman codes are built: the "small"
// size (16 Ki symbols) made frames 1 to 2 % smaller than the default
// (64 Ki) at the same speed, and smaller sizes cost speed.
std::uint32_t level_buffer_bytes(int level) {
  switch (level) {
    case 1:
      return ISAL_DEF_LVL1_SMALL;
    case 2:
      return ISAL_DEF_LVL2_SMALL;
    case 3:
      return ISAL_DEF_LVL3_SMALL;
    default:
      return 0;
  }
}

constexpr std::uint8_t filter_byte(PngFilter f) {
  switch (f) {
    case PngFilter::None:
      return 0;
    case PngFilter::Sub:
      return 1;
    case PngFilter::Up:
      return 2;
  }
  return 0;
}

// `bytes` unfiltered bytes of one row (`raw`) to their filtered form, byte
// by byte. `above` holds the unfiltered bytes of the row above (zeros for
// the first row) and receives this row's; `left` the unfiltered bytes of
// the pixel before `raw`.
template <PngFilter F>
void filter_bytes(const std::uint8_t* raw, std::size_t bytes, std::uint8_t* above, const std::uint8_t* left,
                  std::uint8_t* out) {
  for (std::size_t k = 0; k < bytes; ++k) {
    if constexpr (F == PngFilter::None) {
      out[k] = raw[k];
    } else if constexpr (F == PngFilter::Up) {
      out[k] = static_cast<std::uint8_t>(raw[k] - above[k]);
      above[k] = raw[k];
    } else {
      out[k] = static_cast<std::uint8_t>(raw[k] - (k < 4 ? left[k] : raw[k - 4]));
    }
  }
}

// The same for one block of four vectors; `left` holds the pixel before
// the block in its last lane and receives the block's last pixel.
template <PngFilter F>
QM_BLOCK_INLINE void filter_block(const straight_alpha::u32x4 (&raw)[straight_alpha::kVectors],
                                  std::uint8_t* above, straight_alpha::u32x4& left, std::uint8_t* out) {
  using namespace straight_alpha;
#pragma GCC unroll 4
  for (std::size_t k = 0; k < kVectors; ++k) {
    if constexpr (F == PngFilter::None) {
      store(out + 16 * k, raw[k]);
    } else if constexpr (F == PngFilter::Up) {
      const u32x4 up = load(above + 16 * k);
      store(out + 16 * k,
            reinterpret_cast<u32x4>(reinterpret_cast<u8x16>(raw[k]) - reinterpret_cast<u8x16>(up)));
      store(above + 16 * k, raw[k]);
    } else {
      // The four pixels to the left of these four: the last one before and three of them.
      const u32x4 before = __builtin_shufflevector(left, raw[k], 3, 4, 5, 6);
      store(out + 16 * k,
            reinterpret_cast<u32x4>(reinterpret_cast<u8x16>(raw[k]) - reinterpret_cast<u8x16>(before)));
      left = raw[k];
    }
  }
}

// Premultiplied frame rows: converted to straight alpha and filtered in one
// pass, block by block.
struct WordRows {
  const std::uint32_t* words;
  std::uint32_t width;

  template <PngFilter F>
  QM_BLOCK_INLINE void row(std::uint32_t y, std::uint8_t* above, std::uint8_t* out) const {
    using namespace straight_alpha;
    const std::uint32_t* src = words + std::size_t{y} * width;
    const std::size_t n = width;
    u32x4 left = {0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
      u32x4 raw[kVectors];
      block(src + i, raw);
      filter_block<F>(raw, above + 4 * i, left, out + 4 * i);
    }
    if (i < n) {
      std::uint8_t raw[4 * kBlock];
      const std::size_t rest = n - i;
      for (std::size_t k = 0; k < rest; ++k) pixel(src[i + k], raw + 4 * k);
      std::uint8_t before[4];
      const std::uint32_t last = left[3];
      std::memcpy(before, &last, 4);
      filter_bytes<F>(raw, 4 * rest, above + 4 * i, before, out + 4 * i);
    }
  }
};

// Rows that are straight RGBA bytes already.
struct ByteRows {
  const std::uint8_t* bytes;
  std::uint32_t width;

  template <PngFilter F>
  void row(std::uint32_t y, std::uint8_t* above, std::uint8_t* out) const {
    const std::size_t row_bytes = std::size_t{width} * 4;
    const std::uint8_t left[4] = {0, 0, 0, 0};
    filter_bytes<F>(bytes + y * row_bytes, row_bytes, above, left, out);
  }
};

// Fills `band` with `count` rows from `y0` on, each its filter byte and its
// filtered bytes. Compiled twice: for the x86-64 baseline (SSE2) and, where
// the processor has it, for AVX2, whose three-operand instructions take
// about a quarter off the conversion and filter pass.
template <PngFilter F, class Rows>
QM_BLOCK_INLINE void fill_band_body(const Rows& rows, std::uint32_t y0, std::uint32_t count, std::size_t line,
                                    std::uint8_t* above, std::uint8_t* band) {
  for (std::uint32_t r = 0; r < count; ++r, band += line) {
    band[0] = filter_byte(F);
    rows.template row<F>(y0 + r, above, band + 1);
  }
}

template <PngFilter F, class Rows>
void fill_band_baseline(const Rows& rows, std::uint32_t y0, std::uint32_t count, std::size_t line,
                        std::uint8_t* above, std::uint8_t* band) {
  fill_band_body<F>(rows, y0, count, line, above, band);
}

#if defined(__x86_64__) && defined(__GNUC__)
template <PngFilter F, class Rows>
[[gnu::target("avx2")]] void fill_band_avx2(const Rows& rows, std::uint32_t y0, std::uint32_t count,
                                            std::size_t line, std::uint8_t* above, std::uint8_t* band) {
  fill_band_body<F>(rows, y0, count, line, above, band);
}
#endif

thread_local bool t_baseline_only = false;

// igzip's AVX routines return with the upper halves of the vector registers
// in use. Until a vzeroupper, every legacy SSE instruction that follows
// (zlib, pixman, the rest of the frame job) pays for that state: zlib ran
// three times slower after an igzip call. So the state is cleared after
// each call into igzip.
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx")]] void zero_upper_avx() {
  __builtin_ia32_vzeroupper();
}

void zero_upper() {
  if (has_avx()) zero_upper_avx();
}
#else
void zero_upper() {}
#endif

template <PngFilter F, class Rows>
void fill_band(const Rows& rows, std::uint32_t y0, std::uint32_t count, std::size_t line, std::uint8_t* above,
               std::uint8_t* band) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (!t_baseline_only && has_avx2()) return fill_band_avx2<F>(rows, y0, count, line, above, band);
#endif
  fill_band_baseline<F>(rows, y0, count, line, above, band);
}

// The PNG file being written: room for `capacity` bytes, never cleared, so
// that only the pages the file reaches are ever touched (on a fresh buffer
// each first touch is a page fault). Frame-sized room is mapped for huge
// pages, so that a 1080p frame's file faults in one page rather than 130.
// Growing copies the bytes written so far, not the room. Allocation
// failures throw std::bad_alloc.
class OutputBuffer {
 public:
  OutputBuffer() = default;
  OutputBuffer(OutputBuffer&& o) noexcept
      : bytes_(std::exchange(o.bytes_, nullptr)), capacity_(std::exchange(o.capacity_, 0)) {}
  OutputBuffer& operator=(OutputBuffer&& o) noexcept {
    if (this != &o) {
      release();
      bytes_ = std::exchange(o.bytes_, nullptr);
      capacity_ = std::exchange(o.capacity_, 0);
    }
    return *this;
  }
  ~OutputBuffer() { release(); }

  [[nodiscard]] std::uint8_t* data() const { return bytes_; }
  [[nodiscard]] std::size_t capacity() const { return capacity_; }

  // Room for at least `to` bytes, the first `used` of them kept.
  void grow(std::size_t to, std::size_t used) {
    if (capacity_ >= to) return;
    std::uint8_t* more = allocate(to);
    if (used != 0) std::memcpy(more, bytes_, used);
    release();
    bytes_ = more;
    capacity_ = to;
  }
  void release() {
    if (!bytes_) return;
    if (huge(capacity_))
      pixel_buffers::unmap_huge(bytes_, capacity_);
    else
      delete[] bytes_;
    bytes_ = nullptr;
    capacity_ = 0;
  }

 private:
  static bool huge(std::size_t n) { return n >= pixel_buffers::kHugePageBytes; }
  static std::uint8_t* allocate(std::size_t n) {
    if (!huge(n)) return new std::uint8_t[n];
    void* p = pixel_buffers::map_huge(n);
    if (!p) throw std::bad_alloc();
    return static_cast<std::uint8_t*>(p);
  }

  std::uint8_t* bytes_ = nullptr;
  std::size_t capacity_ = 0;
};

// The room a picture of `raw_bytes` filtered bytes is given at first: as
// much as the deflate calls below ask for when nothing compresses, so that
// the buffer never grows, but no more than is kept for the next frame.
std::size_t first_output_bytes(std::uint64_t raw_bytes) {
  const std::uint64_t whole = 64 + raw_bytes + raw_bytes / 4 + kOutputSlack;
  return static_cast<std::size_t>(std::min<std::uint64_t>(whole, kKeptOutputBytes));
}

// What one thread keeps between frames.
struct Encoder {
  isal_zstream stream;
  std::unique_ptr<std::uint8_t[]> level_buf;
  std::uint32_t level_buf_bytes = 0;
  std::vector<std::uint8_t> band;   // filter byte and filtered bytes of each row
  std::vector<std::uint8_t> above;  // unfiltered bytes of the row above
  OutputBuffer out;                 // the PNG file so far
};

// The thread's encoder, kept for its next frames.
struct KeptEncoder final : renderer_core::ThreadPool {
  KeptEncoder() : ThreadPool(Emptied::on_its_thread) { join(); }
  ~KeptEncoder() override { leave(); }
  void empty() override { encoder.reset(); }
  std::unique_ptr<Encoder> encoder;
};

Encoder& thread_encoder() {
  thread_local KeptEncoder kept;
  if (!kept.encoder) kept.encoder = std::make_unique<Encoder>();
  return *kept.encoder;
}

// Writes the signature, IHDR and the start of the IDAT chunk; returns the
// offset of the IDAT length field.
std::size_t begin_file(std::uint8_t* p, std::uint32_t width, std::uint32_t height) {
  std::memcpy(p, kSignature, 8);
  std::uint8_t* ihdr = p + 8;
  put_u32(ihdr, 13);
  std::memcpy(ihdr + 4, "IHDR", 4);
  put_u32(ihdr + 8, width);
  put_u32(ihdr + 12, height);
  ihdr[16] = 8;  // bits per channel
  ihdr[17] = 6;  // colour type: truecolour with alpha
  ihdr[18] = 0;  // deflate
  ihdr[19] = 0;  // adaptive filtering (one filter byte per row)
  ihdr[20] = 0;  // not interlaced
  put_u32(ihdr + 21, crc32(ihdr + 4, 17));
  std::uint8_t* idat = ihdr + 25;
  std::memcpy(idat + 4, "IDAT", 4);
  return 33;
}

// The file, in the thread's output buffer: valid until the thread encodes
// again. `done_with_output` follows its use.
template <PngFilter F, class Rows>
common::Result<std::span<const std::uint8_t>> encode_rows(const Rows& rows, std::uint32_t width,
                                                          std::uint32_t height, int level) {
  if (width == 0 || height == 0 || width > kMaxChunkBytes || height > kMaxChunkBytes)
    return failed("the picture is empty or too large");
  if (level < ISAL_DEF_MIN_LEVEL || level > ISAL_DEF_MAX_LEVEL)
    return failed("compression level " + std::to_string(level) + " is not between 0 and 3");
  const std::size_t row_bytes = std::size_t{width} * 4;
  const std::size_t line = row_bytes + 1;
  const std::uint32_t band_rows =
      static_cast<std::uint32_t>(std::clamp<std::size_t>(kBandBytes / line, 1, height));
  const std::uint64_t raw_bytes = std::uint64_t{line} * height;
  if (raw_bytes > std::numeric_limits<std::uint32_t>::max()) return failed("the picture is too large");

  Encoder& e = thread_encoder();
  try {
    if (e.band.size() < band_rows * line) e.band.resize(band_rows * line);
    e.above.assign(row_bytes, 0);
    // Nothing of the kept buffer is needed: it only has to be large enough.
    const std::size_t first_room = first_output_bytes(raw_bytes);
    if (e.out.capacity() < first_room) {
      e.out.release();
      e.out.grow(first_room, 0);
    }
    if (e.level_buf_bytes < level_buffer_bytes(level)) {
      e.level_buf.reset();
      e.level_buf = std::make_unique<std::uint8_t[]>(level_buffer_bytes(level));
      e.level_buf_bytes = level_buffer_bytes(level);
    }
  } catch (const std::bad_alloc&) {
    e = Encoder();
    return failed("out of memory");
  }

  isal_zstream& s = e.stream;
  isal_deflate_init(&s);
  s.level = static_cast<std::uint32_t>(level);
  s.level_buf = level > 0 ? e.level_buf.get() : nullptr;
  // Its own level's size, not the room left by a higher level: igzip sizes
  // its tables by it.
  s.level_buf_size = level_buffer_bytes(level);
  // Plain deflate: the zlib header, the first byte and the Adler-32 trailer
  // that PNG wants are written here (kFirstByteBlock).
  s.gzip_flag = IGZIP_DEFLATE;
  s.flush = NO_FLUSH;
  std::uint8_t first = filter_byte(F);  // every stream begins with row 0's filter byte
  if (isal_deflate_set_dict(&s, &first, 1) != COMP_OK) return failed("igzip refused the stream's history");

  const std::size_t idat = begin_file(e.out.data(), width, height);
  std::size_t used = idat + 8;
  std::uint8_t* start = e.out.data() + used;
  std::memcpy(start, kZlibHeader, sizeof kZlibHeader);
  std::memcpy(start + sizeof kZlibHeader, kFirstByteBlock, sizeof kFirstByteBlock);
  start[kStreamStartBytes - 1] = first;
  used += kStreamStartBytes;
  // The IDAT CRC runs over each piece of the stream as it is made, while
  // its bytes are still in the cache, not over the whole chunk at the end.
  std::uint32_t idat_crc = crc32(e.out.data() + idat + 4, 4 + kStreamStartBytes);
  std::uint32_t adler = 1;
  zero_upper();
  for (std::uint32_t y0 = 0; y0 < height; y0 += band_rows) {
    const std::uint32_t rows_here = std::min(band_rows, height - y0);
    fill_band<F>(rows, y0, rows_here, line, e.above.data(), e.band.data());
    const bool last = y0 + rows_here == height;
    const std::size_t band_bytes = rows_here * line;
    adler = adler32_update(adler, e.band.data(), band_bytes);
    // The first byte went out above.
    const std::size_t skip = y0 == 0 ? 1 : 0;
    s.next_in = e.band.data() + skip;
    s.avail_in = static_cast<std::uint32_t>(band_bytes - skip);
    s.end_of_stream = last ? 1 : 0;
    const std::size_t room = s.avail_in + s.avail_in / 4 + kOutputSlack;
    for (;;) {
      if (e.out.capacity() - used < room) {
        try {
          e.out.grow(std::max(e.out.capacity() * 2, used + room), used);
        } catch (const std::bad_alloc&) {
          e.out.release();
          return failed("out of memory");
        }
      }
      const std::uint32_t in_before = s.total_in, out_before = s.total_out;
      s.next_out = e.out.data() + used;
      s.avail_out = static_cast<std::uint32_t>(room);
      const int rc = isal_deflate(&s);
      const std::size_t made_from = used;
      used = static_cast<std::size_t>(s.next_out - e.out.data());
      idat_crc = crc32(e.out.data() + made_from, used - made_from, idat_crc);
      zero_upper();
      if (rc != COMP_OK) return failed("igzip error " + std::to_string(rc));
      if (last ? s.internal_state.state == ZSTATE_END : s.avail_in == 0) break;
      if (s.avail_out != 0 && s.total_in == in_before && s.total_out == out_before)
        return failed("igzip made no progress");
    }
  }

  constexpr std::uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  try {
    e.out.grow(used + 8 + sizeof kIend, used);
    std::uint8_t* p = e.out.data();
    put_u32(p + used, adler);  // zlib's trailer, big-endian as PNG's numbers
    idat_crc = crc32(p + used, 4, idat_crc);
    used += 4;
    const std::size_t idat_bytes = used - (idat + 8);
    if (idat_bytes > kMaxChunkBytes) return failed("the compressed picture is too large");
    put_u32(p + idat, static_cast<std::uint32_t>(idat_bytes));
    put_u32(p + used, idat_crc);
    zero_upper();
    std::memcpy(p + used + 4, kIend, sizeof kIend);
    used += 4 + sizeof kIend;
    return std::span<const std::uint8_t>(p, used);
  } catch (const std::bad_alloc&) {
    e.out.release();
    return failed("out of memory");
  }
}

// After the file has served: an output buffer grown above what is kept
// (a huge export) is given back.
void done_with_output() {
  Encoder& e = thread_encoder();
  if (e.out.capacity() > kKeptOutputBytes) e.out.release();
}

// The file as a vector of its own.
common::Result<std::vector<std::uint8_t>> copied(common::Result<std::span<const std::uint8_t>> file) {
  if (!file) return std::move(file).error();
  try {
    std::vector<std::uint8_t> png(file->begin(), file->end());
    done_with_output();
    return png;
  } catch (const std::bad_alloc&) {
    thread_encoder().out.release();
    return failed("out of memory");
  }
}

template <class Rows>
common::Result<std::span<const std::uint8_t>> encode(const Rows& rows, std::uint32_t width,
                                                     std::uint32_t height, const PngOptions& options) {
  switch (options.filter) {
    case PngFilter::None:
      return encode_rows<PngFilter::None>(rows, width, height, options.level);
    case PngFilter::Sub:
      return encode_rows<PngFilter::Sub>(rows, width, height, options.level);
    case PngFilter::Up:
      return encode_rows<PngFilter::Up>(rows, width, height, options.level);
  }
  return failed("unknown row filter");
}

}  // namespace

void png_encode_testing::use_baseline_row_pass(bool on) {
  t_baseline_only = on;
}

common::Result<std::vector<std::uint8_t>> encode_png(const Pixmap& pixmap, const PngOptions& options) {
  return copied(
      encode(WordRows{pixmap.words().data(), pixmap.width()}, pixmap.width(), pixmap.height(), options));
}

common::Status write_png(const Pixmap& pixmap, const PngWriter& write, const PngOptions& options) {
  auto file =
      encode(WordRows{pixmap.words().data(), pixmap.width()}, pixmap.width(), pixmap.height(), options);
  if (!file) return std::move(file).error();
  common::Status written = write(*file);
  done_with_output();
  return written;
}

common::Result<std::vector<std::uint8_t>> encode_png_rgba(std::span<const std::uint8_t> rgba,
                                                          std::uint32_t width, std::uint32_t height,
                                                          const PngOptions& options) {
  if (rgba.size() / 4 < std::uint64_t{width} * height)
    return failed("pixel data is shorter than the picture");
  return copied(encode(ByteRows{rgba.data(), width}, width, height, options));
}

}  // namespace renderer_raster
