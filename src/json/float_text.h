// Decimal text of binary floats.
//
// Every float text of the JSON module starts from the shortest decimal
// significand that reads back as the same float of the value's own width
// (nearest to the exact value, ties to an even last digit). Two layouts are
// built from it:
//   - the writer layout: positional within an exponent window, else
//     d.ddde±x; zero as 0.0 with its sign;
//   - the positional layout of error messages: never an exponent, ".0"
//     appended to whole numbers (1e20 is 100000000000000000000.0).
//
// Thread-safety: stateless functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::json {

// The shortest round-trip decimal of a finite non-zero float: the value is
// 0.d1d2...dn times ten to the power exponent + 1, that is d1.d2...dn × 10^exponent.
struct ShortestDecimal {
  bool negative = false;
  char digits[24] = {};  // d1..dn, no trailing zero
  int length = 0;        // n
  int exponent = 0;      // decimal exponent of d1
};

ShortestDecimal shortest_decimal(double value);
ShortestDecimal shortest_decimal(float value);

// Largest text that format_float writes (sign, 17 digits, point, exponent, or
// a positional form with at most 15 zeros of padding).
inline constexpr std::size_t kMaxFloatText = 40;

// Writer layout of a finite float into `out` (at least kMaxFloatText bytes);
// returns the length. Positional when the exponent lies in
// [min_positional_exponent, max_positional_exponent].
std::size_t format_float(char* out, double value, int min_positional_exponent,
                         int max_positional_exponent);
std::size_t format_float(char* out, float value, int min_positional_exponent,
                         int max_positional_exponent);

// Exponent windows of the writer layout for each width.
inline constexpr int kF64MinPositional = -5;
inline constexpr int kF64MaxPositional = 15;
inline constexpr int kF32MinPositional = -6;
inline constexpr int kF32MaxPositional = 12;

// Writer layout with the window of the value's width. `value` must be finite.
inline std::size_t format_f64(char* out, double value) {
  return format_float(out, value, kF64MinPositional, kF64MaxPositional);
}
inline std::size_t format_f32(char* out, float value) {
  return format_float(out, value, kF32MinPositional, kF32MaxPositional);
}

// Positional layout of a finite 64-bit float, as error messages show it.
std::string positional_text(double value);

}  // namespace quarn::json
