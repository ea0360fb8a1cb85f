#pragma once
// Small pictures made by tests: PNG (any colour type and depth, palettes),
// JPEG, OpenRaster files of solid layers, and a temporary directory to write
// them into.

#include <spng.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "zip_writer.hpp"

namespace test_support {

struct PngSpec {
  std::uint32_t width = 1, height = 1;
  std::uint8_t color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  std::uint8_t bit_depth = 8;
  std::vector<std::uint8_t> pixels;  // in the PNG's own layout (16-bit big-endian)
  std::vector<std::array<std::uint8_t, 3>> palette;
  std::vector<std::uint8_t> palette_alpha;  // tRNS for indexed pictures
};

inline std::vector<std::uint8_t> encode_png(const PngSpec& s) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = s.width;
  ihdr.height = s.height;
  ihdr.bit_depth = s.bit_depth;
  ihdr.color_type = s.color_type;
  spng_set_ihdr(ctx, &ihdr);
  if (!s.palette.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(s.palette.size());
    for (std::size_t i = 0; i < s.palette.size(); ++i) {
      plte.entries[i].red = s.palette[i][0];
      plte.entries[i].green = s.palette[i][1];
      plte.entries[i].blue = s.palette[i][2];
    }
    spng_set_plte(ctx, &plte);
  }
  if (!s.palette_alpha.empty()) {
    spng_trns trns{};
    trns.n_type3_entries = static_cast<std::uint32_t>(s.palette_alpha.size());
    for (std::size_t i = 0; i < s.palette_alpha.size(); ++i) trns.type3_alpha[i] = s.palette_alpha[i];
    spng_set_trns(ctx, &trns);
  }
  int err = spng_encode_image(ctx, s.pixels.data(), s.pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (err) {
    spng_ctx_free(ctx);
    throw std::runtime_error(std::string("png encode: ") + spng_strerror(err));
  }
  std::size_t len = 0;
  auto* buf = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &len, &err));
  std::vector<std::uint8_t> out(buf, buf + len);
  free(buf);
  spng_ctx_free(ctx);
  return out;
}

// An RGBA8 picture filled by `fill(x, y)` returning {r, g, b, a}.
template <class F>
std::vector<std::uint8_t> rgba_png(std::uint32_t w, std::uint32_t h, F fill) {
  PngSpec s;
  s.width = w;
  s.height = h;
  s.pixels.resize(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::array<std::uint8_t, 4> p = fill(x, y);
      std::copy(p.begin(), p.end(), s.pixels.begin() + (static_cast<std::size_t>(y) * w + x) * 4);
    }
  return encode_png(s);
}

inline std::vector<std::uint8_t> solid_png(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> c) {
  return rgba_png(w, h, [&](std::uint32_t, std::uint32_t) { return c; });
}

// An RGB JPEG filled with one colour (quality 95, 4:4:4).
inline std::vector<std::uint8_t> solid_jpeg(int w, int h, std::array<std::uint8_t, 3> c) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < rgb.size(); i += 3) std::copy(c.begin(), c.end(), rgb.begin() + i);
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long len = 0;
  if (tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &len, TJSAMP_444, 95, 0) != 0) {
    tjDestroy(tj);
    throw std::runtime_error("jpeg encode");
  }
  std::vector<std::uint8_t> v(out, out + len);
  tjFree(out);
  tjDestroy(tj);
  return v;
}

// One layer of an OpenRaster file made by `ora_file`: a solid picture at a
// horizontal offset on the canvas.
struct OraLayerSpec {
  std::string name;  // no name attribute when empty
  int x = 0;
  std::uint32_t width = 10, height = 10;
  std::array<std::uint8_t, 4> rgba{};
  ZipMethod method = ZipMethod::Stored;
};

// An OpenRaster file of a width × height canvas whose stack.xml lists
// `top_first` in that order (top layer first); each layer's picture is an
// entry of its own.
inline std::vector<std::uint8_t> ora_file(int width, int height, const std::vector<OraLayerSpec>& top_first,
                                          ZipMethod stack_method = ZipMethod::Deflate) {
  std::string stack =
      "<image w=\"" + std::to_string(width) + "\" h=\"" + std::to_string(height) + "\"><stack>";
  std::vector<ZipEntrySpec> entries{{"stack.xml", {}, stack_method}};
  for (std::size_t i = 0; i < top_first.size(); ++i) {
    const OraLayerSpec& l = top_first[i];
    const std::string src = "layer" + std::to_string(i) + ".png";
    stack += "<layer";
    if (!l.name.empty()) stack += " name=\"" + l.name + "\"";
    stack += " src=\"" + src + "\" x=\"" + std::to_string(l.x) + "\"/>";
    entries.push_back({src, solid_png(l.width, l.height, l.rgba), l.method});
  }
  stack += "</stack></image>";
  entries[0].data = bytes_of(stack);
  return make_zip(entries);
}

// A private temporary directory that tests write their pictures into.
class TempDir : public qm_test::TempDir {
 public:
  [[nodiscard]] std::string file(const std::string& name) const { return *this / name; }

  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    const std::string p = file(name);
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  std::string write(const std::string& name, const std::string& text) const {
    return write(name, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
};

}  // namespace test_support
