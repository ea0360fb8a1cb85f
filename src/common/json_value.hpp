#pragma once
// A parsed JSON value tree. `Value` is a small view: strings, elements and
// members live in the `Document` that the reader filled, so a whole tree costs
// a few bump allocations and is dropped at once. Numbers keep the reader's
// three forms (non-negative integer, negative integer, anything else as a
// 64-bit float), and every value knows where it starts in the text.
//
// `OwnedValue` is the self-contained form for values that outlive the text
// (kept in a model, copied, written back).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace common::json {

enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

// Key comparison for the short keys of records: most mismatches are decided
// by the length; keys of up to 32 bytes are compared in loads of eight or
// four bytes from their two ends (which may overlap), without a call to
// memcmp.
[[gnu::always_inline]] inline bool same_key(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  auto same8 = [](const char* p, const char* q) {
    std::uint64_t u, v;
    std::memcpy(&u, p, 8);
    std::memcpy(&v, q, 8);
    return u == v;
  };
  if (n >= 8 && n <= 16) return same8(x, y) && same8(x + n - 8, y + n - 8);
  if (n > 16 && n <= 32) {
    return same8(x, y) && same8(x + 8, y + 8) && same8(x + n - 16, y + n - 16) && same8(x + n - 8, y + n - 8);
  }
  if (n >= 4 && n < 8) {
    std::uint32_t x0, y0, x1, y1;
    std::memcpy(&x0, x, 4);
    std::memcpy(&y0, y, 4);
    std::memcpy(&x1, x + n - 4, 4);
    std::memcpy(&y1, y + n - 4, 4);
    return x0 == y0 && x1 == y1;
  }
  if (n < 4) return n == 0 || (x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1]);
  return std::memcmp(x, y, n) == 0;
}

struct Member;

struct Value {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint32_t count = 0;  // bytes of a string, elements of an array, members of an object
  std::size_t offset = 0;   // byte offset of the value's first character in the text
  union {
    std::uint64_t uint = 0;  // Kind::UInt
    std::int64_t sint;       // Kind::Int (always negative)
    double real;             // Kind::Float
    const char* chars;       // Kind::String (decoded, not NUL-terminated)
    const Value* items;      // Kind::Array
    const Member* fields;    // Kind::Object
  };

  [[nodiscard]] bool is_null() const { return kind == Kind::Null; }
  [[nodiscard]] bool is_bool() const { return kind == Kind::Bool; }
  [[nodiscard]] bool is_number() const {
    return kind == Kind::UInt || kind == Kind::Int || kind == Kind::Float;
  }
  [[nodiscard]] bool is_string() const { return kind == Kind::String; }
  [[nodiscard]] bool is_array() const { return kind == Kind::Array; }
  [[nodiscard]] bool is_object() const { return kind == Kind::Object; }

  [[nodiscard]] std::string_view str() const {
    return kind == Kind::String ? std::string_view(chars, count) : std::string_view();
  }
  [[nodiscard]] std::span<const Value> elements() const {
    return kind == Kind::Array ? std::span<const Value>(items, count) : std::span<const Value>();
  }
  [[nodiscard]] std::span<const Member> members() const;
  // Any number as a 64-bit float (integers to the nearest float).
  [[nodiscard]] double as_f64() const {
    switch (kind) {
      case Kind::UInt:
        return static_cast<double>(uint);
      case Kind::Int:
        return static_cast<double>(sint);
      case Kind::Float:
        return real;
      default:
        return 0;
    }
  }
  // First member with this key, or null.
  [[nodiscard]] const Value* find(std::string_view key) const;
};

struct Member {
  std::string_view key;
  std::size_t key_offset = 0;  // offset of the key's opening quote
  Value value;
};

inline std::span<const Member> Value::members() const {
  return kind == Kind::Object ? std::span<const Member>(fields, count) : std::span<const Member>();
}

// Owns the storage of a value tree: a bump arena that `clear` rewinds without
// giving memory back, so one document can be refilled again and again.
class Document {
 public:
  Document() = default;
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  [[nodiscard]] const Value& root() const { return root_; }
  void set_root(const Value& v) { root_ = v; }
  void clear();

  Value* alloc_values(std::size_t n) { return static_cast<Value*>(alloc(n * sizeof(Value))); }
  Member* alloc_members(std::size_t n) { return static_cast<Member*>(alloc(n * sizeof(Member))); }
  char* alloc_chars(std::size_t n) { return static_cast<char*>(alloc(n)); }
  // Bytes taken from the arena's blocks (for measurements).
  [[nodiscard]] std::size_t reserved_bytes() const;

 private:
  void* alloc(std::size_t bytes);

  struct Block {
    std::unique_ptr<std::max_align_t[]> mem;
    std::size_t size = 0;
    std::size_t used = 0;
  };
  std::vector<Block> blocks_;
  std::size_t current_ = 0;
  Value root_;
};

// A self-contained JSON value. Objects keep the document order of their keys;
// a repeated key keeps its first place and its last value.
struct OwnedValue {
  using Array = std::vector<OwnedValue>;
  using Object = std::vector<std::pair<std::string, OwnedValue>>;
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v;

  OwnedValue() : v(nullptr) {}
  [[nodiscard]] bool is_null() const { return std::holds_alternative<std::nullptr_t>(v); }
  friend bool operator==(const OwnedValue&, const OwnedValue&) = default;
};

OwnedValue to_owned(const Value& value);

}  // namespace common::json
