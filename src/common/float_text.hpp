#pragma once
// Shortest round-trip text of floating-point numbers, in the layouts that our
// diagnostic texts and error messages use.

#include <string>

namespace common {

// Diagnostic form: "NaN", "inf", "-inf"; scientific ("1e16", "1.5e-5") when the
// magnitude is at least 1e16 or below 1e-4 (and not zero); otherwise positional
// with at least one digit after the point ("1.0", "0.0001", "-0.0").
void append_f64_debug(std::string& out, double value);
void append_f32_debug(std::string& out, float value);

enum class ExponentSign { MinusOnly, Always };

// The form error messages give a found number in: positional when
// 1e-5 <= |v| < 1e16 ("0.00001", "2.5", "1000000000000000.0"), else scientific
// ("1e-6", "1.8446744073709552e19"). With `ExponentSign::Always` a scientific
// exponent of 0 or more gets its "+" ("1.8446744073709552e+19"), as the JSON
// writer has it.
void append_f64_short(std::string& out, double value, ExponentSign sign = ExponentSign::MinusOnly);
// The same layout with the shortest digits that read back to the 32-bit
// value (0.1f is "0.1", not the digits of its 64-bit widening).
void append_f32_short(std::string& out, float value, ExponentSign sign = ExponentSign::MinusOnly);

std::string f64_debug(double value);
std::string f32_debug(float value);
std::string f64_short(double value);

}  // namespace common
