#include "renderer_core/image/openraster.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "archive/zip_reader.hpp"
#include "common/utf8.hpp"
#include "renderer_core/base/image_decode.hpp"
#include "renderer_core/base/image_limits.hpp"

namespace renderer_core {

namespace {

struct LayerRecord {
  std::string name;
  std::string src;
  std::int32_t x = 0, y = 0;
};

// Whether a decimal number (digits with an optional point and exponent, no
// sign) lies below 1 in magnitude: the decimal exponent of its first
// significant digit, plus its own exponent, is negative. Zero counts as
// below one.
bool below_one(std::string_view s) {
  const auto e = s.find('e');
  const std::string_view mantissa = s.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = s.substr(e + 1);
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    for (char c : digits) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  const auto point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? "" : mantissa.substr(point + 1);
  long long lead = 0;
  if (const auto nz = whole.find_first_not_of('0'); nz != std::string_view::npos) {
    lead = static_cast<long long>(whole.size() - nz) - 1;
  } else if (const auto fz = fraction.find_first_not_of('0'); fz != std::string_view::npos) {
    lead = -static_cast<long long>(fz) - 1;
  } else {
    return true;
  }
  return lead + exponent < 0;
}

// A 32-bit float as the canvas size is written: optional sign,
// decimal digits with an optional fraction and exponent, or inf, infinity
// and nan in any letter case; nothing else, no surrounding space.
std::optional<float> parse_f32(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  auto lower = [](std::string_view t) {
    std::string l(t);
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return l;
  };
  const std::string l = lower(s);
  float v = 0;
  if (l == "inf" || l == "infinity") {
    v = std::numeric_limits<float>::infinity();
  } else if (l == "nan") {
    v = std::numeric_limits<float>::quiet_NaN();
  } else {
    for (char c : s) {
      if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' || c == '+' ||
            c == '-')) {
        return std::nullopt;
      }
    }
    float d = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
    if (ptr != s.data() + s.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
      // Beyond the float range: infinity or zero, as a correctly rounded
      // parse gives.
      d = below_one(l) ? 0.0f : std::numeric_limits<float>::infinity();
    } else if (ec != std::errc()) {
      return std::nullopt;
    }
    v = d;
  }
  return negative ? -v : v;
}

// Optional sign and decimal digits only; anything else, or an overflow, is 0.
std::int32_t parse_i32_or_zero(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return 0;
  std::int32_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || ptr != s.data() + s.size()) return 0;
  return v;
}

pugi::xml_node find_stack_element(const pugi::xml_node& root) {
  for (pugi::xml_node child : root.children()) {
    if (child.type() == pugi::node_element && std::strcmp(child.name(), "stack") == 0) return child;
  }
  return {};
}

std::shared_ptr<const LayerNames> reverse_ora_layers(const std::vector<LayerRecord>& records) {
  auto names = std::make_shared<LayerNames>();
  names->reserve(records.size());
  for (auto it = records.rbegin(); it != records.rend(); ++it) names->emplace_back(it->name);
  return names;
}

std::optional<ImagePixmap> decode_ora_layer(std::span<const std::uint8_t> bytes, std::uint64_t budget) {
  return decode_picture(bytes, std::min<std::uint64_t>(budget, kMaxPicturePixels));
}

}  // namespace

std::shared_ptr<ImageEntry> load_openraster(std::vector<std::uint8_t> bytes) {
  auto zip = archive::ZipReader::open_bytes(std::move(bytes));
  if (!zip.ok()) return nullptr;
  auto stack_bytes = zip->read("stack.xml", kMaxOraStackBytes);
  if (!stack_bytes.ok()) return nullptr;
  if (!common::is_valid_utf8(
          std::string_view(reinterpret_cast<const char*>(stack_bytes->data()), stack_bytes->size()))) {
    return nullptr;
  }

  pugi::xml_document doc;
  if (!doc.load_buffer(stack_bytes->data(), stack_bytes->size(), pugi::parse_default, pugi::encoding_utf8)) {
    return nullptr;
  }
  const pugi::xml_node root = doc.document_element();
  const pugi::xml_attribute w_attr = root.attribute("w");
  const pugi::xml_attribute h_attr = root.attribute("h");
  if (!w_attr || !h_attr) return nullptr;
  const auto width = parse_f32(w_attr.value());
  const auto height = parse_f32(h_attr.value());
  if (!width || !height) return nullptr;
  const pugi::xml_node stack = find_stack_element(root);
  if (!stack) return nullptr;

  std::vector<LayerRecord> records;
  for (pugi::xml_node child : stack.children()) {
    if (child.type() != pugi::node_element || std::strcmp(child.name(), "layer") != 0) continue;
    LayerRecord r;
    r.name = child.attribute("name").value();
    r.src = child.attribute("src").value();
    r.x = parse_i32_or_zero(child.attribute("x").value());
    r.y = parse_i32_or_zero(child.attribute("y").value());
    records.push_back(std::move(r));
  }

  auto entry = std::make_shared<ImageEntry>();
  entry->layer_labels = reverse_ora_layers(records);
  entry->width = *width;
  entry->height = *height;
  image_content::OpenRaster ora;
  // All layers together share one pixel budget, so many large layers cannot
  // add up to more memory than one largest picture.
  std::uint64_t budget = kMaxOraTotalPixels;
  // Layers that name the same entry share one inflation and one decode: a
  // stack may list one large entry many times. The budget only shrinks, so
  // an entry that failed to decode (within a larger budget) fails again, and
  // a decoded one is taken again only while it still fits.
  struct Decoded {
    bool tried = false;
    std::optional<ImagePixmap> picture;
    std::size_t uses_left = 0;  // the last layer that names the entry takes it over
  };
  std::unordered_map<std::string_view, Decoded> decoded;
  for (const auto& r : records) ++decoded[r.src].uses_left;
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    Decoded& slot = decoded[it->src];
    --slot.uses_left;
    if (!std::exchange(slot.tried, true)) {
      auto data = zip->read(it->src, kMaxImageFileBytes);
      if (data.ok()) slot.picture = decode_ora_layer(*data, budget);
    }
    if (!slot.picture) continue;
    const std::uint64_t pixels = static_cast<std::uint64_t>(slot.picture->width) * slot.picture->height;
    if (pixels > budget) continue;
    budget -= pixels;
    ImagePixmap pixmap;
    if (slot.uses_left == 0) {
      pixmap = std::move(*slot.picture);
      slot.picture.reset();
    } else {
      // A plain copy of the bytes (PixelBuffer's copy goes byte by byte).
      pixmap.width = slot.picture->width;
      pixmap.height = slot.picture->height;
      pixmap.data.resize(slot.picture->data.size());
      std::memcpy(pixmap.data.data(), slot.picture->data.data(), pixmap.data.size());
    }
    ora.layers.push_back(OraLayer{common::SharedStr(it->name), std::move(pixmap), it->x, it->y});
  }
  entry->content = std::move(ora);
  return entry;
}

}  // namespace renderer_core
