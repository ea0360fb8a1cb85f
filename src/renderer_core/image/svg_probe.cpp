#include "renderer_core/image/svg_probe.hpp"

#include <cairo-script.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "renderer_core/base/cairo_handle.hpp"
#include "svg_renderer/svg_renderer.hpp"

namespace renderer_core {

namespace {

// The canvas's longer side when probed, in pixels. At 16 a drawing's
// smallest filtered elements are not rendered at all; the pictures of 64
// are 16 KiB each.
constexpr double kProbePixels = 64;
constexpr double kUniform = 1.0 / 65536;

// Counts, in the cairo script of a recording (cairo's own textual form of
// drawing operations, which writes every picture a recording paints as a
// dictionary with its /width and /height followed by `image`), the pictures
// of one size to a pixel. Fed as cairo writes it; strings, comments and the
// encoded pixels are skipped whole.
class PictureCounter {
 public:
  PictureCounter(double width, double height) : width_(width), height_(height) {}

  static cairo_status_t write(void* closure, const unsigned char* data, unsigned int length) {
    auto* self = static_cast<PictureCounter*>(closure);
    if (self->done_) return CAIRO_STATUS_SUCCESS;
    for (unsigned int i = 0; i < length; ++i) self->feed(static_cast<char>(data[i]));
    return CAIRO_STATUS_SUCCESS;
  }

  // The count; what cairo writes after it is not read.
  [[nodiscard]] std::uint32_t finish() {
    done_ = true;
    return count_;
  }

 private:
  enum class State { token, lt, gt, string, escape, data, data_tilde, hex, comment };

  void feed(char c) {
    switch (state_) {
      case State::string:
        if (c == '\\') {
          state_ = State::escape;
        } else if (c == '(') {
          ++depth_;
        } else if (c == ')' && --depth_ == 0) {
          state_ = State::token;
          token("()");
        }
        return;
      case State::escape:
        state_ = State::string;
        return;
      case State::data:
        if (c == '~') state_ = State::data_tilde;
        return;
      case State::data_tilde:
        if (c == '>') {
          state_ = State::token;
          token("<~>");
        } else if (c != '~') {
          state_ = State::data;
        }
        return;
      case State::hex:
        if (c == '>') {
          state_ = State::token;
          token("<>");
        }
        return;
      case State::comment:
        if (c == '\n' || c == '\r') state_ = State::token;
        return;
      case State::lt:
        state_ = State::token;
        if (c == '<') {
          token("<<");
        } else if (c == '~' || c == '|') {
          state_ = State::data;
        } else {
          state_ = c == '>' ? State::token : State::hex;
          if (c == '>') token("<>");
        }
        return;
      case State::gt:
        state_ = State::token;
        if (c == '>') {
          token(">>");
          return;
        }
        break;  // a lone '>': this character starts afresh
      case State::token:
        break;
    }
    switch (c) {
      case '(':
        end_token();
        state_ = State::string;
        depth_ = 1;
        return;
      case '<':
        end_token();
        state_ = State::lt;
        return;
      case '>':
        end_token();
        state_ = State::gt;
        return;
      case '%':
        end_token();
        state_ = State::comment;
        return;
      case '[':
      case ']':
      case '{':
      case '}':
        end_token();
        token(std::string(1, c));
        return;
      case '/':
        // A name starts here, unless it continues one ("//ARGB32").
        if (!word_.empty() && word_.find_first_not_of('/') != std::string::npos) end_token();
        word_.push_back(c);
        return;
      default:
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\0') {
          end_token();
        } else if (word_.size() < 64) {
          word_.push_back(c);
        }
        return;
    }
  }

  void end_token() {
    if (word_.empty()) return;
    token(word_);
    word_.clear();
  }

  void token(const std::string& t) {
    const bool closed = after_dictionary_;
    after_dictionary_ = false;
    if (t == "<<") {
      in_dictionary_ = true;
      key_.clear();
      w_ = h_ = -1;
    } else if (t == ">>") {
      in_dictionary_ = false;
      after_dictionary_ = true;
    } else if (t == "image") {
      if (closed && std::fabs(w_ - width_) <= 1 && std::fabs(h_ - height_) <= 1) ++count_;
    } else if (in_dictionary_) {
      if (!key_.empty() && (key_ == "/width" || key_ == "/height")) {
        char* end = nullptr;
        const double v = std::strtod(t.c_str(), &end);
        if (end && *end == '\0') (key_ == "/width" ? w_ : h_) = v;
        key_.clear();
      } else {
        key_ = t[0] == '/' ? t : std::string();
      }
    }
  }

  double width_, height_;
  State state_ = State::token;
  int depth_ = 0;
  std::string word_;
  bool in_dictionary_ = false, after_dictionary_ = false;
  std::string key_;
  double w_ = -1, h_ = -1;
  std::uint32_t count_ = 0;
  bool done_ = false;
};

std::uint32_t canvas_pictures(cairo_surface_t* recording, double width, double height) {
  // The script device outlives its finish: it stays with the pictures it
  // wrote, to write their end when they go (which may be when the drawing
  // goes), so the counter lives as long as the device.
  auto* counter = new PictureCounter(width, height);
  cairo_device_t* script = cairo_script_create_for_stream(&PictureCounter::write, counter);
  static const cairo_user_data_key_t kCounter{};
  if (cairo_device_set_user_data(script, &kCounter, counter, [](void* c) {
        delete static_cast<PictureCounter*>(c);
      }) != CAIRO_STATUS_SUCCESS) {
    delete counter;
    cairo_device_destroy(script);
    return 0;
  }
  std::uint32_t count = 0;
  if (cairo_device_status(script) == CAIRO_STATUS_SUCCESS &&
      cairo_script_from_recording_surface(script, recording) == CAIRO_STATUS_SUCCESS) {
    cairo_device_flush(script);
    count = counter->finish();
  }
  static_cast<void>(counter->finish());
  cairo_device_finish(script);
  cairo_device_destroy(script);
  return count;
}

}  // namespace

bool uniform(const cairo_matrix_t& m) {
  // The images of the unit vectors: as long as each other and at right
  // angles.
  const double uu = m.xx * m.xx + m.yx * m.yx, vv = m.xy * m.xy + m.yy * m.yy;
  const double uv = m.xx * m.xy + m.yx * m.yy;
  const double tolerance = kUniform * (uu + vv);
  return std::fabs(uu - vv) <= tolerance && std::fabs(uv) <= tolerance;
}

bool SvgProbe::text_uniform_under(const cairo_matrix_t& m) const {
  return !text || (!stretched_text && uniform(m));
}

std::uint64_t canvas_pixels(const cairo_matrix_t& m, double width, double height) {
  const double w = std::ceil(std::fabs(m.xx * width) + std::fabs(m.xy * height));
  const double h = std::ceil(std::fabs(m.yx * width) + std::fabs(m.yy * height));
  if (!(w * h < 1e19)) return UINT64_MAX;
  return static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
}

SvgProbe probe_svg(svg_renderer::Handle& handle, float width, float height, bool text, bool pictures) {
  SvgProbe probe;
  const double w = width, h = height;
  if (!(w > 0 && h > 0) || !(text || pictures)) return probe;
  const double k = kProbePixels / std::max(w, h);
  const CairoSurface recording(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr));
  svg_renderer::TextLayouts noted;
  {
    const CairoContext cr(cairo_create(recording.get()));
    cairo_scale(cr.get(), k, k);
    noted = handle.render_noting_text(cr.get(), w, h);
  }
  if (text) {
    probe.text = !noted.transforms.empty() || noted.more;
    probe.stretched_text = noted.more;
    for (const auto& t : noted.transforms) {
      cairo_matrix_t m;
      cairo_matrix_init(&m, t[0], t[1], t[2], t[3], 0, 0);
      if (!uniform(m)) probe.stretched_text = true;
    }
    probe.colour_glyphs = noted.colour_fonts;
  }
  if (pictures && cairo_surface_status(recording.get()) == CAIRO_STATUS_SUCCESS) {
    // librsvg makes the canvas's pictures whole pixels on each side.
    probe.canvas_pictures = canvas_pictures(recording.get(), std::ceil(w * k), std::ceil(h * k));
  }
  return probe;
}

}  // namespace renderer_core
