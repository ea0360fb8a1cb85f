#include "renderer_core/text/font_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <span>
#include <vector>

#include "common/os_error.hpp"
#include "platform/file_io.hpp"

namespace renderer_core {

namespace {

// What the table directories of one file may take up before we give up on
// it: real collections need a few kilobytes.
constexpr std::uint64_t kMaxDirectoryBytes = std::uint64_t{4} << 20;
constexpr std::uint32_t kMaxCollectionFonts = 4096;

constexpr std::uint32_t tag(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d));
}

std::uint32_t be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(u[0]) << 24 | static_cast<std::uint32_t>(u[1]) << 16 |
         static_cast<std::uint32_t>(u[2]) << 8 | u[3];
}

std::uint16_t be16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(u[0] << 8 | u[1]);
}

// Reads exactly `out.size()` bytes at `offset`; false when the file is
// shorter.
common::Result<bool> read_exactly(const platform::UniqueFd& fd, std::uint64_t offset, std::span<char> out) {
  QM_TRY(std::size_t got, platform::read_at(fd, offset, out));
  return got == out.size();
}

// Reads the table directory at `offset` into `out` and widens `extent` to
// the end of its last table. False when it cannot be read or is too large.
common::Result<bool> add_directory(const platform::UniqueFd& fd, std::uint64_t offset, std::uint64_t& budget,
                                   std::uint64_t& extent, std::vector<std::vector<FontTableRecord>>& out) {
  std::array<char, 12> head{};
  QM_TRY(bool whole, read_exactly(fd, offset, head));
  if (!whole) return false;
  const std::uint64_t records = std::uint64_t{be16(head.data() + 4)} * 16;
  if (records + head.size() > budget) return false;
  budget -= records + head.size();
  std::vector<char> table(static_cast<std::size_t>(records));
  QM_TRY(whole, read_exactly(fd, offset + head.size(), table));
  if (!whole) return false;
  extent = std::max(extent, offset + head.size() + records);
  std::vector<FontTableRecord>& font = out.emplace_back();
  for (std::size_t at = 0; at < table.size(); at += 16) {
    const FontTableRecord record{be32(table.data() + at), be32(table.data() + at + 8),
                                 be32(table.data() + at + 12)};
    extent = std::max(extent, std::uint64_t{record.offset} + record.length);
    font.push_back(record);
  }
  return true;
}

}  // namespace

common::Result<FontFileHeader> read_font_header(const platform::UniqueFd& fd, std::uint64_t size) {
  FontFileHeader header;
  std::array<char, 12> first{};
  QM_TRY(bool whole, read_exactly(fd, 0, first));
  if (!whole) return header;
  std::uint64_t budget = kMaxDirectoryBytes;
  std::uint64_t extent = 0;
  switch (be32(first.data())) {
    case 0x00010000:
    case tag('O', 'T', 'T', 'O'):
    case tag('t', 'r', 'u', 'e'):
    case tag('t', 'y', 'p', '1'): {
      QM_TRY(bool ok, add_directory(fd, 0, budget, extent, header.fonts));
      if (!ok) return FontFileHeader{};
      break;
    }
    case tag('t', 't', 'c', 'f'): {
      const std::uint32_t fonts = be32(first.data() + 8);
      if (fonts == 0 || fonts > kMaxCollectionFonts) return header;
      std::vector<char> offsets(std::size_t{fonts} * 4);
      QM_TRY(whole, read_exactly(fd, first.size(), offsets));
      if (!whole) return header;
      extent = first.size() + offsets.size();
      for (std::size_t i = 0; i < offsets.size(); i += 4) {
        QM_TRY(bool ok, add_directory(fd, be32(offsets.data() + i), budget, extent, header.fonts));
        if (!ok) return FontFileHeader{};
      }
      break;
    }
    default:
      // WOFF and WOFF2 among them: the collection makes no face of those.
      return header;
  }
  header.kind = FontFileKind::Sfnt;
  // A table said to reach past the end of the file is cut short there
  // (and then not used by the shaper, which checks every table it reads).
  header.extent = std::min(extent, size);
  return header;
}

common::Result<std::optional<FontData>> read_font_file(const std::filesystem::path& path,
                                                       std::uint64_t max_bytes) {
  QM_TRY(platform::UniqueFd fd, platform::open_regular_file(path));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return common::os_error(errno);
  return read_font_data(fd, static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)), max_bytes);
}

common::Result<std::optional<FontData>> read_font_data(const platform::UniqueFd& fd, std::uint64_t size,
                                                       std::uint64_t max_bytes) {
  QM_TRY(FontFileHeader header, read_font_header(fd, size));
  if (header.kind == FontFileKind::None) return std::optional<FontData>();
  if (header.extent > max_bytes) return common::Error("file too large");
  QM_TRY(FontData data, read_font_bytes(fd, 0, header.extent));
  return std::optional<FontData>(std::move(data));
}

common::Result<FontData> read_font_bytes(const platform::UniqueFd& fd, std::uint64_t offset,
                                         std::uint64_t length) {
  FontData data;
  try {
    data.bytes = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    return common::os_error(ENOMEM);
  }
  QM_TRY(data.size, platform::read_at(fd, offset, std::span<char>(data.bytes.get(), length)));
  return data;
}

}  // namespace renderer_core
