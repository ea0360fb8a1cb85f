// The SVG module (svg_renderer.hpp) on librsvg and Pango.

#include "svg_renderer/svg_renderer.hpp"

#include <fontconfig/fontconfig.h>
#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>

namespace svg_renderer {

namespace {

constexpr float kDefaultSize = 100;  // a drawing that states no size at all

// A font map of the kind Pango makes for cairo and fontconfig that notes,
// into the TextLayouts set on it, the matrix of every context it loads
// fonts for (Pango asks the map for fonts each time it lays a text out) and
// whether a font it makes is a colour font (Pango offers every font it
// makes to the map's decoder hooks). Its type derives from the type of the
// map Pango makes, whose class the public headers do not show, at run time;
// it overrides only the public font map class's fontset loading.
PangoFontset* (*g_load_fontset)(PangoFontMap*, PangoContext*, const PangoFontDescription*,
                                PangoLanguage*) = nullptr;

GQuark noted_quark() {
  static const GQuark quark = g_quark_from_static_string("quillmote-noted-text");
  return quark;
}

PangoFontset* noting_load_fontset(PangoFontMap* map, PangoContext* context, const PangoFontDescription* desc,
                                  PangoLanguage* language) {
  if (auto* noted = static_cast<TextLayouts*>(g_object_get_qdata(G_OBJECT(map), noted_quark()))) {
    const PangoMatrix* m = pango_context_get_matrix(context);
    const std::array<double, 4> linear =
        m ? std::array<double, 4>{m->xx, m->yx, m->xy, m->yy} : std::array<double, 4>{1, 0, 0, 1};
    auto& seen = noted->transforms;
    if (std::find(seen.begin(), seen.end(), linear) == seen.end()) {
      if (seen.size() < TextLayouts::kMaxTransforms) {
        seen.push_back(linear);
      } else {
        noted->more = true;
      }
    }
  }
  return g_load_fontset(map, context, desc, language);
}

void noting_class_init(gpointer klass, gpointer) {
  PangoFontMapClass* font_map = PANGO_FONT_MAP_CLASS(klass);
  g_load_fontset = font_map->load_fontset;
  font_map->load_fontset = noting_load_fontset;
}

// The type, registered once; 0 when Pango makes no fontconfig map.
GType noting_font_map_type() {
  static const GType type = [] {
    PangoFontMap* stock = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (!stock) return GType{0};
    const GType parent = G_OBJECT_TYPE(stock);
    g_object_unref(stock);
    GTypeQuery query;
    g_type_query(parent, &query);
    GTypeInfo info{};
    info.class_size = static_cast<guint16>(query.class_size);
    info.class_init = noting_class_init;
    info.instance_size = static_cast<guint16>(query.instance_size);
    return g_type_register_static(parent, "QuillmoteNotingFontMap", &info, GTypeFlags(0));
  }();
  return type;
}

// What a map's hooks note into; the map may outlive the noting (a context
// of its own kept somewhere), so the hook's data is this, freed with the map.
struct NotedBy {
  TextLayouts* noted;
};

PangoFcDecoder* note_colour_font(FcPattern* pattern, gpointer data) {
  FcBool colour = FcFalse;
  TextLayouts* noted = static_cast<NotedBy*>(data)->noted;
  if (noted && FcPatternGetBool(pattern, FC_COLOR, 0, &colour) == FcResultMatch && colour) {
    noted->colour_fonts = true;
  }
  return nullptr;  // Pango's own decoding
}

// The calling thread's default font map, replaced by a noting one with the
// same fonts for as long as this lives; `ok()` false when none could be
// made.
class NotingFontMap {
 public:
  explicit NotingFontMap(TextLayouts& noted) : previous_(pango_cairo_font_map_get_default()) {
    g_object_ref(previous_);
    const GType type = noting_font_map_type();
    if (!type || !PANGO_IS_FC_FONT_MAP(previous_)) return;
    map_ = PANGO_FONT_MAP(g_object_new(type, nullptr));
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map_),
                                 pango_fc_font_map_get_config(PANGO_FC_FONT_MAP(previous_)));
    by_ = new NotedBy{&noted};
    pango_fc_font_map_add_decoder_find_func(PANGO_FC_FONT_MAP(map_), note_colour_font, by_,
                                            [](gpointer by) { delete static_cast<NotedBy*>(by); });
    g_object_set_qdata(G_OBJECT(map_), noted_quark(), &noted);
    pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(map_));
  }
  ~NotingFontMap() {
    if (map_) {
      pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(previous_));
      g_object_set_qdata(G_OBJECT(map_), noted_quark(), nullptr);
      by_->noted = nullptr;
      g_object_unref(map_);
    }
    g_object_unref(previous_);
  }
  NotingFontMap(const NotingFontMap&) = delete;
  NotingFontMap& operator=(const NotingFontMap&) = delete;
  [[nodiscard]] bool ok() const { return map_ != nullptr; }

 private:
  PangoFontMap* previous_;
  PangoFontMap* map_ = nullptr;
  NotedBy* by_ = nullptr;  // owned by the map
};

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

  TextLayouts render_noting_text(cairo_t* cr, double width, double height) override {
    TextLayouts noted;
    {
      const NotingFontMap noting(noted);
      if (!noting.ok()) noted.more = true;
      render(cr, width, height);
    }
    return noted;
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
