// Reading property values, property inputs, stream bounds and references.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ast/debug_form.h"
#include "read_test_util.h"

namespace quarn::ast {
namespace {

using testing::expect_failures;
using testing::FailCase;
using testing::read_doc;
using PV = PropertyValue;

PV object_of(std::vector<std::pair<std::string, PV>> entries) {
  PV::ObjectMap map;
  for (auto& [k, v] : entries) map.insert_or_assign(k, v);
  return PV::object(std::move(map));
}

TEST(ReadPropertyValue, Accepted) {
  const struct {
    const char* input;
    PV value;
  } cases[] = {
      {R"("null")", PV::null()},
      {R"({"null": null})", PV::null()},
      {R"({"bool": true})", PV::boolean(true)},
      {R"({"i64": 9223372036854775807})", PV::i64(std::numeric_limits<std::int64_t>::max())},
      {R"({"i64": -9223372036854775808})", PV::i64(std::numeric_limits<std::int64_t>::min())},
      {R"({"date_time": 1700000000000})", PV::date_time(1700000000000)},
      {R"({"f64": 1})", PV::f64(1.0)},
      {R"({"f64": 18446744073709551615})", PV::f64(18446744073709551616.0)},
      {R"({"f64": 1e-400})", PV::f64(0.0)},
      {R"({"f32": 1e39})", PV::f32(std::numeric_limits<float>::infinity())},
      {R"({"f32": -1e39})", PV::f32(-std::numeric_limits<float>::infinity())},
      {R"({"f32": 16777217})", PV::f32(16777216.0f)},
      // 2^54 + 2^30 + 1 rounds to 2^54 + 2^31 directly; through a 64-bit
      // float it would round twice and give 2^54.
      {R"({"f32": 18014399583223809})", PV::f32(18014400657965056.0f)},
      {R"({"f32": 0.1})", PV::f32(0.1f)},
      {R"({"string": "A\u0064a"})", PV::string("Ada")},
      {R"({"bytes": []})", PV::bytes({})},
      {R"({"bytes": [104, 105, 0, 255]})", PV::bytes({104, 105, 0, 255})},
      {R"({"i64_array": [1, -2]})", PV::i64_array({1, -2})},
      {R"({"f64_array": [1, 0.5]})", PV::f64_array({1.0, 0.5})},
      {R"({"f32_array": [0.1, 16777217]})", PV::f32_array({0.1f, 16777216.0f})},
      {R"({"string_array": []})", PV::string_array({})},
      {R"({"string_array": ["a", "b"]})", PV::string_array({"a", "b"})},
      {R"({"array": []})", PV::array({})},
      {R"({"array": [{"i64": 1}, "null", {"string": "x"}]})", PV::array({PV::i64(1), PV::null(), PV::string("x")})},
      {R"({"object": {"b": {"i64": 1}, "a": {"i64": 2}, "b": {"i64": 3}}})",
       object_of({{"a", PV::i64(2)}, {"b", PV::i64(3)}})},
      {R"({"object": {"age": {"i64": 30}}})", object_of({{"age", PV::i64(30)}})},
      {R"( {"i64" : 1 } )", PV::i64(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = read_doc(c.input, read_property_value);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(*r, c.value) << debug_string(*r);
  }
}

TEST(ReadPropertyValue, SignedZeros) {
  auto f64 = [](const char* in) { return read_doc(in, read_property_value)->get<PV::Kind::F64>(); };
  auto f32 = [](const char* in) { return read_doc(in, read_property_value)->get<PV::Kind::F32>(); };
  EXPECT_FALSE(std::signbit(f64(R"({"f64": -0})")));
  EXPECT_TRUE(std::signbit(f64(R"({"f64": -0.0})")));
  EXPECT_FALSE(std::signbit(f32(R"({"f32": -0})")));
  EXPECT_TRUE(std::signbit(f32(R"({"f32": -0.0})")));
}

constexpr const char* kKindList =
    "one of `null`, `bool`, `i64`, `date_time`, `f64`, `f32`, `string`, `bytes`, `i64_array`, "
    "`f64_array`, `f32_array`, `string_array`, `array`, `object`";

TEST(ReadPropertyValue, Rejected) {
  const FailCase cases[] = {
      {"null", "Invalid JSON value", 1},
      {"true", "Invalid JSON value", 1},
      {" 5", "Invalid JSON value", 1},
      {"[1]", "Invalid JSON value", 1},
      {"{}", "Invalid JSON value", 2},
      {"", "EOF while parsing", 1},
      {R"("i64")", "invalid type: unit variant, expected newtype variant", 5},
      {R"("I64")", std::string("unknown variant `I64`, expected ") + kKindList, 5},
      {R"("Null")", std::string("unknown variant `Null`, expected ") + kKindList, 6},
      {R"({"int": 1})", std::string("unknown variant `int`, expected ") + kKindList, 6},
      {R"({"null": false})", "invalid type: boolean `false`, expected unit", 14},
      {R"({"null": {}})", "invalid type: map, expected unit", 11},
      {R"({"null": nul})", "Invalid literal (`true`, `false`, or a `null`) while parsing"},
      {R"({"bool": 1})", "invalid type: integer `1`, expected a boolean", 10},
      {R"({"i64": 9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64", 27},
      {R"({"i64": -9223372036854775809})", "invalid type: floating point `-9223372036854776000.0`, expected i64", 28},
      {R"({"i64": 1.0})", "invalid type: floating point `1.0`, expected i64", 11},
      {R"({"i64": 1e3})", "invalid type: floating point `1000.0`, expected i64", 11},
      {R"({"i64": -0})", "invalid type: floating point `0.0`, expected i64", 10},
      {R"({"date_time": "x"})", "invalid type: string \"x\", expected i64", 17},
      {R"({"f64": 1e400})", "Float number must be finite, not be Infinity or NaN"},
      {R"({"f32": 1e400})", "Float number must be finite, not be Infinity or NaN"},
      {R"({"f64": "1"})", "invalid type: string \"1\", expected f64", 11},
      {R"({"f32": true})", "invalid type: boolean `true`, expected f32", 12},
      {R"({"string": 1})", "invalid type: integer `1`, expected a string", 12},
      {R"({"bytes": [256]})", "invalid value: integer `256`, expected u8", 14},
      {R"({"bytes": [-1]})", "invalid value: integer `-1`, expected u8", 13},
      {R"({"bytes": [1.5]})", "invalid type: floating point `1.5`, expected u8", 14},
      {R"({"bytes": "hi"})", "invalid type: string \"hi\", expected a sequence", 14},
      {R"({"i64_array": {}})", "invalid type: map, expected a sequence", 16},
      {R"({"f64_array": [1, null]})", "invalid type: null, expected f64", 22},
      {R"({"array": [1, 2]})", "Invalid JSON value", 11},
      {R"({"array": [{"i64": 1},]})", "Invalid JSON value", 22},
      {R"({"string_array": ["a", 1]})", "invalid type: integer `1`, expected a string", 24},
      {R"({"object": []})", "invalid type: sequence, expected a map", 13},
      {R"({"object": {"a": 1}})", "Invalid JSON value", 17},
      {R"({"i64": 1, "f64": 2})", "Invalid JSON value", 10},
      {R"({"i64" 1})", "Expected this character to be a ':' while parsing", 8},
      {R"({"i64": 1)", "EOF while parsing", 9},
      {R"({5: 1})", "invalid type: integer `5`, expected variant identifier", 2},
  };
  expect_failures(read_property_value, cases);
}

TEST(ReadPropertyValue, NestingBudgetBoundsDepth) {
  // Each level takes two units: the one-member object and the list.
  const std::string ok = testing::repeat(R"({"array":[)", 127) + "\"null\"" + testing::repeat("]}", 127);
  auto r = read_doc(ok, read_property_value);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();

  const std::string deep = testing::repeat(R"({"array":[)", 128) + "\"null\"" + testing::repeat("]}", 128);
  auto e = read_doc(deep, read_property_value);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message(), testing::kNestingMessage);
  EXPECT_EQ(e.error().offset(), 127u * 10u);  // the brace of level 128

  const std::string very_deep = testing::repeat(R"({"object":{"k":)", 100000);
  auto v = read_doc(very_deep, read_property_value);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message(), testing::kNestingMessage);
}

TEST(ReadOperands, Accepted) {
  EXPECT_EQ(*read_doc(R"({"value": {"i64": 5}})", read_property_input), PropertyInput(PV::i64(5)));
  EXPECT_EQ(*read_doc(R"({"value": "null"})", read_property_input), PropertyInput(PV::null()));
  EXPECT_EQ(*read_doc(R"({"expr": "id"})", read_property_input), PropertyInput(Expr::id()));
  EXPECT_EQ(*read_doc(R"({"literal": 0})", read_stream_bound), StreamBound(std::uint64_t{0}));
  EXPECT_EQ(*read_doc(R"({"literal": 18446744073709551615})", read_stream_bound),
            StreamBound(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(*read_doc(R"({"expr": {"param": "n"}})", read_stream_bound), StreamBound(Expr::param("n")));
  EXPECT_EQ(*read_doc(R"("all")", read_node_ref), NodeRef::all());
  EXPECT_EQ(*read_doc(R"({"all": null})", read_node_ref), NodeRef::all());
  EXPECT_EQ(*read_doc(R"({"ids": []})", read_node_ref), NodeRef::ids({}));
  EXPECT_EQ(*read_doc(R"({"ids": [3, 1, 3]})", read_node_ref), NodeRef::ids({3, 1, 3}));
  EXPECT_EQ(*read_doc(R"({"ids": [18446744073709551615]})", read_edge_ref),
            EdgeRef::ids({std::numeric_limits<std::uint64_t>::max()}));
  EXPECT_EQ(*read_doc(R"({"var": ""})", read_node_ref), NodeRef::var(""));
  EXPECT_EQ(*read_doc(R"({"param": "p"})", read_edge_ref), EdgeRef::param("p"));
}

TEST(ReadOperands, Rejected) {
  const FailCase input_cases[] = {
      {R"({"value": 5})", "Invalid JSON value", 10},
      {R"("value")", "invalid type: unit variant, expected newtype variant"},
      {R"({"value": {"i64": 1}, "expr": "id"})", "Invalid JSON value", 21},
      {R"({"Value": 1})", "unknown variant `Value`, expected `value` or `expr`", 8},
      {"5", "Invalid JSON value", 1},
  };
  expect_failures(read_property_input, input_cases);
  const FailCase bound_cases[] = {
      {"10", "Invalid JSON value", 1},
      {R"("literal")", "invalid type: unit variant, expected newtype variant"},
      {R"({"literal": -1})", "invalid value: integer `-1`, expected usize", 14},
      {R"({"literal": 2.5})", "invalid type: floating point `2.5`, expected usize", 15},
      {R"({"literal": "1"})", "invalid type: string \"1\", expected usize", 15},
      {R"({"limit": 1})", "unknown variant `limit`, expected `literal` or `expr`", 8},
  };
  expect_failures(read_stream_bound, bound_cases);
  const FailCase ref_cases[] = {
      {R"({"all": true})", "invalid type: boolean `true`, expected unit", 12},
      {R"("ids")", "invalid type: unit variant, expected newtype variant"},
      {R"({"ids": [-1]})", "invalid value: integer `-1`, expected u64", 11},
      {R"({"ids": [1.0]})", "invalid type: floating point `1.0`, expected u64", 12},
      {R"({"ids": [-0]})", "invalid type: floating point `0.0`, expected u64", 11},
      {R"({"ids": "1"})", "invalid type: string \"1\", expected a sequence", 11},
      {R"({"var": 5})", "invalid type: integer `5`, expected a string", 9},
      {R"({"ref": 1})", "unknown variant `ref`, expected one of `all`, `ids`, `var`, `param`", 6},
      {"null", "Invalid JSON value", 1},
  };
  expect_failures(read_node_ref, ref_cases);
}

}  // namespace
}  // namespace quarn::ast
