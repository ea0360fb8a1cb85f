#pragma once
// Links in SVG drawings (a elements with an href). librsvg marks them for
// cairo, which makes them link areas on PDF pages; but cairo mishandles a
// link drawn inside a group (it reads freed memory when the page is written,
// and may crash), so a drawing drawn through an opacity group on a PDF page
// is drawn without its links.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace renderer_core {

// The document (uncompressed) with the href of every a element removed, the
// element left as a plain group; none when it has no link or is no XML.
std::optional<std::vector<std::uint8_t>> svg_without_links(std::span<const std::uint8_t> svg);

}  // namespace renderer_core
