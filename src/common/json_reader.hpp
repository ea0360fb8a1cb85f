#pragma once
// Our JSON reader: a pull reader over UTF-8 text that record readers drive
// value by value, plus `parse` for a whole document as a `Document` tree.
//
// Every error of the reader ends with " at line L column C" (see
// `position_of`). Two places are used: `error` just after what was consumed
// (a bad escape, a number out of range, a value of the wrong type),
// `peek_error` on the next, unconsumed byte (an unexpected character, the end
// of the text). Record readers create their own errors ("missing field",
// "invalid type", ...) without a position; the container readers below give
// such an error the place where the reader stood when the container ended
// (after its closing bracket when the rest of the container was well formed).
//
// At most `kDepthLimit` arrays and objects may be open at once, in values
// that are read and in values that are skipped alike ("recursion limit
// exceeded" at the first bracket over it). Only space, tab, line feed and
// carriage return are white space. An error of the reader itself ends the
// read: do not go on reading after one.
//
// A record with a required "path" and an optional "frames":
//
//   Reader r(text);
//   bool has_path = false, has_frames = false;
//   Status s = r.read_map("struct Request", [&](Reader::MapAccess& m) -> Status {
//     for (;;) {
//       QM_TRY(std::optional<std::string_view> key, m.next_key());
//       if (!key) break;
//       if (*key == "path") {
//         if (has_path) return duplicate_field("path");
//         has_path = true;
//         QM_TRY_VOID(m.value());
//         QM_TRY(std::string_view p, r.read_str());
//         req.path = std::string(p);
//       } else if (*key == "frames") {
//         ...
//       } else {
//         QM_TRY_VOID(m.skip());
//       }
//     }
//     if (!has_path) return missing_field("path");
//     return {};
//   });
//   if (s.ok()) s = r.end();

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json_errors.hpp"
#include "common/json_value.hpp"
#include "common/result.hpp"

namespace common::json {

enum class Reading : std::uint8_t { Quick, Careful };

class Reader {
 public:
  static constexpr int kDepthLimit = 127;

  // `Reading::Careful` reads every value by the careful reads alone (no
  // lean loops or quick reads inside them): the reference that the tests
  // hold the quick reading to.
  explicit Reader(std::string_view text, Reading reading = Reading::Quick)
      : text_(text), careful_(reading == Reading::Careful), lean_(!careful_) {}

  [[nodiscard]] std::string_view text() const { return text_; }
  [[nodiscard]] std::size_t index() const { return index_; }

  // ---- Errors
  Error error(std::string_view message);
  Error peek_error(std::string_view message);
  // Gives an error of a record reader the reader's current place; an error of
  // the reader itself (which already has its place) passes unchanged.
  Error fix(Error e);

  // ---- Tokens
  // Skips white space; the next byte, or -1 at the end of the text.
  int peek() {
    while (index_ < text_.size()) {
      const char c = text_[index_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++index_;
    }
    return -1;
  }
  void eat() { ++index_; }
  // Succeeds when only white space is left.
  Status end();

  // ---- Scalars. Each skips white space first and reports a value of another
  // JSON type as "invalid type: {found}, expected {what}".
  Result<std::uint64_t> read_u64();  // expected "u64"
  Result<std::uint32_t> read_u32();  // expected "u32"
  Result<double> read_f64();         // expected "f64"
  Result<bool> read_bool();          // expected "a boolean"
  // The decoded text; it lives until the next read.
  Result<std::string_view> read_str();  // expected "a string"
  // Consumes a null and answers true, or leaves any other value in place.
  Result<bool> read_null();

  // ---- Whole values
  // Reads the next value into `doc` (which keeps growing; the result points
  // into it).
  Result<const Value*> read_value(Document& doc);
  Status skip_value();
  // Copies a text that does not lie in the input (a decoded key) into `doc`.
  std::string_view keep(std::string_view s, Document& doc);

  // ---- Quick reads
  // For readers that take the common form of a record at speed and read the
  // record again through the reads above when anything is out of the
  // ordinary. Each quick read answers true having read exactly what the
  // matching read would have given, or false having made no error and left
  // the reader anywhere in the value: go back to the `mark` taken before the
  // record then, and read it again.
  struct Mark {
    std::size_t index = 0;
    int remaining_depth = 0;
    bool positioned = false;
  };
  [[nodiscard]] Mark mark() const { return {index_, remaining_depth_, positioned_}; }
  void rewind(const Mark& m) {
    index_ = m.index;
    remaining_depth_ = m.remaining_depth;
    positioned_ = m.positioned;
  }
  // Consumes `c` when it is the next byte after white space.
  bool quick_byte(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    eat();
    return true;
  }
  // An opening brace, counted against the depth limit; `quick_close_object`
  // after its closing brace.
  bool quick_open_object() {
    if (peek() != '{' || !enter()) return false;
    eat();
    return true;
  }
  void quick_close_object() { leave(); }
  // A string without escapes: the text of the input itself.
  bool quick_str(std::string_view& out);
  // Consumes `s` when the text ahead (white space included) is `s`.
  [[gnu::always_inline]] bool quick_literal(std::string_view s) {
    if (text_.size() - index_ < s.size() || !same_key(text_.substr(index_, s.size()), s)) return false;
    index_ += s.size();
    return true;
  }
  bool quick_u32(std::uint32_t& out);
  bool quick_null();
  // A number, a string without escapes, true, false or null, as `read_value`
  // would give it (a string lies in the input); false for anything else.
  bool quick_scalar(Value& out);

  // ---- Containers
  class SeqAccess {
   public:
    // True when an element follows; the visitor then reads it from the reader.
    Result<bool> next();

   private:
    friend class Reader;
    explicit SeqAccess(Reader& r) : r_(r) {}
    Reader& r_;
    bool first_ = true;
  };

  class MapAccess {
   public:
    // The next key (valid until the next read), or none at the closing brace.
    // The visitor then reads the value with `value()` followed by one read of
    // the reader, or skips it with `skip()`.
    Result<std::optional<std::string_view>> next_key();
    Status value();  // the colon before a value
    Status skip();   // the colon and the value, ignored
    [[nodiscard]] std::size_t key_offset() const { return key_offset_; }

   private:
    friend class Reader;
    explicit MapAccess(Reader& r) : r_(r) {}
    Reader& r_;
    bool first_ = true;
    std::size_t key_offset_ = 0;
  };

  // An array whose elements `visit(SeqAccess&) -> Status` reads; any other
  // value is "invalid type: ..., expected {expecting}". Elements the visitor
  // leaves unread make the array fail with "trailing characters".
  template <class F>
  Status read_seq(std::string_view expecting, F&& visit);
  // An object whose members `visit(MapAccess&) -> Status` reads.
  template <class F>
  Status read_map(std::string_view expecting, F&& visit);
  // A record that may be written as an array (fields by position) or as an
  // object.
  template <class FS, class FM>
  Status read_struct(std::string_view expecting, FS&& visit_seq, FM&& visit_map);

 private:
  struct Number {
    Kind kind = Kind::UInt;
    std::uint64_t uint = 0;
    std::int64_t sint = 0;
    double real = 0;
  };

  int peek_raw() const { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1; }
  bool enter() { return --remaining_depth_ > 0; }
  void leave() { ++remaining_depth_; }

  Error peek_invalid_type(std::string_view expected);
  // An unsigned integer up to `max`; `expected` names the type in errors.
  Result<std::uint64_t> read_unsigned(std::string_view expected, std::uint64_t max);
  Status parse_ident(std::string_view rest);
  Result<Number> parse_number();
  bool quick_number(Number& out);
  Result<Number> parse_number_carefully();
  Result<bool> parse_exponent_digits(bool nonzero_significand);
  Result<std::string_view> parse_str();  // after the opening quote
  Status parse_escape(std::string& out);
  Status parse_unicode_escape(std::string& out);
  Result<std::uint16_t> decode_hex_escape();
  Status ignore_str();
  Status ignore_escape();
  Status ignore_number();
  Status end_seq();
  Status end_map();
  // Runs `end()` after a visitor; when the visitor failed, its error wins and
  // the closing check only moves the reader.
  template <class End>
  Status close_after(Status visited, End end);
  // At an opening bracket: enters the container, lets `visit` read what is
  // inside and checks the closing bracket.
  template <class Access, class F>
  Status visit_open(F& visit);
  // An array for `visit_seq` or an object for `visit_map` (either may be
  // nullptr: that form is then of the wrong type); errors of the visitors
  // get the reader's place.
  template <class FS, class FM>
  Status read_container(std::string_view expecting, FS&& visit_seq, FM&& visit_map);
  Status parse_value_into(Document& doc, Value& out);
  // A scalar whose first byte `c` is next.
  Status parse_scalar_into(Document& doc, int c, Value& out);
  bool lean_value(Document& doc, Value& out);
  template <char kClose, class Item>
  bool lean_items(Item&& item);
  bool lean_array(Document& doc, Value& out);   // at its '['
  bool lean_object(Document& doc, Value& out);  // at its '{'
  Error expect_value_error(std::string_view expected, const Number& n);

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = kDepthLimit + 1;
  bool positioned_ = false;  // an error with a place was returned
  bool careful_ = false;
  bool lean_ = true;  // containers are read by the lean loops first
  std::string scratch_;
  std::vector<Value> value_stack_;
  std::vector<Member> member_stack_;
  std::vector<char> skip_stack_;
};

// A whole text as one value (then only white space).
Result<Document> parse(std::string_view text, Reading reading = Reading::Quick);

// Conversions of a parsed value, with the reader's messages (no position).
Result<std::uint64_t> to_u64(const Value& v);
Result<std::uint32_t> to_u32(const Value& v);
Result<double> to_f64(const Value& v);
Result<bool> to_bool(const Value& v);
Result<std::string_view> to_str(const Value& v);

// ---------------------------------------------------------------------------

template <class End>
Status Reader::close_after(Status visited, End end) {
  if (visited.ok()) return end();
  bool was = positioned_;
  (void)end();
  positioned_ = was;
  return visited;
}

template <class Access, class F>
Status Reader::visit_open(F& visit) {
  if (!enter()) return peek_error(kRecursionLimitExceeded);
  eat();
  Access access(*this);
  Status visited = visit(access);
  leave();
  if constexpr (std::is_same_v<Access, SeqAccess>) {
    return close_after(std::move(visited), [this] { return end_seq(); });
  } else {
    return close_after(std::move(visited), [this] { return end_map(); });
  }
}

template <class FS, class FM>
Status Reader::read_container(std::string_view expecting, FS&& visit_seq, FM&& visit_map) {
  constexpr bool kSeq = !std::is_null_pointer_v<std::decay_t<FS>>;
  constexpr bool kMap = !std::is_null_pointer_v<std::decay_t<FM>>;
  int c = peek();
  if (c < 0) return peek_error(kEofWhileParsingValue);
  Status result;
  if (kSeq && c == '[') {
    if constexpr (kSeq) result = visit_open<SeqAccess>(visit_seq);
  } else if (kMap && c == '{') {
    if constexpr (kMap) result = visit_open<MapAccess>(visit_map);
  } else {
    result = peek_invalid_type(expecting);
  }
  if (!result.ok()) return fix(std::move(result).error());
  return result;
}

template <class F>
Status Reader::read_seq(std::string_view expecting, F&& visit) {
  return read_container(expecting, visit, nullptr);
}

template <class F>
Status Reader::read_map(std::string_view expecting, F&& visit) {
  return read_container(expecting, nullptr, visit);
}

template <class FS, class FM>
Status Reader::read_struct(std::string_view expecting, FS&& visit_seq, FM&& visit_map) {
  return read_container(expecting, visit_seq, visit_map);
}

}  // namespace common::json
