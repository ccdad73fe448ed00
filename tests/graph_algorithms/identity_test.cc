// External identities: canonical integers, the scalar and tagged forms with
// every message in check order, the depth and size bounds, the order.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.h"
#include "graph_algorithms/graph_error.h"
#include "graph_algorithms/identity.h"
#include "json/read.h"

namespace quarn::graph {
namespace {

using testing::I;
using testing::S;

json::Value parse(std::string_view text) {
  auto v = json::read_document(text, json::ReaderOptions{.keep_integer_negative_zero = true}, json::read_value);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

std::string envelope(std::string_view type, std::string_view value_json) {
  std::string out = R"({"__quarn_external_id_v1":{"type":")" + std::string(type) + "\"";
  if (!value_json.empty()) out += ",\"value\":" + std::string(value_json);
  return out + "}}";
}

std::string outcome(const std::expected<ExternalId, GraphError>& r) {
  return r ? r->to_string() : r.error().to_string();
}

TEST(ExternalId, CanonicalIntegers) {
  const std::pair<const char*, bool> cases[] = {
      {"0", true},    {"-5", true},  {"1234567890123456789012345678901234567890", true},
      {"00", false},  {"01", false}, {"-0", false}, {"-", false}, {"+1", false}, {"1.0", false},
      {"", false},    {" 1", false}, {"-01", false}, {"1a", false},
  };
  for (const auto& [text, ok] : cases) {
    SCOPED_TRACE(text);
    auto r = ExternalId::integer(text);
    EXPECT_EQ(r.has_value(), ok);
    if (!ok) {
      EXPECT_EQ(r.error().to_string(), "invalid external identity: integer identity is not canonical decimal");
      EXPECT_EQ(validate_integer(text).error(), r.error());
    }
  }
}

TEST(ExternalId, ScalarForm) {
  struct Case {
    const char* json;
    std::string expected;  // canonical encoding or error display
  };
  const Case cases[] = {
      {"null", envelope("null", "")},
      {"true", envelope("boolean", "true")},
      {"42", envelope("integer", "\"42\"")},
      {"-7", envelope("integer", "\"-7\"")},
      {"18446744073709551615", envelope("integer", "\"18446744073709551615\"")},
      {"42.0", envelope("float", "\"4045000000000000\"")},
      {"1e2", envelope("float", "\"4059000000000000\"")},
      {"-0", envelope("float", "\"8000000000000000\"")},
      {"0", envelope("integer", "\"0\"")},
      {"\"42\"", envelope("string", "\"42\"")},
      {"[1]", "invalid external identity: scalar identity must not be an array or object"},
      {"{}", "invalid external identity: scalar identity must not be an array or object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(outcome(ExternalId::from_scalar(parse(c.json))), c.expected);
  }
}

TEST(ExternalId, TaggedForm) {
  const std::string kTypeOrValue = "invalid external identity: invalid tagged identity type or value";
  struct Case {
    std::string json;
    std::string expected;  // canonical encoding or error display
  };
  const Case cases[] = {
      {envelope("null", ""), envelope("null", "")},
      {envelope("float", "\"3ff0000000000000\""), envelope("float", "\"3ff0000000000000\"")},
      {envelope("float", "\"3FF0000000000000\""),
       "invalid external identity: float identity must contain 16 hexadecimal digits"},
      {envelope("float", "\"3ff000000000000\""),
       "invalid external identity: float identity must contain 16 hexadecimal digits"},
      {envelope("float", "\"3ff00000000000000\""),
       "invalid external identity: float identity must contain 16 hexadecimal digits"},
      {envelope("float", "\"3ff000000000000g\""),
       "invalid external identity: float identity must contain 16 hexadecimal digits"},
      {envelope("bytes", "\"0aff\""), envelope("bytes", "\"0aff\"")},
      {envelope("bytes", "\"\""), envelope("bytes", "\"\"")},
      {envelope("bytes", "\"0AFF\""), "invalid external identity: bytes identity hexadecimal must be lowercase"},
      {envelope("bytes", "\"abc\""), "invalid external identity: bytes identity must contain lowercase hexadecimal pairs"},
      {envelope("bytes", "\"0g\""), "invalid external identity: bytes identity must contain lowercase hexadecimal pairs"},
      {envelope("integer", "\"007\""), "invalid external identity: integer identity is not canonical decimal"},
      {envelope("integer", "7"), kTypeOrValue},
      {envelope("boolean", "\"true\""), kTypeOrValue},
      {envelope("Boolean", "true"), kTypeOrValue},
      {envelope("string", ""), kTypeOrValue},
      {envelope("tuple", "{}"), kTypeOrValue},
      {envelope("null", "null"), "invalid external identity: null identity must not contain a value"},
      {R"({"__quarn_external_id_v1":{"type":"null","x":1}})",
       "invalid external identity: tagged identity payload contains unknown fields"},
      {R"({"__quarn_external_id_v1":{"type":"string","value":"a","x":1}})",
       "invalid external identity: tagged identity payload contains unknown fields"},
      {R"({"__quarn_external_id_v1":{"type":5,"x":1}})",
       "invalid external identity: tagged identity type must be a string"},
      {R"({"__quarn_external_id_v1":{"value":1}})", "invalid external identity: tagged identity type must be a string"},
      {R"({"__quarn_external_id_v1":[]})", "invalid external identity: tagged identity payload must be an object"},
      {R"({"other":{}})", "invalid external identity: missing tagged identity envelope"},
      {R"({"__quarn_external_id_v1":{"type":"null"},"a":1})",
       "invalid external identity: tagged identity must contain exactly one envelope key"},
      {"{}", "invalid external identity: tagged identity must contain exactly one envelope key"},
      {"\"x\"", "invalid external identity: tagged identity must be an object"},
      {envelope("tuple", "[]"), envelope("tuple", "[]")},
      {envelope("frozenset", "[]"), envelope("frozenset", "[]")},
      {envelope("tuple", "[" + envelope("integer", "\"2\"") + "," + envelope("integer", "\"1\"") + "]"),
       envelope("tuple", "[" + envelope("integer", "\"2\"") + "," + envelope("integer", "\"1\"") + "]")},
      {envelope("frozenset", "[" + envelope("integer", "\"2\"") + "," + envelope("integer", "\"1\"") + "]"),
       "invalid external identity: frozenset identity must be sorted and unique"},
      {envelope("frozenset", "[" + envelope("null", "") + "," + envelope("null", "") + "]"),
       "invalid external identity: frozenset identity must be sorted and unique"},
      {envelope("tuple", "[" + envelope("null", "") + ",5]"), "invalid external identity: tagged identity must be an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(outcome(ExternalId::from_tagged_value(parse(c.json))), c.expected);
  }
}

ExternalId nested(std::size_t levels, ExternalId inner) {
  for (std::size_t i = 0; i < levels; ++i) inner = ExternalId::tuple({std::move(inner)});
  return inner;
}

TEST(ExternalId, DepthBound) {
  EXPECT_TRUE(nested(64, ExternalId::null()).validate().has_value());
  EXPECT_TRUE(nested(64, ExternalId::tuple({})).validate().has_value());
  EXPECT_EQ(nested(65, ExternalId::null()).validate().error().to_string(),
            "invalid external identity: identity nesting exceeds 64 levels");
  // The same through the envelope reader.
  auto deep = ExternalId::from_tagged_value(parse(nested(65, I("1")).to_string()));
  EXPECT_EQ(outcome(deep), "invalid external identity: identity nesting exceeds 64 levels");
  const ExternalId ok = nested(64, I("1"));
  EXPECT_EQ(outcome(ExternalId::from_tagged_value(parse(ok.to_string()))), ok.to_string());
}

TEST(ExternalId, SizeBound) {
  const std::size_t overhead = envelope("string", "\"\"").size();
  const ExternalId fits = S(std::string(65536 - overhead, 'x'));
  EXPECT_EQ(fits.to_string().size(), 65536u);
  EXPECT_TRUE(fits.validate().has_value());
  const ExternalId over = S(std::string(65537 - overhead, 'x'));
  EXPECT_EQ(over.validate().error().to_string(), "invalid external identity: encoded identity exceeds 65536 bytes");
  EXPECT_FALSE(over.to_json_bytes().has_value());
  // Escapes count: a quote is written as two bytes.
  EXPECT_FALSE(S(std::string(65536 - overhead, '"')).validate().has_value());
  // A huge identity is refused without trouble.
  EXPECT_FALSE(ExternalId::bytes(std::string(1 << 22, 'a')).validate().has_value());
  EXPECT_FALSE(ExternalId::from_scalar(json::Value(std::string(70000, 'y'))).has_value());
}

TEST(ExternalId, TotalOrder) {
  // Each entry sorts strictly before the next.
  const std::vector<ExternalId> ascending = {
      ExternalId::null(),
      ExternalId::boolean(false),
      ExternalId::boolean(true),
      I("-1"),
      I("-2"),
      I("0"),
      I("10"),
      I("9"),
      ExternalId::from_f64(0.0),
      ExternalId::from_f64(1.0),
      ExternalId::from_f64(INFINITY),
      ExternalId::from_f64(-0.0),
      ExternalId::from_f64(-1.0),
      ExternalId::from_f64(-INFINITY),
      S(""),
      S("z"),
      S("\xC3\xA9"),  // é after z: bytes compare unsigned
      ExternalId::bytes(""),
      ExternalId::bytes("\x7f"),
      ExternalId::bytes("\x80"),
      ExternalId::tuple({}),
      ExternalId::tuple({ExternalId::null()}),
      ExternalId::tuple({ExternalId::null(), ExternalId::null()}),
      ExternalId::tuple({ExternalId::boolean(false)}),
      ExternalId::frozenset({}),
      ExternalId::frozenset({I("1")}),
  };
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    SCOPED_TRACE(ascending[i].debug() + " < " + ascending[i + 1].debug());
    EXPECT_LT(ascending[i], ascending[i + 1]);
    EXPECT_GT(ascending[i + 1], ascending[i]);
    EXPECT_EQ(ascending[i], ascending[i]);
  }
  // Floats are equal by bit pattern: one NaN pattern equals itself, zeros differ.
  EXPECT_EQ(ExternalId::from_f64(NAN), ExternalId::from_f64(NAN));
  EXPECT_NE(ExternalId::from_f64(0.0), ExternalId::from_f64(-0.0));
  EXPECT_EQ(ExternalId::frozenset({I("2"), I("1"), I("2")}).elements(), (std::vector{I("1"), I("2")}));
}

TEST(ExternalId, DebugAndDisplay) {
  const ExternalId id = ExternalId::tuple({ExternalId::null(), ExternalId::boolean(true), I("5"), S("a\"b"),
                                           ExternalId::bytes("\x0a\xff"), ExternalId::float_bits(1),
                                           ExternalId::frozenset({S("x")})});
  EXPECT_EQ(id.debug(),
            "Tuple([Null, Boolean(true), Integer(\"5\"), String(\"a\\\"b\"), Bytes([10, 255]), Float(1), "
            "FrozenSet({String(\"x\")})])");
  EXPECT_EQ(*id.to_json_bytes(), id.to_string());
  EXPECT_EQ(json::to_compact_string(id.tagged_value()), id.to_string());
  EXPECT_EQ(outcome(ExternalId::from_tagged_value(parse(id.to_string()))), id.to_string());
  EXPECT_EQ(S("\x01\x7f\t").to_string(), envelope("string", "\"\\u0001\x7f\\t\""));
}

}  // namespace
}  // namespace quarn::graph
