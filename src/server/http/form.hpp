#pragma once
// Form-urlencoded query strings, read leniently: pairs are separated by "&"
// (empty pieces are skipped), key and value split at the first "=" (a piece
// without one is a key with an empty value), "+" is a space and "%XX" a
// byte; a "%" that does not start two hexadecimal digits stays as it is.
// Decoded keys and values are bytes: they need not be UTF-8.

#include <string>
#include <string_view>
#include <vector>

namespace server::http {

// `raw` with "+" as a space (when `plus_is_space`) and percent-escapes
// decoded.
std::string percent_decode(std::string_view raw, bool plus_is_space);

struct FormPair {
  std::string key;
  std::string value;
};

// Calls `visit(key, value)` (decoded, as std::string&&) for every pair in
// order; stops early when `visit` returns false.
template <class F>
void for_each_form_pair(std::string_view query, F&& visit) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (!visit(percent_decode(key, true), percent_decode(value, true))) return;
  }
}

// Every pair, in order.
std::vector<FormPair> parse_form(std::string_view query);

}  // namespace server::http
