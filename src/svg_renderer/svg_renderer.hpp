#pragma once
// What SVG drawings (renderer_core/image/svg_drawing) are parsed and drawn
// with: librsvg, which lays their text out with Pango, behind a small
// interface of our own. librsvg, Pango, GIO and GdkPixbuf bring a third of
// the executable's shared libraries; built as a module of their own
// (quillmote-svg.so, beside the executable) that renderer_core opens when a
// run first meets an SVG drawing, none of them is loaded by a run that has
// none.
//
// The module and the executable are built together by one compiler and
// share cairo and fontconfig (one copy of each in the process), so the
// interface is C++ on cairo and fontconfig types; the version guards against
// a module of another build.

#include <cairo.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/modules.hpp"

typedef struct _FcConfig FcConfig;

namespace svg_renderer {

inline constexpr platform::ModuleInterface kModule{.what = "SVG", .file = "quillmote-svg.so", .version = 3};

// What laying out a document's text asked of the fonts, noted during one
// render (Handle::render_noting_text).
struct TextLayouts {
  // The linear parts (xx, yx, xy, yy, as cairo_matrix_t names them) of the
  // transforms, from the text's own user space to the target's, that text
  // was laid out under, each once, at most kMaxTransforms of them; `more`
  // when there were more (or they could not be noted).
  static constexpr std::size_t kMaxTransforms = 1024;
  std::vector<std::array<double, 4>> transforms;
  bool more = false;
  // Whether Pango made a colour font (fontconfig's "color") for it: one
  // that supplied some of it, or one it looked at, ranked before the font
  // that had the letters, and passed over.
  bool colour_fonts = false;
};

// One parsed document. Not for two threads at once.
class Handle {
 public:
  virtual ~Handle() = default;
  // Its size as librsvg reports it: width and height in pixels, else its
  // viewBox, else 100 × 100.
  virtual void natural_size(float& width, float& height) = 0;
  // Renders the document into the rectangle (0, 0, width, height) of the
  // context's current user space. A failure leaves the target as far as it
  // was drawn.
  virtual void render(cairo_t* cr, double width, double height) = 0;
  // Renders the element with this id alone, in the place and with the
  // ancestors' transforms it has in the whole document rendered as above:
  // the document as if every other child of each of its ancestors were
  // hidden. Nothing for an id the document does not have.
  virtual void render_element(cairo_t* cr, double width, double height, const std::string& id) = 0;
  // Renders as `render` does and notes how its text was laid out. librsvg
  // lays text out with Pango under the transform it is drawn with (and
  // under the identity, for its measures); it draws text as glyphs on a PDF
  // surface and as outlines on any other.
  virtual TextLayouts render_noting_text(cairo_t* cr, double width, double height) = 0;
};

// The module's one object (platform/modules.hpp). Safe from any thread.
class Library {
 public:
  virtual ~Library() = default;
  // Parses an uncompressed SVG document with librsvg's default options (no
  // base file: references to outside files are not followed) at 96 dots per
  // inch. Null on failure, with librsvg's message in `error`.
  virtual Handle* parse(const std::uint8_t* data, std::size_t size, std::string& error) = 0;
  // Points the calling thread's Pango font map, which librsvg lays text out
  // with, at `fonts`; false when that map is not fontconfig's.
  virtual bool use_fonts_on_this_thread(FcConfig* fonts) = 0;
};

}  // namespace svg_renderer
