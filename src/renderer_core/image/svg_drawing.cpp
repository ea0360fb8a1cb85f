#include "renderer_core/image/svg_drawing.hpp"

#include <librsvg/rsvg.h>
#include <zlib.h>

#include <new>

#include "renderer_core/image/image_limits.hpp"

namespace renderer_core {

namespace {

using common::Error;
using common::Result;

// Idle handles kept per drawing; more than the threads that ever render one
// drawing at once would only hold memory.
constexpr std::size_t kMaxIdleHandles = 64;
constexpr float kDefaultSize = 100;  // a drawing that states no size at all

bool is_gzip(std::span<const std::uint8_t> b) {
  return b.size() >= 2 && b[0] == 0x1f && b[1] == 0x8b;
}

Result<std::vector<std::uint8_t>> gunzip(std::span<const std::uint8_t> in, std::uint64_t limit) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return Error("cannot start gzip decompression");
  std::vector<std::uint8_t> out;
  std::uint8_t buf[64 * 1024];
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT32_MAX));
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = buf;
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      return Error("invalid gzip data");
    }
    const std::size_t n = sizeof buf - zs.avail_out;
    if (out.size() + n > limit) {
      inflateEnd(&zs);
      return Error("SVG document too large");
    }
    out.insert(out.end(), buf, buf + n);
    if (rc == Z_OK && n == 0 && zs.avail_in == 0) {
      inflateEnd(&zs);
      return Error("truncated gzip data");
    }
  }
  inflateEnd(&zs);
  return out;
}

RsvgHandle* new_handle(const std::vector<std::uint8_t>& xml, std::string* error) {
  GError* err = nullptr;
  RsvgHandle* h = rsvg_handle_new_from_data(xml.data(), xml.size(), &err);
  if (!h) {
    if (error) *error = err && err->message ? err->message : "invalid SVG document";
    if (err) g_error_free(err);
    return nullptr;
  }
  // CSS pixels: 96 per inch, as browsers (and the editor) measure them.
  rsvg_handle_set_dpi(h, 96);
  return h;
}

void natural_size(RsvgHandle* h, float& w, float& ht) {
  gdouble pw = 0, ph = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(h, &pw, &ph)) {
    w = static_cast<float>(pw);
    ht = static_cast<float>(ph);
    return;
  }
  gboolean has_w = FALSE, has_h = FALSE, has_vb = FALSE;
  RsvgLength lw{}, lh{};
  RsvgRectangle vb{};
  rsvg_handle_get_intrinsic_dimensions(h, &has_w, &lw, &has_h, &lh, &has_vb, &vb);
  if (has_vb) {
    w = static_cast<float>(vb.width);
    ht = static_cast<float>(vb.height);
  } else {
    w = kDefaultSize;
    ht = kDefaultSize;
  }
}

}  // namespace

Result<std::shared_ptr<const std::vector<std::uint8_t>>> svg_document_bytes(
    std::span<const std::uint8_t> bytes) {
  try {
    if (is_gzip(bytes)) {
      QM_TRY(auto xml, gunzip(bytes, kMaxSvgBytes));
      return std::make_shared<const std::vector<std::uint8_t>>(std::move(xml));
    }
    if (bytes.size() > kMaxSvgBytes) return Error("SVG document too large");
    return std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    return Error("out of memory");
  }
}

Result<std::shared_ptr<const SvgDrawing>> SvgDrawing::parse(std::span<const std::uint8_t> bytes,
                                                            SvgFontConfig fonts) {
  QM_TRY(auto xml, svg_document_bytes(bytes));
  std::string error;
  RsvgHandle* h = new_handle(*xml, &error);
  if (!h) return Error(std::move(error));
  std::shared_ptr<SvgDrawing> d(new SvgDrawing());
  d->xml_ = std::move(xml);
  d->fonts_ = std::move(fonts);
  natural_size(h, d->width_, d->height_);
  d->idle_.push_back({h, std::this_thread::get_id()});
  return std::shared_ptr<const SvgDrawing>(std::move(d));
}

SvgDrawing::~SvgDrawing() {
  for (const Idle& i : idle_) g_object_unref(i.handle);
}

RsvgHandle* SvgDrawing::take_handle() const {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      const auto self = std::this_thread::get_id();
      auto it = idle_.end() - 1;
      for (auto i = idle_.begin(); i != idle_.end(); ++i) {
        if (i->last_user == self) {
          it = i;
          break;
        }
      }
      RsvgHandle* h = it->handle;
      idle_.erase(it);
      return h;
    }
  }
  // Every handle is busy on another thread: parse one more outside the lock.
  return new_handle(*xml_, nullptr);
}

void SvgDrawing::give_back(RsvgHandle* handle) const {
  {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdleHandles) {
      idle_.push_back({handle, std::this_thread::get_id()});
      return;
    }
  }
  g_object_unref(handle);
}

std::size_t SvgDrawing::pooled_handles() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

void SvgDrawing::render(cairo_t* cr) const {
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return;
  use_svg_fonts_on_this_thread(fonts_);
  RsvgHandle* h = take_handle();
  if (!h) return;
  const RsvgRectangle viewport{0, 0, width_, height_};
  GError* err = nullptr;
  // A failure leaves the target as far as it was drawn, like any other
  // drawing error in a frame.
  rsvg_handle_render_document(h, cr, &viewport, &err);
  if (err) g_error_free(err);
  give_back(h);
}

}  // namespace renderer_core
