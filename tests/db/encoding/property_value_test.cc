#include "db/encoding/v1/property/property_value.h"
#include "support/error_of.h"
#include "support/python_oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using quarn::testing_support::error_of;

namespace quarn::db::encoding::v1 {
namespace {

using PV = PropertyValue;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(PropertyValue, CompareAcrossKinds) {
  struct Case {
    PV a, b;
    std::weak_ordering expected;
  };
  const std::vector<Case> cases = {
      {PV::i64(2), PV::f64(2.0), std::weak_ordering::equivalent},
      {PV::i64(2), PV::f64(2.5), std::weak_ordering::less},
      {PV::f32(3.0f), PV::i64(2), std::weak_ordering::greater},
      {PV::string("a"), PV::i64(1), std::weak_ordering::equivalent},
      {PV::f64(kNaN), PV::f64(1.0), std::weak_ordering::equivalent},
      {PV::boolean(false), PV::boolean(true), std::weak_ordering::less},
      {PV::string("ab"), PV::string("abc"), std::weak_ordering::less},
      {PV::string("\xC3\xA9"), PV::string("z"), std::weak_ordering::greater},
      {PV::date_time(-1), PV::date_time(0), std::weak_ordering::less},
      {PV::date_time(5), PV::i64(1), std::weak_ordering::equivalent},
      {PV::null(), PV::i64(1), std::weak_ordering::equivalent},
      {PV::i64(std::numeric_limits<std::int64_t>::max()), PV::i64(std::numeric_limits<std::int64_t>::max() - 1),
       std::weak_ordering::greater},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].a.compare(cases[i].b), cases[i].expected);
  }
}

TEST(PropertyValue, QueryEqualityAndStructuralEquality) {
  const std::int64_t big = (std::int64_t{1} << 53) + 1;
  EXPECT_TRUE(PV::i64(big).eq_value(PV::f64(static_cast<double>(std::int64_t{1} << 53))));
  EXPECT_FALSE(PV::array({PV::i64(1)}).eq_value(PV::array({PV::f64(1.0)})));
  EXPECT_TRUE(PV::f64(0.0).eq_value(PV::f64(-0.0)));
  EXPECT_FALSE(PV::f64(kNaN).eq_value(PV::f64(kNaN)));
  EXPECT_TRUE(PV::f32(1.5f).eq_value(PV::f64(1.5)));
  EXPECT_FALSE(PV::null().eq_value(PV::boolean(false)));
  EXPECT_TRUE(PV::null().eq_value(PV::null()));
  EXPECT_FALSE(PV::date_time(1).eq_value(PV::i64(1)));
  EXPECT_FALSE(PV::f64_array({kNaN}).eq_value(PV::f64_array({kNaN})));
  EXPECT_TRUE(PV::string_array({"a"}).eq_value(PV::string_array({"a"})));
  // Structural: same kind only.
  EXPECT_FALSE(PV::i64(1) == PV::f64(1.0));
  EXPECT_FALSE(PV::f64(1.0) == PV::f32(1.0f));
  EXPECT_TRUE(PV::object({{"a", PV::i64(1)}}) == PV::object({{"a", PV::i64(1)}}));
  EXPECT_FALSE(PV::object({{"a", PV::i64(1)}}) == PV::object({{"b", PV::i64(1)}}));
}

TEST(PropertyValue, AsF64AndWidenedF32) {
  EXPECT_EQ(PV::i64(3).as_f64(), 3.0);
  EXPECT_EQ(PV::f32(0.1f).as_f64(), 0.100000001490116119384765625);
  EXPECT_EQ(PV::string("1").as_f64(), std::nullopt);
  EXPECT_EQ(PV::f32(0.1f).to_display_string(), "0.10000000149011612");
}

TEST(PropertyValue, DisplayForms) {
  const std::vector<std::pair<PV, std::string>> cases = {
      {PV::null(), "null"},
      {PV::boolean(true), "true"},
      {PV::i64(-12), "-12"},
      {PV::date_time(1614834367089), "2021-03-04T05:06:07.089Z"},
      {PV::date_time(-1), "1969-12-31T23:59:59.999Z"},
      {PV::date_time(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
      {PV::f64(1.0), "1"},
      {PV::f64(-0.0), "-0"},
      {PV::f64(0.1), "0.1"},
      {PV::f64(1e20), "100000000000000000000"},
      {PV::f64(kNaN), "NaN"},
      {PV::f64(-kInf), "-inf"},
      {PV::string("plain"), "plain"},
      {PV::bytes({1, 2}), "<bytes:2>"},
      {PV::i64_array({1, 2, 3}), "<i64[3]>"},
      {PV::f64_array({}), "<f64[0]>"},
      {PV::f32_array({1}), "<f32[1]>"},
      {PV::string_array({"a", "b"}), "<str[2]>"},
      {PV::array({PV::null()}), "<array[1]>"},
      {PV::object({{"a", PV::null()}}), "<object[1]>"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(value.to_display_string(), text);
}

TEST(PropertyValue, DebugForms) {
  const std::vector<std::pair<PV, std::string>> cases = {
      {PV::null(), "Null"},
      {PV::i64(5), "I64(5)"},
      {PV::string("a"), "String(\"a\")"},
      {PV::array({PV::i64(1), PV::null()}), "Array([I64(1), Null])"},
      {PV::f64(1.0), "F64(1.0)"},
      {PV::f64(-0.0), "F64(-0.0)"},
      {PV::f64(1e16), "F64(1e16)"},
      {PV::f64(1.5e-5), "F64(1.5e-5)"},
      {PV::f64(0.0001), "F64(0.0001)"},
      {PV::f64(kInf), "F64(inf)"},
      {PV::f32(0.1f), "F32(0.10000000149011612)"},
      {PV::f32_array({0.1f, 2.0f}), "F32Array([0.1, 2.0])"},
      {PV::bytes({0, 255}), "Bytes([0, 255])"},
      {PV::boolean(false), "Bool(false)"},
      {PV::date_time(-3), "DateTime(-3)"},
      {PV::string_array({"x"}), "StringArray([\"x\"])"},
      {PV::object({{"b", PV::i64(2)}, {"a", PV::i64(1)}}), "Object({\"a\": I64(1), \"b\": I64(2)})"},
  };
  for (const auto& [value, text] : cases) {
    if (text.empty()) continue;
    EXPECT_EQ(value.to_debug_string(), text);
  }
  EXPECT_EQ(PV::string(std::string("q\"\\\n\t\r\0\x01", 8)).to_debug_string(),
            "String(\"q\\\"\\\\\\n\\t\\r\\0\\u{1}\")");
}

TEST(PropertyValue, JsonForms) {
  const std::vector<std::pair<PV, std::string>> cases = {
      {PV::null(), "null"},
      {PV::i64(-1), "-1"},
      {PV::f64(kNaN), "null"},
      {PV::f64(2.5), "2.5"},
      {PV::f32_array({0.1f, std::numeric_limits<float>::infinity()}), "[0.10000000149011612,null]"},
      {PV::date_time(0), "\"1970-01-01T00:00:00.000Z\""},
      {PV::bytes({1, 2}), "[1,2]"},
      {PV::string("a\"\n"), "\"a\\\"\\n\""},
      {PV::object({{"k", PV::array({PV::boolean(true), PV::string_array({"s"})})}}), "{\"k\":[true,[\"s\"]]}"},
  };
  for (const auto& [value, text] : cases) {
    const auto json = value.to_json();
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(quarn::json::to_compact_string(*json), text);
  }
  EXPECT_EQ(error_of(PV::array({PV::date_time(std::numeric_limits<std::int64_t>::min())}).to_json()),
            "datetime millis '-9223372036854775808' cannot be rendered as RFC3339");
}

TEST(PropertyValue, IndexStrings) {
  const std::vector<std::pair<PV, std::string>> cases = {
      {PV::null(), "null"},
      {PV::boolean(true), "true"},
      {PV::i64(std::numeric_limits<std::int64_t>::min()), "00000000000000000000"},
      {PV::i64(-1), "09223372036854775807"},
      {PV::i64(0), "09223372036854775808"},
      {PV::i64(1), "09223372036854775809"},
      {PV::date_time(1), "09223372036854775809"},
      {PV::i64(std::numeric_limits<std::int64_t>::max()), "18446744073709551615"},
      {PV::f64(1.0), "+00001.000000000000000e0"},
      {PV::f64(-2.5), "-00002.500000000000000e0"},
      {PV::f64(0.1), "+0001.000000000000000e-1"},
      {PV::f64(1e100), "+001.000000000000000e100"},
      {PV::f64(0.0), "+00000.000000000000000e0"},
      {PV::f64(-0.0), "-00000.000000000000000e0"},
      {PV::f64(kNaN), "000000000000000000000NaN"},
      {PV::f64(kInf), "+00000000000000000000inf"},
      {PV::f64(5e-324), "+04.940656458412465e-324"},
      {PV::f32(0.1f), "+0001.000000014901161e-1"},
      {PV::string("text"), "text"},
      {PV::bytes({1}), "<bytes:1>"},
      {PV::i64_array({1, 2, 3}), "<i64[3]>"},
      {PV::i64_array({4, 5, 6}), "<i64[3]>"},
      {PV::object({}), "<object[0]>"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(value.to_index_string(), text) << value.to_debug_string();
    EXPECT_EQ(value.to_index_string().size() == 24, value.kind() == PV::Kind::F64 || value.kind() == PV::Kind::F32);
  }
}

}  // namespace
}  // namespace quarn::db::encoding::v1

namespace quarn::db::encoding::v1 {
namespace {

// The legacy index text differs from `to_index_string` only for I64 and
// Bytes; both are checked against Python's own formatting.
TEST(PropertyValue, LegacyIndexStrings) {
  using PV = PropertyValue;
  const std::vector<std::pair<PV, std::string>> examples = {
      {PV::i64(5), "00000000000000000005"},
      {PV::i64(-5), "-0000000000000000005"},
      {PV::bytes({1, 2}), "<bytes:[1, 2]>"},
  };
  for (const auto& [value, text] : examples) EXPECT_EQ(property_value_to_index_string(value), text);

  const std::vector<std::int64_t> numbers = {0, 1, -1, 42, -42, 9007199254740993, -9007199254740993,
                                             std::numeric_limits<std::int64_t>::max(),
                                             std::numeric_limits<std::int64_t>::min()};
  const std::vector<std::vector<std::uint8_t>> byte_strings = {{}, {0}, {255, 0, 7}, {1, 2}};
  std::string input;
  for (std::int64_t n : numbers) input += "i " + std::to_string(n) + "\n";
  for (const auto& bytes : byte_strings) {
    input += "b";
    for (std::uint8_t b : bytes) input += " " + std::to_string(b);
    input += "\n";
  }
  const std::string oracle = quarn::testing::run_python_code(R"(
import sys
for line in sys.stdin:
    kind, *rest = line.split()
    if kind == "i":
        print(f"{int(rest[0]):020d}")
    else:
        print(f"<bytes:{[int(b) for b in rest]}>")
)",
                                                             input);
  std::istringstream expected(oracle);
  std::string line;
  for (std::int64_t n : numbers) {
    ASSERT_TRUE(std::getline(expected, line));
    EXPECT_EQ(property_value_to_index_string(PV::i64(n)), line);
  }
  for (const auto& bytes : byte_strings) {
    ASSERT_TRUE(std::getline(expected, line));
    EXPECT_EQ(property_value_to_index_string(PV::bytes(bytes)), line);
  }

  // Every other kind keeps the text of `to_index_string`.
  for (const PV& value : {PV::null(), PV::boolean(false), PV::date_time(-5), PV::f64(1.5), PV::f32(0.25f),
                          PV::string("x"), PV::i64_array({1}), PV::f64_array({}), PV::f32_array({1.0f}),
                          PV::string_array({"a", "b"}), PV::array({PV::null()}), PV::object({})}) {
    EXPECT_EQ(property_value_to_index_string(value), value.to_index_string()) << value.to_debug_string();
  }
}

}  // namespace
}  // namespace quarn::db::encoding::v1
