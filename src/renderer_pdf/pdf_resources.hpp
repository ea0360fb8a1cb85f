#pragma once
// A repair of the documents cairo 1.16 writes: it names a picture (an image
// or a form) in the resources of a page, or of a form, once for every time
// it is painted there, so a page that shows one picture twice (a colour
// glyph, an image node, a picture a drawing uses twice) lists its key twice
// in one dictionary ("/x7 7 0 R /x7 7 0 R"), which PDF forbids. Every entry
// after the first of a key is blanked out with spaces where it stands: the
// document keeps its length and every offset its cross-reference table
// gives.

#include <cstddef>
#include <cstdint>
#include <span>

namespace renderer_pdf {

// Blanks out the repeated entries of every /XObject dictionary of the
// document (outside its streams' data); returns how many.
std::size_t blank_repeated_xobject_names(std::span<std::uint8_t> pdf);

}  // namespace renderer_pdf
