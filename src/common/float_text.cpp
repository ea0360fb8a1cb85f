/*
 * Turns floats and doubles into their shortest round-trip decimal text. std::to_chars in
 * scientific form supplies the digits, which are parsed into a digit string and a decimal
 * exponent. Those are then laid out positionally or as d.ddde±x. The debug and short forms share
 * that path and differ only in the magnitude range that gets positional layout and in whether a
 * "+" precedes a non-negative exponent. Both handle NaN, infinities and zeros before any digits
 * are produced.
 */
#include "common/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace common {
namespace {

// The shortest digits that read back to the value, and the decimal exponent
// of the first digit: value = d[0].d[1..] x 10^exp.
struct Digits {
  // Holds the mantissa digits without the point; 32 is more than the 17 significant digits a
  // double's shortest form can need.
  char d[32];
  int n = 0;
  int exp = 0;
};

// Parses the to_chars text, e.g. 1234.5 gives "1.2345e+03", so d = "12345", n = 5, exp = 3.
template <class F>
Digits shortest_digits(F magnitude) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  Digits out;
  const char* p = buf;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p != '.') out.d[out.n++] = *p;
  }
  // p at 'e'
  ++p;
  bool neg = false;
  if (*p == '-' || *p == '+') neg = (*p++ == '-');
  int e = 0;
  for (; p < res.ptr; ++p) e = e * 10 + (*p - '0');
  out.exp = neg ? -e : e;
  // to_chars never pads, but strip trailing zeros of the mantissa defensively.
  while (out.n > 1 && out.d[out.n - 1] == '0') --out.n;
  return out;
}

// With exp 3 and digits "12345" this writes "1234.5". With "1" and exp 2 it pads to "100" and adds
// ".0". With "15" and exp -4 it writes "0." plus three zeros plus "15", giving "0.00015".
void append_positional(std::string& out, const Digits& dg) {
  if (dg.exp >= 0) {
    int int_digits = dg.exp + 1;
    for (int i = 0; i < int_digits; ++i) out.push_back(i < dg.n ? dg.d[i] : '0');
    out.push_back('.');
    if (dg.n > int_digits) {
      out.append(dg.d + int_digits, dg.n - int_digits);
    } else {
      out.push_back('0');
    }
  } else {
    out.append("0.");
    out.append(static_cast<std::size_t>(-dg.exp - 1), '0');
    out.append(dg.d, dg.n);
  }
}

// Writes "1.5e-5" for digits "15" and exp -5. A single digit gets no point ("1e16"), and Always
// turns exponent 19 into "e+19".
void append_scientific(std::string& out, const Digits& dg, ExponentSign sign = ExponentSign::MinusOnly) {
  out.push_back(dg.d[0]);
  if (dg.n > 1) {
    out.push_back('.');
    out.append(dg.d + 1, dg.n - 1);
  }
  out.push_back('e');
  if (sign == ExponentSign::Always && dg.exp >= 0) out.push_back('+');
  out.append(std::to_string(dg.exp));
}

template <class F>
void append_debug(std::string& out, F value) {
  if (std::isnan(value)) {
    out.append("NaN");
    return;
  }
  // The sign is taken before the infinity and zero checks, so these print "-inf" and "-0.0"; NaN
  // never gets a sign.
  if (std::signbit(value)) out.push_back('-');
  F mag = std::fabs(value);
  if (std::isinf(mag)) {
    out.append("inf");
    return;
  }
  if (mag == F(0)) {
    out.append("0.0");
    return;
  }
  Digits dg = shortest_digits(mag);
  // 1e-5 is scientific here ("1e-5"), while the short form below writes it positionally.
  if (mag >= F(1e16) || mag < F(1e-4)) {
    append_scientific(out, dg);
  } else {
    append_positional(out, dg);
  }
}

}  // namespace

void append_f64_debug(std::string& out, double value) {
  append_debug(out, value);
}
void append_f32_debug(std::string& out, float value) {
  append_debug(out, value);
}

namespace {

template <class F>
void append_short(std::string& out, F value, ExponentSign sign) {
  if (std::isnan(value)) {
    out.append("NaN");
    return;
  }
  if (std::signbit(value)) out.push_back('-');
  F mag = std::fabs(value);
  if (std::isinf(mag)) {
    out.append("inf");
    return;
  }
  if (mag == 0) {
    out.append("0.0");
    return;
  }
  Digits dg = shortest_digits(mag);
  // Decimal exponent of the digit after the last one: 10^(kk-1) <= v < 10^kk.
  int kk = dg.exp + 1;
  // The condition holds for exponents -5 to 15: 1e-5 has kk = -4 and is "0.00001", 1e-6 is "1e-6",
  // and 1e16 has kk = 17 and is scientific.
  if (kk > -5 && kk <= 16) {
    append_positional(out, dg);
  } else {
    append_scientific(out, dg, sign);
  }
}

}  // namespace

void append_f64_short(std::string& out, double value, ExponentSign sign) {
  append_short(out, value, sign);
}

void append_f32_short(std::string& out, float value, ExponentSign sign) {
  append_short(out, value, sign);
}

std::string f64_debug(double value) {
  std::string s;
  append_f64_debug(s, value);
  return s;
}
std::string f32_debug(float value) {
  std::string s;
  append_f32_debug(s, value);
  return s;
}
std::string f64_short(double value) {
  std::string s;
  append_f64_short(s, value);
  return s;
}

}  // namespace common
