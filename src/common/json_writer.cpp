/*
 * Implements the writer's number and string appends: non-finite floats become null, strings are
 * escaped through a 256-entry table built at compile time, and integers go through std::to_chars.
 */
#include "common/json_writer.hpp"

#include <charconv>
#include <cmath>

#include "common/float_text.hpp"

namespace common {

void append_json_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null", 4);
    return;
  }
  append_f64_short(out, v, ExponentSign::Always);
}

void append_json_f32(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out.append("null", 4);
    return;
  }
  append_f32_short(out, v, ExponentSign::Always);
}

namespace {

// 0: copy; otherwise the letter after the reverse solidus ('u' for \u00xx).
constexpr auto kEscape = [] {
  struct Table {
    char c[256]{};
  } t;
  for (int i = 0; i < 0x20; ++i) t.c[i] = 'u';
  t.c['\b'] = 'b';
  t.c['\t'] = 't';
  t.c['\n'] = 'n';
  t.c['\f'] = 'f';
  t.c['\r'] = 'r';
  t.c['"'] = '"';
  t.c['\\'] = '\\';
  return t;
}();

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* run = s.data();
  const char* end = s.data() + s.size();
  for (const char* p = run; p < end; ++p) {
    char e = kEscape.c[static_cast<unsigned char>(*p)];
    if (e == 0) continue;
    // Flushes the unescaped run before this byte in one append, then starts the next run just
    // after it.
    out.append(run, static_cast<std::size_t>(p - run));
    run = p + 1;
    if (e == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      unsigned char c = static_cast<unsigned char>(*p);
      char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(esc, 6);
    } else {
      char esc[2] = {'\\', e};
      out.append(esc, 2);
    }
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out.push_back('"');
}

template <class Int>
JsonWriter& JsonWriter::value_integer(Int v) {
  sep();
  // 24 bytes hold the longest 64-bit integer, 20 digits or a sign and 19 digits.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
  comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::value_u64(std::uint64_t v) {
  return value_integer(v);
}
JsonWriter& JsonWriter::value_i64(std::int64_t v) {
  return value_integer(v);
}

}  // namespace common
