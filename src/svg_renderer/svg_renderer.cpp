// The SVG module (svg_renderer.hpp) on librsvg and Pango.

#include "svg_renderer/svg_renderer.hpp"

#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

namespace svg_renderer {

namespace {

constexpr float kDefaultSize = 100;  // a drawing that states no size at all

class RsvgDocument final : public Handle {
 public:
  explicit RsvgDocument(RsvgHandle* handle) : handle_(handle) {}
  ~RsvgDocument() override { g_object_unref(handle_); }
  RsvgDocument(const RsvgDocument&) = delete;
  RsvgDocument& operator=(const RsvgDocument&) = delete;

  void natural_size(float& w, float& h) override {
    gdouble pw = 0, ph = 0;
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle_, &pw, &ph)) {
      w = static_cast<float>(pw);
      h = static_cast<float>(ph);
      return;
    }
    gboolean has_w = FALSE, has_h = FALSE, has_vb = FALSE;
    RsvgLength lw{}, lh{};
    RsvgRectangle vb{};
    rsvg_handle_get_intrinsic_dimensions(handle_, &has_w, &lw, &has_h, &lh, &has_vb, &vb);
    if (has_vb) {
      w = static_cast<float>(vb.width);
      h = static_cast<float>(vb.height);
    } else {
      w = kDefaultSize;
      h = kDefaultSize;
    }
  }

  void render(cairo_t* cr, double width, double height) override {
    const RsvgRectangle viewport{0, 0, width, height};
    GError* err = nullptr;
    rsvg_handle_render_document(handle_, cr, &viewport, &err);
    if (err) g_error_free(err);
  }

  void render_element(cairo_t* cr, double width, double height, const std::string& id) override {
    const RsvgRectangle viewport{0, 0, width, height};
    const std::string fragment = "#" + id;
    GError* err = nullptr;
    rsvg_handle_render_layer(handle_, cr, fragment.c_str(), &viewport, &err);
    if (err) g_error_free(err);
  }

 private:
  RsvgHandle* handle_;
};

class RsvgLibrary final : public Library {
 public:
  Handle* parse(const std::uint8_t* data, std::size_t size, std::string& error) override {
    GError* err = nullptr;
    RsvgHandle* h = rsvg_handle_new_from_data(data, size, &err);
    if (!h) {
      error = err && err->message ? err->message : "invalid SVG document";
      if (err) g_error_free(err);
      return nullptr;
    }
    // CSS pixels: 96 per inch, as browsers (and the editor) measure them.
    rsvg_handle_set_dpi(h, 96);
    return new RsvgDocument(h);
  }

  bool use_fonts_on_this_thread(FcConfig* fonts) override {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    if (!PANGO_IS_FC_FONT_MAP(map)) return false;
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), fonts);
    return true;
  }
};

}  // namespace

}  // namespace svg_renderer

namespace {

svg_renderer::Library* the_library() {
  static svg_renderer::RsvgLibrary library;
  return &library;
}

}  // namespace

QM_MODULE_ENTRY(svg_renderer::kModule, the_library())
