#include "renderer_core/image/svg_drawing.hpp"

#include <zlib.h>

#include <new>

#include "platform/modules.hpp"
#include "renderer_core/image/image_limits.hpp"
#include "svg_renderer/svg_renderer.hpp"

namespace renderer_core {

namespace {

using common::Error;
using common::Result;

// Idle handles kept per drawing; more than the threads that ever render one
// drawing at once would only hold memory.
constexpr std::size_t kMaxIdleHandles = 64;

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

svg_renderer::Handle* new_handle(const std::vector<std::uint8_t>& xml, std::string* error) {
  std::string why;
  svg_renderer::Handle* h = svg_library().parse(xml.data(), xml.size(), why);
  if (!h && error) *error = std::move(why);
  return h;
}

// The SVG module's library, opened at the first call, whichever thread
// makes it; a module that cannot be had stays so, and every use reports the
// same reason.
const Result<svg_renderer::Library*>& opened_svg_library() {
  // Never destroyed: threads may draw until the process ends.
  static const Result<svg_renderer::Library*>* const opened =
      new Result<svg_renderer::Library*>(platform::open_module<svg_renderer::Library>(
          svg_renderer::kModuleFile, QM_SVG_MODULE, svg_renderer::kCreateSymbol,
          svg_renderer::kInterfaceVersion));
  return *opened;
}

}  // namespace

svg_renderer::Library& svg_library() {
  const Result<svg_renderer::Library*>& opened = opened_svg_library();
  if (!opened) platform::module_failed("SVG", opened.error().message);
  return **opened;
}

svg_renderer::Library* try_svg_library() {
  const Result<svg_renderer::Library*>& opened = opened_svg_library();
  return opened ? *opened : nullptr;
}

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
  svg_renderer::Handle* h = new_handle(*xml, &error);
  if (!h) return Error(std::move(error));
  std::shared_ptr<SvgDrawing> d(new SvgDrawing());
  d->xml_ = std::move(xml);
  d->fonts_ = std::move(fonts);
  h->natural_size(d->width_, d->height_);
  d->idle_.push_back({h, std::this_thread::get_id()});
  return std::shared_ptr<const SvgDrawing>(std::move(d));
}

SvgDrawing::~SvgDrawing() {
  for (const Idle& i : idle_) delete i.handle;
}

svg_renderer::Handle* SvgDrawing::take_handle() const {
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
      svg_renderer::Handle* h = it->handle;
      idle_.erase(it);
      return h;
    }
  }
  // Every handle is busy on another thread: parse one more outside the lock.
  return new_handle(*xml_, nullptr);
}

void SvgDrawing::give_back(svg_renderer::Handle* handle) const {
  {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdleHandles) {
      idle_.push_back({handle, std::this_thread::get_id()});
      return;
    }
  }
  delete handle;
}

std::size_t SvgDrawing::pooled_handles() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

void SvgDrawing::render(cairo_t* cr) const {
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return;
  use_svg_fonts_on_this_thread(fonts_);
  svg_renderer::Handle* h = take_handle();
  if (!h) return;
  // A failure leaves the target as far as it was drawn, like any other
  // drawing error in a frame.
  h->render(cr, width_, height_);
  give_back(h);
}

}  // namespace renderer_core
