// Float texts against an oracle generated with Python (see gen/).
#include "json/float_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "json/writer.h"

namespace quarn::json {
namespace {

struct F64Row {
  std::uint64_t bits;
  const char* text;
  const char* positional;  // empty: not in the table
};
struct F32Row {
  std::uint32_t bits;
  const char* text;
};

#include "float_oracle.inc"

constexpr F64Row kF64[] = {QUARN_F64_ORACLE};
constexpr F32Row kF32[] = {QUARN_F32_ORACLE};

template <typename Float>
std::string canonical(Float value) {
  std::string out;
  StringSink sink(out);
  if constexpr (std::is_same_v<Float, double>) {
    write_f64(sink, value);
  } else {
    write_f32(sink, value);
  }
  return out;
}

TEST(FloatText, F64AgreesWithPythonRepr) {
  ASSERT_GT(std::size(kF64), 4000u);
  for (const F64Row& row : kF64) {
    const double value = std::bit_cast<double>(row.bits);
    ASSERT_EQ(canonical(value), row.text) << std::hex << row.bits;
    if (row.positional[0] != '\0') {
      ASSERT_EQ(positional_text(value), row.positional) << std::hex << row.bits;
    }
  }
}

TEST(FloatText, F32AgreesWithShortestRoundTripSearch) {
  ASSERT_GT(std::size(kF32), 1000u);
  for (const F32Row& row : kF32) {
    const float value = std::bit_cast<float>(row.bits);
    ASSERT_EQ(canonical(value), row.text) << std::hex << row.bits;
  }
}

TEST(FloatText, NamedValues) {
  const std::pair<double, const char*> f64[] = {
      {1.0, "1.0"},           {100.0, "100.0"},   {0.1, "0.1"},     {123.456, "123.456"},
      {1e15, "1000000000000000.0"}, {1e16, "1e+16"}, {0.00001, "0.00001"}, {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},     {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},     {0.0, "0.0"},       {-0.0, "-0.0"},   {1e13, "10000000000000.0"},
  };
  for (const auto& [value, text] : f64) EXPECT_EQ(canonical(value), text);
  const std::pair<float, const char*> f32[] = {
      {0.1f, "0.1"}, {1e12f, "1000000000000.0"}, {1e13f, "1e+13"}, {0.000001f, "0.000001"}, {1e-7f, "1e-7"},
      {-0.0f, "-0.0"},
  };
  for (const auto& [value, text] : f32) EXPECT_EQ(canonical(value), text);
  // Non-finite values are written as null.
  EXPECT_EQ(canonical(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(canonical(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(canonical(std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(positional_text(5e-324), "0." + std::string(323, '0') + "5");
}

}  // namespace
}  // namespace quarn::json
