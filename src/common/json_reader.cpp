/*
 * Turns JSON text into values in two ways: parse and read_value build a Document tree of Value
 * nodes, while record readers pull tokens one at a time through read_u64, read_str, SeqAccess,
 * MapAccess, end_seq, end_map and skip_value. Numbers and strings first take quick paths
 * (quick_number, quick_str and the plain_run scan). Where those decline, or careful_ is set,
 * careful paths give exact doubles and positioned errors. Containers are tried by lean loops that
 * only succeed or fail; on failure the reader rewinds, reads them again with the careful loops and
 * leaves lean_ off. Elements and members gather on value_stack_ and member_stack_ until their
 * container closes, then move into arrays the Document allocates.
 */
#include "common/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/utf8.hpp"

namespace common::json {
namespace {

// Bytes that end the fast scan of a string: controls, '"' and '\'.
struct EscapeTable {
  // Indexed by the unsigned byte value; true for the 32 control bytes, the quote and the
  // backslash, the bytes at which plain_run's last loop stops.
  bool stop[256] = {};
  constexpr EscapeTable() {
    for (int i = 0; i < 0x20; ++i) stop[i] = true;
    stop[static_cast<unsigned char>('"')] = true;
    stop[static_cast<unsigned char>('\\')] = true;
  }
};
// Built at compile time by the constexpr constructor, so no start-up code fills it.
constexpr EscapeTable kEscape;

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// Either case is accepted; any other byte gives -1, which decode_hex_escape turns into
// kInvalidEscape.
int hex_val(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the run of bytes at `p` that a string may hold as they are (no
// quote, backslash or control byte), eight at a time; `high` is set when the
// run may hold bytes beyond ASCII.
inline std::size_t plain_run(const char* p, std::size_t n, bool& high) {
  // kOnes times a byte repeats that byte in all eight lanes of a word; kHigh keeps only the top
  // bit of each lane, where the tests below leave their flags.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen at a time where the processor has the instructions (x86-64
  // always does): most keys and short values end within the first sixteen.
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    // Below 0x20 exactly where the larger of the byte and 0x1f is 0x1f.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1f)), _mm_set1_epi8(0x1f));
    const auto stop =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
    // The movemask of the raw bytes is nonzero exactly when some byte is at 0x80 or above.
    high |= _mm_movemask_epi8(v) != 0;
    // __builtin_ctz of the mask is the index of the first stopping byte in the block: a mask of
    // 0b100 gives a run of i + 2 bytes.
    if (stop) return i + static_cast<std::size_t>(__builtin_ctz(stop));
  }
#endif
  // With SSE2 fewer than sixteen bytes remain here; without it this loop starts at the first byte.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    // q and b have a zero lane exactly where the byte equals the quote or the backslash.
    std::uint64_t q = w ^ (kOnes * '"');
    std::uint64_t b = w ^ (kOnes * '\\');
    // (x - kOnes) & ~x sets a lane's top bit when the lane is zero, and (w - 0x20 in each lane) &
    // ~w sets it when the byte is below 0x20; bytes at 0x80 and above are never flagged by that
    // test, since ~w clears their top bit.
    std::uint64_t stop = ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w);
    stop &= kHigh;
    high |= (w & kHigh) != 0;
    // A borrow only runs toward higher lanes, so the lowest flag is never a false one; its bit
    // index over 8 is its lane: bit 23 gives lane 2.
    if (stop) return i + static_cast<std::size_t>(__builtin_ctzll(stop)) / 8;
  }
  // The last fewer-than-eight bytes go through the table one at a time.
  for (; i < n; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    if (kEscape.stop[c]) return i;
    high |= c >= 0x80;
  }
  return n;
}

// Reads the run of decimal digits at `p` onto `digits` (which gains a
// decimal place for each; past 19 digits it wraps, and the caller counts
// them). Returns the end of the run.
inline const char* read_digits(const char* p, const char* end, std::uint64_t& digits) {
  std::uint64_t v = digits;
  for (; p < end; ++p) {
    // Unsigned subtraction wraps bytes below '0' to large numbers, so the single test d > 9 ends
    // the run at any non-digit.
    const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (d > 9) break;
    // No overflow check: a 20th digit wraps v, which is why callers compare the digit count with
    // 19 before trusting it.
    v = v * 10 + d;
  }
  digits = v;
  return p;
}

// Moves the entries of a working stack above `base` (the elements or members
// of the container just read) into the document.
template <class T, class Alloc>
const T* move_to_document(std::vector<T>& stack, std::size_t base, std::uint32_t& count, Alloc alloc) {
  // The stack holds the children of the open containers in order; those above base belong to the
  // container that just closed, since each inner container already moved its own children away.
  const std::size_t n = stack.size() - base;
  // An empty container gets a null array and a count of 0 without allocating.
  T* items = n ? alloc(n) : nullptr;
  std::copy(stack.begin() + static_cast<std::ptrdiff_t>(base), stack.end(), items);
  // Shrinking back to base leaves the parent's children, pushed before this container began, in
  // place for the parent.
  stack.resize(base);
  count = static_cast<std::uint32_t>(n);
  return items;
}

}  // namespace

// ---- Errors

Error Reader::error(std::string_view message) {
  // The offset is index_, just past what was consumed, so a failed byte that was eaten is named by
  // its 1-based column. positioned_ tells fix that this error already has its place.
  positioned_ = true;
  return at_position(message, text_, index_);
}

// One past index_, capped at the text's length, so a byte that was only peeked is named by its
// 1-based column: in "[1,x]" with index_ 3 on 'x' the column is 4.
Error Reader::peek_error(std::string_view message) {
  positioned_ = true;
  return at_position(message, text_, std::min(text_.size(), index_ + 1));
}

// Errors built by record readers carry no position; they are placed at index_ once, while errors
// this reader already placed pass through unchanged.
Error Reader::fix(Error e) {
  if (positioned_) return e;
  return error(e.message);
}

// ---- Tokens

Status Reader::end() {
  // Anything peek still sees after the root value is an error; a negative peek means the text is
  // used up.
  if (peek() >= 0) return peek_error(kTrailingCharacters);
  return {};
}

// Matches the rest of a keyword whose first byte was eaten: "nul" at the end reports EOF, "nulx"
// consumes 'x' and reports an expected ident at it.
Status Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= text_.size()) return error(kEofWhileParsingValue);
    char c = text_[index_++];
    if (c != expected) return error(kExpectedSomeIdent);
  }
  return {};
}

// ---- Numbers

Result<bool> Reader::parse_exponent_digits(bool nonzero_significand) {
  // At 'e' or 'E'. True when the exponent is too large for 32 bits and the
  // number is therefore zero.
  eat();
  bool positive_exp = true;
  int c = peek_raw();
  if (c == '+' || c == '-') {
    positive_exp = c == '+';
    eat();
  }
  if (index_ >= text_.size()) return error(kEofWhileParsingValue);
  c = static_cast<unsigned char>(text_[index_++]);
  if (!is_digit(c)) return error(kInvalidNumber);
  // exp serves only the overflow test; the number's value is later taken from the text by
  // from_chars.
  std::int32_t exp = c - '0';
  while (is_digit(c = peek_raw())) {
    eat();
    int digit = c - '0';
    // Stops before exp * 10 + digit passes INT32_MAX: with exp 214748364, digit 8 gives
    // (2147483647 - 8) / 10 = 214748363, which exp exceeds, while digit 7 still fits.
    if (exp > (std::numeric_limits<std::int32_t>::max() - digit) / 10) {
      // Rather than infinity, an error right at the digit that overflows.
      if (nonzero_significand && positive_exp) return error(kNumberOutOfRange);
      while (is_digit(peek_raw())) eat();
      // The rest of the digits are consumed so the caller stands after the number; true tells it
      // the value is zero, which holds here for a zero significand or a negative exponent.
      return true;
    }
    exp = exp * 10 + digit;
  }
  return false;
}

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

[[gnu::always_inline]] inline bool Reader::quick_number(Number& out) {
  // The numbers a document is made of: at most 19 digits and a short
  // exponent, in one pass. An integer is exact as it is. A fraction whose
  // digits make an integer below 2^53 and whose power of ten is at most 22
  // is the product or quotient of two doubles that are exact, which one
  // floating-point operation rounds correctly: the very double that the
  // careful conversion gives. Everything else is left to it.
  const char* p = text_.data() + index_;
  const char* const end = text_.data() + text_.size();
  // p moves ahead of index_ only locally; index_ is set only when a number is accepted, so false
  // leaves the reader where it was.
  const bool negative = p < end && *p == '-';
  p += negative;
  const char* const first = p;
  std::uint64_t digits = 0;
  p = read_digits(p, end, digits);
  std::ptrdiff_t count = p - first;
  // No digits, or a leading zero before more digits as in "012", is left to the careful path,
  // which names the fault.
  if (count == 0 || (count > 1 && *first == '0')) return false;
  // OR with 0x20 folds 'E' onto 'e', so one comparison takes either case.
  const bool more = p < end && (*p == '.' || (*p | 0x20) == 'e');
  if (!more) {
    // An integer.
    if (count > 19) return false;
    if (!negative) {
      out.kind = Kind::UInt;
      out.uint = digits;
    } else if (digits == 0) {
      out.kind = Kind::Float;
      out.real = -0.0;
    } else {
      // 2^63 itself is allowed: the unsigned 0 - digits below turns it into INT64_MIN.
      if (digits > (std::uint64_t{1} << 63)) return false;
      out.kind = Kind::Int;
      out.sint = static_cast<std::int64_t>(0 - digits);
    }
    index_ = static_cast<std::size_t>(p - text_.data());
    return true;
  }
  int exponent = 0;
  if (*p == '.') {
    ++p;
    const char* const fraction = p;
    p = read_digits(p, end, digits);
    // A '.' without digits after it is declined, not reported.
    if (p == fraction) return false;
    count += p - fraction;
    // Fraction digits join the significand and lower the exponent: "12.5" gives digits 125 and
    // exponent -1.
    exponent = -static_cast<int>(p - fraction);
  }
  // Integer and fraction digits are counted together, since they share one 64-bit significand.
  if (count > 19) return false;
  if (p < end && (*p | 0x20) == 'e') {
    ++p;
    bool negative_exp = false;
    if (p < end && (*p == '+' || *p == '-')) negative_exp = *p++ == '-';
    const char* const exp_first = p;
    int e = 0;
    for (; p < end && is_digit(*p); ++p) {
      // A fourth exponent digit sends the number to the careful path, so e stays at most 999.
      if (p - exp_first == 3) return false;
      e = e * 10 + (*p - '0');
    }
    // An 'e' without digits, as in "1e" or "1e+", is left to the careful path.
    if (p == exp_first) return false;
    exponent += negative_exp ? -e : e;
  }
  // Only then is the result one correctly rounded operation on two exact doubles: "12.5" becomes
  // 125 / 1e1, while "1.5e30" (exponent 29) is declined.
  if (digits > (std::uint64_t{1} << 53) || exponent < -22 || exponent > 22) return false;
  double value = static_cast<double>(digits);
  value = exponent < 0 ? value / kExactPowersOfTen[-exponent] : value * kExactPowersOfTen[exponent];
  out.kind = Kind::Float;
  out.real = negative ? -value : value;
  index_ = static_cast<std::size_t>(p - text_.data());
  return true;
}

Result<Reader::Number> Reader::parse_number() {
  Number n;
  // quick_number leaves index_ alone when it declines, so the careful path starts at the same
  // byte.
  if (!careful_ && quick_number(n)) return n;
  return parse_number_carefully();
}

Result<Reader::Number> Reader::parse_number_carefully() {
  const std::size_t start = index_;
  bool positive = true;
  if (peek_raw() == '-') {
    eat();
    positive = false;
  }
  if (index_ >= text_.size()) return error(kEofWhileParsingValue);
  int c = static_cast<unsigned char>(text_[index_++]);
  std::uint64_t significand = 0;
  bool overflow = false;
  bool nonzero = false;
  if (c == '0') {
    // A leading zero followed by a digit is an error named at that digit, as the '1' in "01".
    if (is_digit(peek_raw())) return peek_error(kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    nonzero = true;
    significand = static_cast<std::uint64_t>(c - '0');
    while (is_digit(c = peek_raw())) {
      auto digit = static_cast<std::uint64_t>(c - '0');
      // Once the significand would pass 2^64 - 1 the digits are still consumed but no longer
      // added; the number becomes a float whose value comes from the text.
      if (!overflow && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        overflow = true;
      }
      if (!overflow) significand = significand * 10 + digit;
      eat();
    }
  } else {
    return error(kInvalidNumber);
  }

  // An overflowing integer is read as a float: 18446744073709551616 becomes the double 2^64.
  bool is_float = overflow;
  c = peek_raw();
  if (c == '.') {
    eat();
    bool digits = false;
    while (is_digit(c = peek_raw())) {
      // Fraction digits count too, so "0.0e99999999999" is a quiet zero while "0.1e99999999999" is
      // out of range.
      nonzero |= c != '0';
      eat();
      digits = true;
    }
    if (!digits) {
      // A '.' at the very end reports EOF; a '.' before any other byte reports an invalid number.
      return peek_error(index_ < text_.size() ? kInvalidNumber : kEofWhileParsingValue);
    }
    is_float = true;
    c = peek_raw();
  }
  bool zero = false;
  if (c == 'e' || c == 'E') {
    // underflow is true only when the exponent overflowed 32 bits and the significand is zero or
    // the exponent negative.
    QM_TRY(bool underflow, parse_exponent_digits(nonzero));
    zero = underflow;
    is_float = true;
  }

  Number n;
  if (!is_float) {
    if (positive) {
      n.kind = Kind::UInt;
      n.uint = significand;
      return n;
    }
    // -0 and integers below the 64-bit range are floats.
    if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
      n.kind = Kind::Int;
      n.sint = static_cast<std::int64_t>(0 - significand);
      return n;
    }
  }
  n.kind = Kind::Float;
  if (zero) {
    // The sign is kept: "-1e-99999999999" gives -0.0.
    n.real = positive ? 0.0 : -0.0;
    return n;
  }
  // The whole number text, sign included, is converted again, so the double is the one nearest the
  // decimal text.
  const char* first = text_.data() + start;
  const char* last = text_.data() + index_;
  double value = 0;
  // from_chars leaves value untouched when it reports result_out_of_range, hence the second
  // conversion.
  auto res = std::from_chars(first, last, value);
  if (res.ec == std::errc::result_out_of_range) {
    // strtod needs a terminated string, which a view of text_ does not give; it returns infinity
    // on overflow and a tiny or zero value on underflow.
    std::string copy(first, last);
    value = std::strtod(copy.c_str(), nullptr);
  }
  // Only overflow is an error; an underflow to zero or to a subnormal is kept.
  if (std::isinf(value)) return error(kNumberOutOfRange);
  n.real = value;
  return n;
}

Status Reader::ignore_number() {
  // A skipped number is checked for its syntax only, so huge exponents pass.
  if (peek_raw() == '-') eat();
  // At the end of the text c is 0 and index_ stays, so that case is reported as an invalid number
  // rather than EOF.
  int c = index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : 0;
  if (index_ < text_.size()) ++index_;
  if (c == '0') {
    if (is_digit(peek_raw())) return peek_error(kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek_raw())) eat();
  } else {
    return error(kInvalidNumber);
  }
  c = peek_raw();
  if (c == '.') {
    eat();
    bool digits = false;
    while (is_digit(peek_raw())) {
      eat();
      digits = true;
    }
    // A '.' with no digits is an invalid number here even at the end of the text.
    if (!digits) return peek_error(kInvalidNumber);
    c = peek_raw();
  }
  if (c == 'e' || c == 'E') {
    eat();
    c = peek_raw();
    if (c == '+' || c == '-') eat();
    c = index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : 0;
    if (index_ < text_.size()) ++index_;
    // The exponent digits are checked but never accumulated, which is why any length passes.
    if (!is_digit(c)) return error(kInvalidNumber);
    while (is_digit(peek_raw())) eat();
  }
  return {};
}

// ---- Strings

Result<std::uint16_t> Reader::decode_hex_escape() {
  // With fewer than four bytes left index_ moves to the end, so the error is placed at the end of
  // the text.
  if (text_.size() < index_ + 4) {
    index_ = text_.size();
    return error(kEofWhileParsingString);
  }
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    int v = hex_val(text_[index_]);
    ++index_;
    if (v < 0) return error(kInvalidEscape);
    // Each digit shifts in four bits: "00e9" gives 0xE9.
    n = static_cast<std::uint16_t>((n << 4) + v);
  }
  return n;
}

Status Reader::parse_unicode_escape(std::string& out) {
  QM_TRY(std::uint16_t n, decode_hex_escape());
  // A trailing surrogate with no leading one before it is refused.
  if (n >= 0xDC00 && n <= 0xDFFF) return error(kLoneLeadingSurrogateInHexEscape);
  // Outside the surrogate range the unit is the code point itself, so 0x00E9 is appended as two
  // UTF-8 bytes.
  if (n < 0xD800 || n > 0xDBFF) {
    common::append_utf8(out, n);
    return {};
  }
  // A leading surrogate needs a trailing one right after it.
  if (index_ >= text_.size()) return error(kEofWhileParsingString);
  // The byte that breaks the pair is consumed first, so the error names its column.
  if (text_[index_] != '\\') {
    ++index_;
    return error(kUnexpectedEndOfHexEscape);
  }
  ++index_;
  if (index_ >= text_.size()) return error(kEofWhileParsingString);
  if (text_[index_] != 'u') {
    ++index_;
    return error(kUnexpectedEndOfHexEscape);
  }
  ++index_;
  QM_TRY(std::uint16_t n2, decode_hex_escape());
  if (n2 < 0xDC00 || n2 > 0xDFFF) return error(kLoneLeadingSurrogateInHexEscape);
  // Each surrogate carries ten bits of the code point above 0x10000: 0xD83D then 0xDE00 give
  // ((0x3D << 10) | 0x200) + 0x10000 = 0x1F600.
  std::uint32_t cp = ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
  common::append_utf8(out, cp);
  return {};
}

Status Reader::parse_escape(std::string& out) {
  // The caller already ate the backslash; this reads the letter after it.
  if (index_ >= text_.size()) return error(kEofWhileParsingString);
  char c = text_[index_++];
  switch (c) {
    case '"':
      out.push_back('"');
      break;
    case '\\':
      out.push_back('\\');
      break;
    case '/':
      out.push_back('/');
      break;
    case 'b':
      out.push_back('\b');
      break;
    case 'f':
      out.push_back('\f');
      break;
    case 'n':
      out.push_back('\n');
      break;
    case 'r':
      out.push_back('\r');
      break;
    case 't':
      out.push_back('\t');
      break;
    case 'u':
      return parse_unicode_escape(out);
    default:
      return error(kInvalidEscape);
  }
  return {};
}

Result<std::string_view> Reader::parse_str() {
  // start is the beginning of the part not yet copied; it moves past each escape.
  std::size_t start = index_;
  bool copied = false;
  bool high = false;
  for (;;) {
    // plain_run stops at the first quote, backslash or control byte, or at the end of the text.
    index_ += plain_run(text_.data() + index_, text_.size() - index_, high);
    if (index_ >= text_.size()) return error(kEofWhileParsingString);
    char c = text_[index_];
    if (c == '"') {
      std::string_view s;
      if (copied) {
        // After an escape the whole string is built in scratch_, and the view returned points into
        // it; the next string with an escape clears scratch_, which is why callers pass such views
        // through keep.
        scratch_.append(text_.data() + start, index_ - start);
        s = scratch_;
      } else {
        // Without escapes the string is a view of the input text, with nothing copied.
        s = text_.substr(start, index_ - start);
      }
      ++index_;
      // UTF-8 is checked only when a byte at 0x80 or above was seen, since ASCII alone is valid.
      if (high && !is_valid_utf8(s)) return error(kInvalidUnicodeCodePoint);
      return s;
    }
    if (c == '\\') {
      if (!copied) {
        // scratch_ is cleared only at the first escape of a string, so the contents of an earlier
        // string do not leak in.
        scratch_.clear();
        copied = true;
      }
      // The plain bytes before the backslash are copied first, then parse_escape appends the
      // decoded escape.
      scratch_.append(text_.data() + start, index_ - start);
      ++index_;
      QM_TRY_VOID(parse_escape(scratch_));
      start = index_;
      continue;
    }
    // The control byte is consumed so the error is placed on its column.
    ++index_;
    return error(kControlCharacterWhileParsingString);
  }
}

Status Reader::ignore_escape() {
  if (index_ >= text_.size()) return error(kEofWhileParsingString);
  char c = text_[index_++];
  switch (c) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return {};
    case 'u': {
      QM_TRY_VOID(decode_hex_escape());
      return {};
    }
    default:
      return error(kInvalidEscape);
  }
}

// The same scan as parse_str without building anything: escapes are checked for syntax only, and
// bytes above 0x7F are not validated.
Status Reader::ignore_str() {
  for (;;) {
    bool high = false;
    index_ += plain_run(text_.data() + index_, text_.size() - index_, high);
    if (index_ >= text_.size()) return error(kEofWhileParsingString);
    char c = text_[index_];
    if (c == '"') {
      ++index_;
      return {};
    }
    if (c == '\\') {
      ++index_;
      QM_TRY_VOID(ignore_escape());
      continue;
    }
    return error(kControlCharacterWhileParsingString);
  }
}

std::string_view Reader::keep(std::string_view s, Document& doc) {
  // An empty string becomes a view with no data, so nothing is allocated for it.
  if (s.empty()) return {};
  // A view inside the input text is kept as it is, so the document points into the text, which
  // must outlive it.
  if (s.data() >= text_.data() && s.data() + s.size() <= text_.data() + text_.size()) return s;
  // Anything else, such as a view into scratch_, is copied into characters the document allocates.
  char* p = doc.alloc_chars(s.size());
  std::memcpy(p, s.data(), s.size());
  return {p, s.size()};
}

// ---- Quick reads

bool Reader::quick_str(std::string_view& out) {
  // Only a string with no escape and with its closing quote in the text is taken; otherwise false,
  // with index_ not moved here.
  if (peek() != '"') return false;
  const std::size_t start = index_ + 1;
  bool high = false;
  const std::size_t n = plain_run(text_.data() + start, text_.size() - start, high);
  // Reaching the end means there is no closing quote; a backslash or control byte there needs the
  // careful read.
  if (start + n >= text_.size() || text_[start + n] != '"') return false;
  out = std::string_view(text_.data() + start, n);
  // Invalid UTF-8 is left to parse_str, which reports it.
  if (high && !is_valid_utf8(out)) return false;
  index_ = start + n + 1;
  return true;
}

bool Reader::quick_u32(std::uint32_t& out) {
  const int c = peek();
  if (c != '-' && !is_digit(c)) return false;
  Number n;
  // Only a plain non-negative integer up to 4294967295 is taken; "-1", "1.0" and "4294967296" give
  // false.
  if (!quick_number(n) || n.kind != Kind::UInt || n.uint > std::numeric_limits<std::uint32_t>::max()) {
    return false;
  }
  out = static_cast<std::uint32_t>(n.uint);
  return true;
}

bool Reader::quick_null() {
  // Only the exact four bytes are taken; anything else is left for the careful path to report.
  if (peek() != 'n' || text_.compare(index_, 4, "null") != 0) return false;
  index_ += 4;
  return true;
}

bool Reader::quick_scalar(Value& out) {
  const int c = peek();
  // out is reset and given its offset first; lean_value resets it again when this returns false.
  out = Value{};
  out.offset = index_;
  switch (c) {
    case '"': {
      std::string_view s;
      if (!quick_str(s)) return false;
      out.kind = Kind::String;
      out.chars = s.data();
      out.count = static_cast<std::uint32_t>(s.size());
      return true;
    }
    case 't':
      if (text_.compare(index_, 4, "true") != 0) return false;
      index_ += 4;
      out.kind = Kind::Bool;
      out.boolean = true;
      return true;
    case 'f':
      if (text_.compare(index_, 5, "false") != 0) return false;
      index_ += 5;
      out.kind = Kind::Bool;
      return true;
    case 'n':
      return quick_null();
    default: {
      if (c != '-' && !is_digit(c)) return false;
      Number n;
      if (!quick_number(n)) return false;
      out.kind = n.kind;
      if (n.kind == Kind::UInt) {
        out.uint = n.uint;
      } else if (n.kind == Kind::Int) {
        out.sint = n.sint;
      } else {
        out.real = n.real;
      }
      return true;
    }
  }
}

// ---- Invalid types

Error Reader::expect_value_error(std::string_view expected, const Number& n) {
  switch (n.kind) {
    case Kind::UInt:
      return invalid_type(describe_unsigned(n.uint), expected);
    case Kind::Int:
      return invalid_type(describe_signed(n.sint), expected);
    default:
      return invalid_type(describe_float(n.real), expected);
  }
}

// Reads the whole value found so the error can describe it, and places the error after it; a
// malformed token gives its own syntax error instead.
Error Reader::peek_invalid_type(std::string_view expected) {
  int c = peek_raw();
  Error err;
  switch (c) {
    case 'n': {
      eat();
      if (auto s = parse_ident("ull"); !s.ok()) return std::move(s).error();
      err = invalid_type(kDescribeNull, expected);
      break;
    }
    case 't': {
      eat();
      if (auto s = parse_ident("rue"); !s.ok()) return std::move(s).error();
      err = invalid_type(describe_bool(true), expected);
      break;
    }
    case 'f': {
      eat();
      if (auto s = parse_ident("alse"); !s.ok()) return std::move(s).error();
      err = invalid_type(describe_bool(false), expected);
      break;
    }
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      auto n = parse_number();
      if (!n.ok()) return std::move(n).error();
      err = expect_value_error(expected, *n);
      break;
    }
    case '"': {
      eat();
      auto s = parse_str();
      if (!s.ok()) return std::move(s).error();
      err = invalid_type(describe_string(*s), expected);
      break;
    }
    // Containers are not consumed: the error is placed at index_, before the bracket.
    case '[':
      err = invalid_type(kDescribeSequence, expected);
      break;
    case '{':
      err = invalid_type(kDescribeMap, expected);
      break;
    default:
      return peek_error(kExpectedSomeValue);
  }
  // err has no position yet; error attaches index_, just past a consumed token.
  return error(err.message);
}

// ---- Scalars

Result<std::uint64_t> Reader::read_unsigned(std::string_view expected, std::uint64_t max) {
  // EOF is reported here, since peek_invalid_type's default branch would call it an expected
  // value.
  int c = peek();
  if (c < 0) return peek_error(kEofWhileParsingValue);
  if (c != '-' && !is_digit(c)) return peek_invalid_type(expected);
  QM_TRY(Number n, parse_number());
  if (n.kind == Kind::UInt) {
    // Too large for the target is an invalid value, not an invalid type: "4294967296" read as u32
    // names integer `4294967296`.
    if (n.uint > max) return error(invalid_value(describe_unsigned(n.uint), expected).message);
    return n.uint;
  }
  // A negative integer is an invalid value and a float an invalid type, so "-1" and "1.5" get
  // different messages.
  if (n.kind == Kind::Int) return error(invalid_value(describe_signed(n.sint), expected).message);
  return error(invalid_type(describe_float(n.real), expected).message);
}

Result<std::uint64_t> Reader::read_u64() {
  return read_unsigned("u64", std::numeric_limits<std::uint64_t>::max());
}

Result<std::uint32_t> Reader::read_u32() {
  // read_unsigned already refused values above 4294967295, so the cast keeps the value.
  QM_TRY(std::uint64_t n, read_unsigned("u32", std::numeric_limits<std::uint32_t>::max()));
  return static_cast<std::uint32_t>(n);
}

Result<double> Reader::read_f64() {
  int c = peek();
  if (c < 0) return peek_error(kEofWhileParsingValue);
  if (c != '-' && !is_digit(c)) return peek_invalid_type("f64");
  QM_TRY(Number n, parse_number());
  switch (n.kind) {
    case Kind::UInt:
      // Integers beyond 2^53 are rounded by this conversion.
      return static_cast<double>(n.uint);
    case Kind::Int:
      return static_cast<double>(n.sint);
    default:
      return n.real;
  }
}

Result<bool> Reader::read_bool() {
  int c = peek();
  if (c < 0) return peek_error(kEofWhileParsingValue);
  if (c == 't') {
    eat();
    QM_TRY_VOID(parse_ident("rue"));
    return true;
  }
  if (c == 'f') {
    eat();
    QM_TRY_VOID(parse_ident("alse"));
    return false;
  }
  return peek_invalid_type("a boolean");
}

Result<std::string_view> Reader::read_str() {
  int c = peek();
  if (c < 0) return peek_error(kEofWhileParsingValue);
  if (c != '"') return peek_invalid_type("a string");
  eat();
  return parse_str();
}

Result<bool> Reader::read_null() {
  // Leaves the reader untouched unless a null is there, so a caller can test for an absent value
  // before reading a present one.
  if (peek() != 'n') return false;
  eat();
  QM_TRY_VOID(parse_ident("ull"));
  return true;
}

// ---- Containers

Result<bool> Reader::SeqAccess::next() {
  // first_ tells the opening element, which takes no comma, from later ones, which need one.
  int c = r_.peek();
  if (c == ']') return false;
  // A comma before the first element is not eaten here; the element read that follows rejects it.
  if (c == ',' && !first_) {
    r_.eat();
    c = r_.peek();
  } else if (c >= 0) {
    // A later element without a comma, as in "[1 2]", is named at the '2'.
    if (!first_) return r_.peek_error(kExpectedListCommaOrEnd);
    first_ = false;
  } else {
    return r_.peek_error(kEofWhileParsingList);
  }
  // A comma straight before the bracket, as in "[1,]", is a trailing comma.
  if (c == ']') return r_.peek_error(kTrailingComma);
  if (c < 0) return r_.peek_error(kEofWhileParsingValue);
  return true;
}

Result<std::optional<std::string_view>> Reader::MapAccess::next_key() {
  int c = r_.peek();
  if (c == '}') return std::optional<std::string_view>();
  if (c == ',' && !first_) {
    r_.eat();
    c = r_.peek();
  } else if (c >= 0) {
    if (!first_) return r_.peek_error(kExpectedObjectCommaOrEnd);
    first_ = false;
  } else {
    return r_.peek_error(kEofWhileParsingObject);
  }
  if (c == '"') {
    // The offset of the opening quote, which key_offset() hands to the caller.
    key_offset_ = r_.index_;
    r_.eat();
    QM_TRY(std::string_view key, r_.parse_str());
    return std::optional<std::string_view>(key);
  }
  if (c == '}') return r_.peek_error(kTrailingComma);
  if (c < 0) return r_.peek_error(kEofWhileParsingValue);
  return r_.peek_error(kKeyMustBeAString);
}

Status Reader::MapAccess::value() {
  int c = r_.peek();
  // Called after each key: it consumes the colon and leaves the value for the caller to read or
  // skip.
  if (c == ':') {
    r_.eat();
    return {};
  }
  if (c >= 0) return r_.peek_error(kExpectedColon);
  return r_.peek_error(kEofWhileParsingObject);
}

Status Reader::MapAccess::skip() {
  QM_TRY_VOID(value());
  return r_.skip_value();
}

Status Reader::end_seq() {
  // Ends a sequence after a record has read the elements it takes; a further element is trailing
  // characters.
  int c = peek();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    eat();
    // The comma is eaten first, so what follows it is named: a bracket as a trailing comma,
    // anything else as trailing characters.
    if (peek() == ']') return peek_error(kTrailingComma);
    return peek_error(kTrailingCharacters);
  }
  if (c >= 0) return peek_error(kTrailingCharacters);
  return peek_error(kEofWhileParsingList);
}

Status Reader::end_map() {
  int c = peek();
  if (c == '}') {
    eat();
    return {};
  }
  // The comma is not eaten, so the trailing-comma error is placed at the comma itself.
  if (c == ',') return peek_error(kTrailingComma);
  if (c >= 0) return peek_error(kTrailingCharacters);
  return peek_error(kEofWhileParsingObject);
}

// ---- Whole values

Status Reader::parse_value_into(Document& doc, Value& out) {
  int c = peek();
  if (c < 0) return peek_error(kEofWhileParsingValue);
  out = Value{};
  out.offset = index_;
  if ((c == '[' || c == '{') && lean_) {
    // A container is read by the lean loops first; at anything out of the
    // ordinary it is read again below, which names the fault, and no later
    // container takes the lean loops (so that nothing is read more than
    // twice).
    const Mark m = mark();
    // The mark and both stack sizes are saved so a failed lean read can be undone completely.
    const std::size_t values = value_stack_.size();
    const std::size_t members = member_stack_.size();
    if (c == '[' ? lean_array(doc, out) : lean_object(doc, out)) return {};
    // rewind returns to the container's bracket; the resizes drop whatever the lean loops pushed.
    rewind(m);
    value_stack_.resize(values);
    member_stack_.resize(members);
    // From here on every container of this reader takes the careful loops.
    lean_ = false;
    out = Value{};
    out.offset = index_;
  }
  switch (c) {
    case '[': {
      // This array's children collect above base; each nested container takes its own entries away
      // before the next element is pushed.
      const std::size_t base = value_stack_.size();
      auto elements = [&](SeqAccess& seq) -> Status {
        for (;;) {
          QM_TRY(bool more, seq.next());
          if (!more) return {};
          // Recursion is bounded by the depth limit.
          Value element;
          QM_TRY_VOID(parse_value_into(doc, element));
          // The element is pushed only once complete, so its own children have already left the
          // stack.
          value_stack_.push_back(element);
        }
      };
      QM_TRY_VOID(visit_open<SeqAccess>(elements));
      out.kind = Kind::Array;
      auto alloc = [&](std::size_t n) { return doc.alloc_values(n); };
      out.items = move_to_document(value_stack_, base, out.count, alloc);
      return {};
    }
    case '{': {
      const std::size_t base = member_stack_.size();
      auto members = [&](MapAccess& map) -> Status {
        for (;;) {
          QM_TRY(std::optional<std::string_view> key, map.next_key());
          if (!key) return {};
          Member m;
          // The key may point into scratch_, which the next escaped string overwrites, so keep
          // copies it first.
          m.key = keep(*key, doc);
          m.key_offset = map.key_offset();
          QM_TRY_VOID(map.value());
          QM_TRY_VOID(parse_value_into(doc, m.value));
          member_stack_.push_back(m);
        }
      };
      QM_TRY_VOID(visit_open<MapAccess>(members));
      out.kind = Kind::Object;
      auto alloc = [&](std::size_t n) { return doc.alloc_members(n); };
      out.fields = move_to_document(member_stack_, base, out.count, alloc);
      return {};
    }
    default:
      return parse_scalar_into(doc, c, out);
  }
}

Status Reader::parse_scalar_into(Document& doc, int c, Value& out) {
  switch (c) {
    // null assigns nothing: kind stays as the caller's Value{} reset left it.
    case 'n':
      eat();
      return parse_ident("ull");
    case 't':
      eat();
      out.kind = Kind::Bool;
      out.boolean = true;
      return parse_ident("rue");
    case 'f':
      eat();
      out.kind = Kind::Bool;
      return parse_ident("alse");
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      QM_TRY(Number n, parse_number());
      out.kind = n.kind;
      if (n.kind == Kind::UInt) {
        out.uint = n.uint;
      } else if (n.kind == Kind::Int) {
        out.sint = n.sint;
      } else {
        out.real = n.real;
      }
      return {};
    }
    case '"': {
      std::string_view s;
      // In careful mode, or for a string with escapes, the quote is eaten and parse_str reads it;
      // quick_str's view lies in the text and needs no keep.
      if (careful_ || !quick_str(s)) {
        eat();
        QM_TRY(s, parse_str());
        s = keep(s, doc);
      }
      out.kind = Kind::String;
      out.chars = s.data();
      out.count = static_cast<std::uint32_t>(s.size());
      return {};
    }
    default:
      return peek_error(kExpectedSomeValue);
  }
}

// ---- Lean containers
//
// The loops of the careful reading above without its errors and its
// visitors: every element and member as it reads them (the scalars by the
// very same reads), or false at the first thing that it would not take.

bool Reader::lean_value(Document& doc, Value& out) {
  // quick_scalar leaves the value unconsumed when it returns false, so the reads below start at
  // the same byte.
  if (quick_scalar(out)) return true;
  const int c = peek();
  if (c < 0) return false;
  out = Value{};
  out.offset = index_;
  if (c == '[') return lean_array(doc, out);
  if (c == '{') return lean_object(doc, out);
  // Any error shrinks to false; the careful read that follows names it.
  return parse_scalar_into(doc, c, out).ok();
}

// Between the brackets of a container: `item` reads each element or member
// (false at a fault), the commas and the closing bracket are checked here.
template <char kClose, class Item>
bool Reader::lean_items(Item&& item) {
  // enter holds the depth limit; a container too deep fails here and the careful read reports it.
  if (!enter()) return false;
  eat();
  if (peek() == kClose) {
    eat();
  } else {
    for (;;) {
      if (!item()) return false;
      const int c = peek();
      // Anything but a comma or the closing bracket after an item fails; "[1,]" fails earlier, in
      // item, since ']' starts no value.
      if (c != ',' && c != kClose) return false;
      eat();
      if (c == kClose) break;
    }
  }
  // Reached only when the whole container was read.
  leave();
  return true;
}

bool Reader::lean_array(Document& doc, Value& out) {
  const std::size_t base = value_stack_.size();
  const bool read = lean_items<']'>([&] {
    Value element;
    if (!lean_value(doc, element)) return false;
    value_stack_.push_back(element);
    return true;
  });
  if (!read) return false;
  out.kind = Kind::Array;
  out.items =
      move_to_document(value_stack_, base, out.count, [&](std::size_t n) { return doc.alloc_values(n); });
  return true;
}

bool Reader::lean_object(Document& doc, Value& out) {
  const std::size_t base = member_stack_.size();
  const bool read = lean_items<'}'>([&] {
    // A key must be a string; anything else fails for the careful path to report.
    if (peek() != '"') return false;
    Member m;
    m.key_offset = index_;
    // Escape-free keys stay views of the text; others go through parse_str and keep, since
    // parse_str's view may lie in scratch_.
    if (!quick_str(m.key)) {
      eat();
      Result<std::string_view> key = parse_str();
      if (!key.ok()) return false;
      m.key = keep(*key, doc);
    }
    if (peek() != ':') return false;
    eat();
    if (!lean_value(doc, m.value)) return false;
    member_stack_.push_back(m);
    return true;
  });
  if (!read) return false;
  out.kind = Kind::Object;
  out.fields =
      move_to_document(member_stack_, base, out.count, [&](std::size_t n) { return doc.alloc_members(n); });
  return true;
}

Result<const Value*> Reader::read_value(Document& doc) {
  // The root is allocated in the document rather than on the stack, so the returned pointer
  // outlives this call.
  Value* v = doc.alloc_values(1);
  *v = Value{};
  QM_TRY_VOID(parse_value_into(doc, *v));
  return static_cast<const Value*>(v);
}

Status Reader::skip_value() {
  // Iterative, with the open containers on a stack of their brackets. A
  // skipped value is held to the same depth limit as a read one; whatever
  // the outcome, the containers opened here are left again.
  struct RestoreDepth {
    // Puts remaining_depth_ back to its value on entry whenever skip_value returns, on success or
    // error.
    Reader& r;
    int depth;
    ~RestoreDepth() { r.remaining_depth_ = depth; }
  } restore{*this, remaining_depth_};
  skip_stack_.clear();
  // enclosing is the innermost open container whose next item is read; the ones around it wait on
  // skip_stack_, innermost last.
  char enclosing = 0;
  for (;;) {
    int c = peek();
    if (c < 0) return peek_error(kEofWhileParsingValue);
    char frame = 0;
    switch (c) {
      case 'n':
        eat();
        QM_TRY_VOID(parse_ident("ull"));
        break;
      case 't':
        eat();
        QM_TRY_VOID(parse_ident("rue"));
        break;
      case 'f':
        eat();
        QM_TRY_VOID(parse_ident("alse"));
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        QM_TRY_VOID(ignore_number());
        break;
      case '"':
        eat();
        QM_TRY_VOID(ignore_str());
        break;
      case '[':
      case '{':
        if (!enter()) return peek_error(kRecursionLimitExceeded);
        // The container holding this one is saved before this one becomes the innermost.
        if (enclosing) skip_stack_.push_back(enclosing);
        enclosing = 0;
        eat();
        frame = static_cast<char>(c);
        break;
      default:
        return peek_error(kExpectedSomeValue);
    }

    // After a scalar or a closed container a comma or the closing bracket must follow; just after
    // an opening bracket no comma is allowed.
    bool accept_comma;
    if (frame) {
      accept_comma = false;
    } else if (enclosing) {
      frame = enclosing;
      enclosing = 0;
      accept_comma = true;
    } else if (!skip_stack_.empty()) {
      frame = skip_stack_.back();
      skip_stack_.pop_back();
      accept_comma = true;
    } else {
      // A scalar with no open container is the whole value.
      return {};
    }

    // For "[1,[]]": '[' opens, 1 is read and ',' eaten; the inner '[' opens and closes at once,
    // popping the outer frame, whose ']' ends the skip.
    for (;;) {
      c = peek();
      if (c == ',' && accept_comma) {
        eat();
        break;
      }
      // A closing bracket must match the innermost open one: in "[1}" the '}' gives expected `,`
      // or `]`.
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        eat();
        leave();
        // Closing the outermost container ends the skip.
        if (skip_stack_.empty()) return {};
        frame = skip_stack_.back();
        skip_stack_.pop_back();
        accept_comma = true;
        continue;
      }
      if (c >= 0) {
        if (accept_comma) {
          return peek_error(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
        }
        // Right after an opening bracket any other byte begins the first item.
        break;
      }
      return peek_error(frame == '[' ? kEofWhileParsingList : kEofWhileParsingObject);
    }

    // Each object item starts with a string key and a colon, checked here before its value is
    // read.
    if (frame == '{') {
      c = peek();
      if (c == '"') {
        eat();
      } else if (c >= 0) {
        return peek_error(kKeyMustBeAString);
      } else {
        return peek_error(kEofWhileParsingObject);
      }
      QM_TRY_VOID(ignore_str());
      c = peek();
      if (c == ':') {
        eat();
      } else if (c >= 0) {
        return peek_error(kExpectedColon);
      } else {
        return peek_error(kEofWhileParsingObject);
      }
    }
    // The next pass reads an item of this container.
    enclosing = frame;
  }
}

Result<Document> parse(std::string_view text, Reading reading) {
  // The reader only borrows text, and strings without escapes in the document point into it.
  Reader r(text, reading);
  Document doc;
  Value root;
  {
    QM_TRY(const Value* v, r.read_value(doc));
    root = *v;
  }
  // Only after the root is complete is the rest checked: "[1]x" fails with trailing characters.
  QM_TRY_VOID(r.end());
  doc.set_root(root);
  return doc;
}

// ---- Conversions of parsed values

namespace {

// The same outcomes as read_unsigned without positions, since a parsed Value has no reader behind
// it; non-numbers are named by describe.
Result<std::uint64_t> to_unsigned(const Value& v, std::string_view expected, std::uint64_t max) {
  switch (v.kind) {
    case Kind::UInt:
      if (v.uint > max) return invalid_value(describe_unsigned(v.uint), expected);
      return v.uint;
    case Kind::Int:
      return invalid_value(describe_signed(v.sint), expected);
    default:
      return invalid_type(v, expected);
  }
}

}  // namespace

Result<std::uint64_t> to_u64(const Value& v) {
  return to_unsigned(v, "u64", std::numeric_limits<std::uint64_t>::max());
}

Result<std::uint32_t> to_u32(const Value& v) {
  // The bound in to_unsigned makes the narrowing cast exact.
  QM_TRY(std::uint64_t n, to_unsigned(v, "u32", std::numeric_limits<std::uint32_t>::max()));
  return static_cast<std::uint32_t>(n);
}

Result<double> to_f64(const Value& v) {
  if (v.is_number()) return v.as_f64();
  return invalid_type(v, "f64");
}

Result<bool> to_bool(const Value& v) {
  if (v.is_bool()) return v.boolean;
  return invalid_type(v, "a boolean");
}

Result<std::string_view> to_str(const Value& v) {
  if (v.is_string()) return v.str();
  return invalid_type(v, "a string");
}

}  // namespace common::json
