#pragma once
// A compact JSON writer that appends to a std::string: no white space, keys in
// the order they are written. Numbers use the system's fixed text form (the
// shortest round-trip digits, plain notation for exponents -5..15, "e+N"/"e-N"
// beyond, NaN and infinities as null), so every JSON body and file we write
// reads the same.
//
// Commas are placed automatically: a comma goes before a key or an array
// element whenever the previous token was a value or a closing bracket.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace common {

// Appends the JSON form of a 64-bit float: 0.0, -0.0, 1920.0, 0.5, 0.00001,
// 1e-6, 1.5e-7, 1e+16, 1.7976931348623157e+308; null when not finite.
void append_json_f64(std::string& out, double v);
// The same for a 32-bit float, with its own shortest digits: 0.1, 1e+20.
void append_json_f32(std::string& out, float v);
// Appends a quoted JSON string. Quotation mark and reverse solidus are
// escaped, control bytes use \b \t \n \f \r or \u00xx, everything else (the
// solidus, DEL, non-ASCII UTF-8) is copied as it is.
void append_json_string(std::string& out, std::string_view s);

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  std::string& out() { return out_; }

  JsonWriter& begin_object() {
    sep();
    out_.push_back('{');
    comma_ = false;
    return *this;
  }
  JsonWriter& end_object() {
    out_.push_back('}');
    comma_ = true;
    return *this;
  }
  JsonWriter& begin_array() {
    sep();
    out_.push_back('[');
    comma_ = false;
    return *this;
  }
  JsonWriter& end_array() {
    out_.push_back(']');
    comma_ = true;
    return *this;
  }

  // The key of the next value. Keys are written as given (they are our own
  // field names); use key_escaped for text that comes from outside.
  JsonWriter& key(std::string_view k) {
    sep();
    out_.push_back('"');
    out_.append(k);
    out_.append("\":", 2);
    comma_ = false;
    return *this;
  }
  JsonWriter& key_escaped(std::string_view k) {
    sep();
    append_json_string(out_, k);
    out_.push_back(':');
    comma_ = false;
    return *this;
  }

  JsonWriter& value(double v) {
    sep();
    append_json_f64(out_, v);
    comma_ = true;
    return *this;
  }
  JsonWriter& value(float v) { return value(static_cast<double>(v)); }
  // A 32-bit value in its own shortest form (see append_json_f32).
  JsonWriter& value_f32(float v) {
    sep();
    append_json_f32(out_, v);
    comma_ = true;
    return *this;
  }
  JsonWriter& value_u64(std::uint64_t v);
  JsonWriter& value_i64(std::int64_t v);
  JsonWriter& value(bool v) {
    sep();
    if (v) {
      out_.append("true", 4);
    } else {
      out_.append("false", 5);
    }
    comma_ = true;
    return *this;
  }
  JsonWriter& value(std::string_view s) {
    sep();
    append_json_string(out_, s);
    comma_ = true;
    return *this;
  }
  JsonWriter& value(const char* s) { return value(std::string_view(s)); }
  JsonWriter& null() {
    sep();
    out_.append("null", 4);
    comma_ = true;
    return *this;
  }
  // Already-formed JSON text (for example a nested document built elsewhere).
  JsonWriter& raw(std::string_view json) {
    sep();
    out_.append(json);
    comma_ = true;
    return *this;
  }

  // key + value in one call.
  template <class T>
  JsonWriter& field(std::string_view k, const T& v) {
    key(k);
    if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint32_t> ||
                  std::is_same_v<T, unsigned>) {
      return value_u64(v);
    } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, int>) {
      return value_i64(v);
    } else {
      return value(v);
    }
  }

 private:
  template <class Int>
  JsonWriter& value_integer(Int v);
  void sep() {
    if (comma_) out_.push_back(',');
  }

  std::string& out_;
  bool comma_ = false;
};

}  // namespace common
