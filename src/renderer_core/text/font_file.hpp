#pragma once
// Reading the font files of font directories. A file's header and table
// directories are looked at first: a file that announces no font the
// collection can make a face of (a WOFF or WOFF2 file, or no font at all) is
// not read any further. To register a font, only the tables its names,
// style and coverage come from are read (font_source.hpp); the file is read
// whole when text first uses the font, and then only the bytes its tables
// take up, so a huge file (a sparse one, say) costs nothing unless its
// tables really are that large, and then no more than the bound.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "platform/unique_fd.hpp"

namespace renderer_core {

// Font files larger than this are refused rather than read: the largest
// real font collections stay well below it.
inline constexpr std::uint64_t kMaxFontFileBytes = std::uint64_t{256} << 20;

// The bytes of a font file (allocated without being cleared first: every
// byte is read into).
struct FontData {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
};

enum class FontFileKind : std::uint8_t {
  None,  // nothing the collection can make a face of: not a font, or a WOFF or WOFF2 file
  Sfnt,  // a TrueType or OpenType font, or a collection of them
};

// Where one table of a font lies in its file.
struct FontTableRecord {
  std::uint32_t tag = 0;
  std::uint32_t offset = 0, length = 0;
  auto operator<=>(const FontTableRecord&) const = default;
};

struct FontFileHeader {
  FontFileKind kind = FontFileKind::None;
  // The bytes from the start of the file that hold its headers and every
  // table (never more than the file's size).
  std::uint64_t extent = 0;
  // The table directory of each font of the file, in order.
  std::vector<std::vector<FontTableRecord>> fonts;
};

// A table read for registration that is larger than this counts as missing: the tables registration reads
// (names, metrics, the character map) are far smaller in real fonts.
inline constexpr std::uint32_t kMaxTableBytes = std::uint32_t{16} << 20;

// Reads the header of an opened file of `size` bytes and, for a font, its
// table directories (a bounded amount: a file that would need more is no
// font to us).
common::Result<FontFileHeader> read_font_header(const platform::UniqueFd& fd, std::uint64_t size);

// The font data of the opened file `fd` of `size` bytes, as
// `read_font_file` gives it.
common::Result<std::optional<FontData>> read_font_data(const platform::UniqueFd& fd, std::uint64_t size,
                                                       std::uint64_t max_bytes = kMaxFontFileBytes);

// The `length` bytes at `offset` of the opened file `fd`: fewer when the
// file ends before.
common::Result<FontData> read_font_bytes(const platform::UniqueFd& fd, std::uint64_t offset,
                                         std::uint64_t length);

// The font data of the regular file at `path`: none when its header
// announces nothing the collection can use; otherwise the bytes up to the
// end of its tables, refused as "file too large" beyond `max_bytes`. Errors
// as `platform::open_regular_file` gives them ("not a regular file", the
// system's text).
common::Result<std::optional<FontData>> read_font_file(const std::filesystem::path& path,
                                                       std::uint64_t max_bytes = kMaxFontFileBytes);

}  // namespace renderer_core
