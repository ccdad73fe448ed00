#include "json/float_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/program_fault.h"

namespace quarn::json {
namespace {

// std::to_chars without a precision gives the shortest round-trip digits,
// nearest to the value, in the form d[.ddd]e±xx.
template <typename Float>
ShortestDecimal shortest_of(Float value) {
  ShortestDecimal out;
  out.negative = std::signbit(value);
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific);
  if (result.ec != std::errc{}) base::program_fault("to_chars failed for a float");
  const char* p = text;
  const char* end = result.ptr;
  while (p < end && *p != 'e') {
    if (*p != '.') out.digits[out.length++] = *p;
    ++p;
  }
  if (p == end) base::program_fault("to_chars gave no exponent");
  ++p;
  int exponent = 0;
  std::from_chars(*p == '+' ? p + 1 : p, end, exponent);
  out.exponent = exponent;
  while (out.length > 1 && out.digits[out.length - 1] == '0') {
    --out.length;
  }
  return out;
}

std::size_t lay_out(char* out, const ShortestDecimal& d, int min_positional, int max_positional) {
  char* p = out;
  if (d.negative) *p++ = '-';
  const int n = d.length;
  const int e = d.exponent;
  if (e >= min_positional && e <= max_positional) {
    if (e >= n - 1) {
      std::memcpy(p, d.digits, n);
      p += n;
      for (int i = 0; i < e - n + 1; ++i) *p++ = '0';
      *p++ = '.';
      *p++ = '0';
    } else if (e >= 0) {
      std::memcpy(p, d.digits, e + 1);
      p += e + 1;
      *p++ = '.';
      std::memcpy(p, d.digits + e + 1, n - e - 1);
      p += n - e - 1;
    } else {
      *p++ = '0';
      *p++ = '.';
      for (int i = 0; i < -e - 1; ++i) *p++ = '0';
      std::memcpy(p, d.digits, n);
      p += n;
    }
  } else {
    *p++ = d.digits[0];
    if (n > 1) {
      *p++ = '.';
      std::memcpy(p, d.digits + 1, n - 1);
      p += n - 1;
    }
    *p++ = 'e';
    *p++ = e < 0 ? '-' : '+';
    p = std::to_chars(p, p + 8, e < 0 ? -e : e).ptr;
  }
  return static_cast<std::size_t>(p - out);
}

template <typename Float>
std::size_t format_of(char* out, Float value, int min_positional, int max_positional) {
  if (value == 0) {
    char* p = out;
    if (std::signbit(value)) *p++ = '-';
    std::memcpy(p, "0.0", 3);
    return static_cast<std::size_t>(p + 3 - out);
  }
  return lay_out(out, shortest_of(value), min_positional, max_positional);
}

}  // namespace

ShortestDecimal shortest_decimal(double value) { return shortest_of(value); }
ShortestDecimal shortest_decimal(float value) { return shortest_of(value); }

std::size_t format_float(char* out, double value, int min_positional, int max_positional) {
  return format_of(out, value, min_positional, max_positional);
}
std::size_t format_float(char* out, float value, int min_positional, int max_positional) {
  return format_of(out, value, min_positional, max_positional);
}

std::string positional_text(double value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  ShortestDecimal d = shortest_of(value);
  // Positional layout can need up to 324 zeros of padding; size it exactly.
  std::string out(static_cast<std::size_t>(d.length + std::abs(d.exponent) + 4), '\0');
  std::size_t length = lay_out(out.data(), d, -100000, 100000);
  out.resize(length);
  return out;
}

}  // namespace quarn::json
