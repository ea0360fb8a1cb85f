/*
 * Builds fontconfig patterns for a registered font's faces by opening each face with FreeType on a
 * custom stream and calling FcFreeTypeQueryFace on it. The stream reads through FontSource::range
 * via BlockReader, which caches 64 KiB blocks and never reads past the extent.
 * FontPatternReader::read looks up a cache keyed on the face's table directory. Only on a miss
 * does it call query, which charges the character map's length against the budget before each
 * pattern.
 */
#include "renderer_core/text/font_patterns.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include <fontconfig/fcfreetype.h>
#include <hb.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "renderer_core/text/font_source.hpp"

namespace renderer_core {

// Null stays null, so callers can test the result to see whether fontconfig produced a pattern.
FontPattern adopt_pattern(FcPattern* p) {
  if (!p) return nullptr;
  return FontPattern(p, [](FcPattern* q) { FcPatternDestroy(q); });
}

struct FontPatternReader::Library {
  FT_Library ft = nullptr;
  ~Library() {
    if (ft) FT_Done_FreeType(ft);
  }
};

namespace {

// What FreeType reads the file through: the registered source, in blocks
// kept a while (FreeType reads a glyph's metrics a few bytes at a time),
// never past the extent: reads, not a mapping that a truncation would
// turn into SIGBUS.
class BlockReader {
 public:
  explicit BlockReader(const FontSource& source) : source_(source) {}

  // Clamps the request to the stream size and copies it from cached blocks; a request larger than
  // one block goes straight to the source. Example: offset 70000, count 10 reads block 1 at
  // position 4464 within it.
  unsigned long read(unsigned long offset, unsigned char* buffer, unsigned long count, unsigned long size) {
    if (offset >= size) return 0;
    count = std::min(count, size - offset);
    if (count > kBlock) return read_direct(offset, buffer, count);
    unsigned long done = 0;
    while (done < count) {
      const unsigned long at = offset + done;
      const Block& b = block(at / kBlock, size);
      const unsigned long in = at % kBlock;
      if (in >= b.bytes.size()) break;  // the file ends early
      const unsigned long n = std::min<unsigned long>(count - done, b.bytes.size() - in);
      std::memcpy(buffer + done, b.bytes.data() + in, n);
      done += n;
    }
    return done;
  }

 private:
  static constexpr unsigned long kBlock = 64 << 10;
  static constexpr std::size_t kBlocks = 16;
  struct Block {
    unsigned long index = ~0ul;
    std::string bytes;
  };

  const Block& block(unsigned long index, unsigned long size) {
    // A direct-mapped cache: blocks 0 and 16 share slot 0 and evict each other.
    Block& b = blocks_[index % kBlocks];
    if (b.index == index) return b;
    b.index = index;
    // The last block may be short: with size 100000, block 1 is 34464 bytes. The second resize
    // trims it to what the source actually returned.
    b.bytes.resize(std::min(kBlock, size - index * kBlock));
    b.bytes.resize(
        read_direct(index * kBlock, reinterpret_cast<unsigned char*>(b.bytes.data()), b.bytes.size()));
    return b;
  }

  unsigned long read_direct(unsigned long offset, unsigned char* buffer, unsigned long count) const {
    hb_blob_t* blob = source_.range(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(count));
    // No blob from the source reads as 0 bytes, and a longer blob is copied only up to `count`.
    if (!blob) return 0;
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    const unsigned long copied = std::min<unsigned long>(length, count);
    if (copied) std::memcpy(buffer, data, copied);
    hb_blob_destroy(blob);
    return copied;
  }

  const FontSource& source_;
  std::array<Block, kBlocks> blocks_;
};

unsigned long read_stream(FT_Stream stream, unsigned long offset, unsigned char* buffer,
                          unsigned long count) {
  if (count == 0) return offset > stream->size ? 1 : 0;  // a seek: 0 when it succeeds
  return static_cast<BlockReader*>(stream->descriptor.pointer)->read(offset, buffer, count, stream->size);
}

// A face open on its own stream, which outlives it.
struct OpenFace {
  FT_StreamRec stream{};
  FT_Face face = nullptr;
  FT_MM_Var* variations = nullptr;
  FT_Library library = nullptr;
  // The stream is a member, so it is destroyed only after this body has freed the variation data
  // and closed the face that reads through it.
  ~OpenFace() {
    if (variations) FT_Done_MM_Var(library, variations);
    if (face) FT_Done_Face(face);
  }
};

// The length of the face's 'cmap' table, or 0 when it has none.
std::uint64_t map_length(const std::vector<FontTableRecord>& tables) {
  for (const FontTableRecord& r : tables) {
    if (r.tag == HB_TAG('c', 'm', 'a', 'p')) return r.length;
  }
  return 0;
}

// The pattern of `p` for the face at `index` of the same file.
FontPattern for_index(const FontPattern& p, unsigned index) {
  // Keeps the high 16 bits of the cached FC_INDEX, which name the instance, and puts `index` in
  // the low 16. Example: a cached 0x00020003 read for face 7 becomes 0x00020007.
  FcPattern* copy = FcPatternDuplicate(p.get());
  int id = 0;
  FcPatternGetInteger(copy, FC_INDEX, 0, &id);
  FcPatternDel(copy, FC_INDEX);
  FcPatternAddInteger(copy, FC_INDEX, static_cast<int>((static_cast<unsigned>(id) & 0xFFFF0000u) | index));
  return adopt_pattern(copy);
}

}  // namespace

FontPatternReader::FontPatternReader(std::shared_ptr<const FontSource> source, std::uint64_t extent,
                                     std::uint64_t budget)
    : source_(std::move(source)), extent_(extent), budget_(budget), library_(std::make_unique<Library>()) {
  if (FT_Init_FreeType(&library_->ft) != 0) library_->ft = nullptr;
}

FontPatternReader::~FontPatternReader() = default;

std::vector<FontPattern> FontPatternReader::read(unsigned index, const std::vector<FontTableRecord>& tables) {
  // A hit reuses the patterns without charging the budget again: equal directories mean the same
  // table bytes.
  auto known = by_directory_.find(tables);
  if (known != by_directory_.end()) {
    std::vector<FontPattern> out;
    for (const FontPattern& p : known->second) out.push_back(for_index(p, index));
    return out;
  }
  std::vector<FontPattern> patterns = query(index, map_length(tables));
  by_directory_.emplace(tables, patterns);
  return patterns;
}

std::vector<FontPattern> FontPatternReader::query(unsigned index, std::uint64_t map_bytes) {
  std::vector<FontPattern> out;
  // Faces above 0xFFFF cannot be numbered, since FC_INDEX keeps the instance number in its high
  // bits.
  if (!library_->ft || index > 0xFFFF) return out;
  // Counted before the face is read: a face whose map alone passes what is
  // left is not read at all.
  auto charge = [&] {
    if (map_bytes > budget_) {
      // Zeroing the budget makes every later charge of a non-empty map fail too.
      budget_ = 0;
      return false;
    }
    budget_ -= map_bytes;
    return true;
  };
  if (!charge()) return out;
  // Declared before `open`, so the reader outlives the face that reads through it.
  BlockReader reader(*source_);
  OpenFace open;
  open.library = library_->ft;
  open.stream.size = static_cast<unsigned long>(extent_);
  open.stream.descriptor.pointer = &reader;
  open.stream.read = read_stream;
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = &open.stream;
  if (FT_Open_Face(library_->ft, &args, static_cast<FT_Long>(index), &open.face) != 0) return out;
  const auto* file = reinterpret_cast<const FcChar8*>(source_->path().c_str());
  out.push_back(adopt_pattern(FcFreeTypeQueryFace(open.face, file, index, nullptr)));
  if (!out.back()) {
    out.clear();
    return out;
  }
  // Named instances, as fontconfig's scan lists them.
  const unsigned instances = static_cast<unsigned>(open.face->style_flags >> 16);
  // FreeType keeps the named-instance count from bit 16 of style_flags up. Without instances, or
  // without variation data, only the default pattern is returned.
  if (instances == 0 || FT_Get_MM_Var(open.face, &open.variations) != 0) return out;
  const FT_MM_Var& mm = *open.variations;
  // Instance numbers stay below 0x8000 because bit 31 of the index marks the variable font itself.
  for (unsigned i = 1; i <= std::min(instances, mm.num_namedstyles) && i < 0x8000; ++i) {
    FT_Fixed* coords = mm.namedstyle[i - 1].coords;
    bool is_default = true;
    for (unsigned a = 0; a < mm.num_axis; ++a) is_default = is_default && coords[a] == mm.axis[a].def;
    if (is_default) continue;
    if (!charge()) break;
    if (FT_Set_Var_Design_Coordinates(open.face, mm.num_axis, coords) != 0) continue;
    if (FontPattern p = adopt_pattern(FcFreeTypeQueryFace(open.face, file, (i << 16) | index, nullptr))) {
      out.push_back(std::move(p));
    }
  }
  // Last the variable font itself, at its default instance.
  if (charge() && FT_Set_Var_Design_Coordinates(open.face, 0, nullptr) == 0) {
    if (FontPattern p = adopt_pattern(FcFreeTypeQueryFace(open.face, file, 0x80000000u | index, nullptr))) {
      out.push_back(std::move(p));
    }
  }
  return out;
}

}  // namespace renderer_core
