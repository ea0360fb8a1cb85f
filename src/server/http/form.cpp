/*
 * Decodes form-urlencoded text. percent_decode turns escapes into bytes, and parse_form collects
 * every pair that for_each_form_pair yields, in order, with duplicate keys kept.
 */
#include "server/http/form.hpp"

namespace server::http {

namespace {

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view raw, bool plus_is_space) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // A '%' needs two following bytes that are both hex digits. Otherwise it is copied and the
    // scan goes on at the next byte, so "%zz" stays "%zz".
    if (c == '%' && i + 2 < raw.size()) {
      const int hi = hex_digit(raw[i + 1]);
      const int lo = hex_digit(raw[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Decoded bytes are pushed unchanged, so "%2B" gives a literal '+' even when plus_is_space
        // turns a bare '+' into a space.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

std::vector<FormPair> parse_form(std::string_view query) {
  std::vector<FormPair> pairs;
  for_each_form_pair(query, [&](std::string&& key, std::string&& value) {
    pairs.push_back({std::move(key), std::move(value)});
    return true;
  });
  return pairs;
}

}  // namespace server::http
