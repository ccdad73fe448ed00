#include "ast/canonical_json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>

#include "ast/canonical_sink.h"

namespace quarn::ast {
namespace {

using PV = PropertyValue;

// Expected texts from an independent oracle: Python's repr (f64) and the
// shortest '%.Ne' that round-trips through struct's 32-bit packing (f32),
// laid out by the exponent windows.
struct F64Case {
  std::uint64_t bits;
  const char* text;
};
constexpr F64Case kF64Cases[] = {
  {0x3ff0000000000000ULL, "1.0"},
  {0x4059000000000000ULL, "100.0"},
  {0x3fb999999999999aULL, "0.1"},
  {0x405edd2f1a9fbe77ULL, "123.456"},
  {0x430c6bf526340000ULL, "1000000000000000.0"},
  {0x4341c37937e08000ULL, "1e+16"},
  {0x3ee4f8b588e368f1ULL, "0.00001"},
  {0x3eb0c6f7a0b5ed8dULL, "1e-6"},
  {0x3e8421f5f40d8376ULL, "1.5e-7"},
  {0x7fefffffffffffffULL, "1.7976931348623157e+308"},
  {0x0000000000000001ULL, "5e-324"},
  {0x0010000000000000ULL, "2.2250738585072014e-308"},
  {0x4341c37937e07fffULL, "9999999999999998.0"},
  {0x430c6bf52633ffffULL, "999999999999999.9"},
  {0x42dc12218377de66ULL, "123456789012345.6"},
  {0x3ee9e3abe16fc70dULL, "0.000012345"},
  {0x3ee4f8a7ca737c05ULL, "9.9999e-6"},
  {0xc004000000000000ULL, "-2.5"},
  {0x4340000000000000ULL, "9007199254740992.0"},
  {0x0000000000000003ULL, "1.5e-323"},
  {0x3fd5555555555555ULL, "0.3333333333333333"},
  {0x43e0000000000000ULL, "9.223372036854776e+18"},
  {0x54b249ad2594c37dULL, "1e+100"},
  {0xab2bff2ee48e0530ULL, "-1e-100"},
  {0x3eb0000000000000ULL, "9.5367431640625e-7"},
  {0x3ee0000000000000ULL, "7.62939453125e-6"},
  {0x3ef0000000000000ULL, "0.0000152587890625"},
  {0x3f00000000000000ULL, "0.000030517578125"},
  {0x4300000000000000ULL, "562949953421312.0"},
  {0x4310000000000000ULL, "1125899906842624.0"},
  {0x4340000000000000ULL, "9007199254740992.0"},
  {0x43b0000000000000ULL, "1.152921504606847e+18"},
};

struct F32Case {
  std::uint32_t bits;
  const char* text;
};
constexpr F32Case kF32Cases[] = {
  {0x3dcccccdU, "0.1"},
  {0x5368d4a5U, "1000000000000.0"},
  {0x551184e7U, "1e+13"},
  {0x358637bdU, "0.000001"},
  {0x33d6bf95U, "1e-7"},
  {0x4b800000U, "16777216.0"},
  {0x7f7fffffU, "3.4028235e+38"},
  {0x00000001U, "1e-45"},
  {0x00800000U, "1.1754944e-38"},
  {0x497423ffU, "999999.94"},
  {0x3eaaaaabU, "0.33333334"},
  {0xbe800000U, "-0.25"},
  {0x47f12064U, "123456.78"},
  {0x4b18967fU, "9999999.0"},
  {0x3584e024U, "9.9e-7"},
  {0x35800000U, "9.536743e-7"},
  {0x36000000U, "0.0000019073486"},
  {0x36800000U, "0.0000038146973"},
  {0x53000000U, "549755800000.0"},
  {0x53800000U, "1099511600000.0"},
  {0x54000000U, "2199023300000.0"},
};

TEST(CanonicalFloat, F64MatchesOracle) {
  for (const auto& c : kF64Cases) {
    const double v = std::bit_cast<double>(c.bits);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(canonical_json(PV::f64(v)), std::string("{\"f64\":") + c.text + "}");
    if (c.text[0] != '-') {
      EXPECT_EQ(canonical_json(PV::f64(-v)), std::string("{\"f64\":-") + c.text + "}");
    }
  }
}

TEST(CanonicalFloat, F32MatchesOracle) {
  for (const auto& c : kF32Cases) {
    const float v = std::bit_cast<float>(c.bits);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(canonical_json(PV::f32(v)), std::string("{\"f32\":") + c.text + "}");
  }
}

TEST(CanonicalFloat, ZerosAndNonFinite) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr float kInfF = std::numeric_limits<float>::infinity();
  EXPECT_EQ(canonical_json(PV::f64(0.0)), "{\"f64\":0.0}");
  EXPECT_EQ(canonical_json(PV::f64(-0.0)), "{\"f64\":-0.0}");
  EXPECT_EQ(canonical_json(PV::f32(-0.0f)), "{\"f32\":-0.0}");
  EXPECT_EQ(canonical_json(PV::f64(kNan)), "{\"f64\":null}");
  EXPECT_EQ(canonical_json(PV::f64(kInf)), "{\"f64\":null}");
  EXPECT_EQ(canonical_json(PV::f64(-kInf)), "{\"f64\":null}");
  EXPECT_EQ(canonical_json(PV::f32(-kInfF)), "{\"f32\":null}");
  EXPECT_EQ(canonical_json(PV::f64_array({1.0, kNan, -0.0, kInf})), "{\"f64_array\":[1.0,null,-0.0,null]}");
  EXPECT_EQ(canonical_json(PV::f32_array({0.1f, -kInfF})), "{\"f32_array\":[0.1,null]}");
}

TEST(CanonicalValue, EveryKind) {
  PV::ObjectMap object;
  object.emplace("b", PV::i64(1));
  object.emplace("a", PV::null());
  const struct {
    PV value;
    const char* text;
  } cases[] = {
      {PV::null(), R"("null")"},
      {PV::boolean(true), R"({"bool":true})"},
      {PV::boolean(false), R"({"bool":false})"},
      {PV::i64(std::numeric_limits<std::int64_t>::min()), R"({"i64":-9223372036854775808})"},
      {PV::i64(42), R"({"i64":42})"},
      {PV::date_time(0), R"({"date_time":0})"},
      {PV::date_time(-1700000000000), R"({"date_time":-1700000000000})"},
      {PV::f64(2.5), R"({"f64":2.5})"},
      {PV::f32(0.25f), R"({"f32":0.25})"},
      {PV::string(""), R"({"string":""})"},
      {PV::string("a\t\"\\/\x7f\xc3\xa9\x01\x1f\b\f\r\n"),
       R"({"string":"a\t\"\\/)" "\x7f\xc3\xa9" R"(\u0001\u001f\b\f\r\n"})"},
      {PV::bytes({}), R"({"bytes":[]})"},
      {PV::bytes({0, 104, 255}), R"({"bytes":[0,104,255]})"},
      {PV::i64_array({}), R"({"i64_array":[]})"},
      {PV::i64_array({-1, 0, 1}), R"({"i64_array":[-1,0,1]})"},
      {PV::f64_array({}), R"({"f64_array":[]})"},
      {PV::f32_array({}), R"({"f32_array":[]})"},
      {PV::string_array({}), R"({"string_array":[]})"},
      {PV::string_array({"a", "\""}), R"({"string_array":["a","\""]})"},
      {PV::array({}), R"({"array":[]})"},
      {PV::array({PV::i64(1), PV::null(), PV::array({PV::string("x")})}),
       R"({"array":[{"i64":1},"null",{"array":[{"string":"x"}]}]})"},
      {PV::object({}), R"({"object":{}})"},
      {PV::object(object), R"({"object":{"a":"null","b":{"i64":1}}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical_json(c.value), c.text);
  }
}

TEST(CanonicalExpr, Forms) {
  const Expr age = Expr::property("age");
  const struct {
    Expr expr;
    const char* text;
  } cases[] = {
      {age, R"({"property":"age"})"},
      {Expr::id(), R"("id")"},
      {Expr::timestamp(), R"("timestamp")"},
      {Expr::date_time_now(), R"("date_time_now")"},
      {Expr::constant(PV::null()), R"({"constant":"null"})"},
      {Expr::param("p"), R"({"param":"p"})"},
      {Expr::add(age, Expr::id()), R"({"add":{"left":{"property":"age"},"right":"id"}})"},
      {Expr::sub(age, age), R"({"sub":{"left":{"property":"age"},"right":{"property":"age"}}})"},
      {Expr::mul(Expr::id(), Expr::id()), R"({"mul":{"left":"id","right":"id"}})"},
      {Expr::div(Expr::id(), Expr::id()), R"({"div":{"left":"id","right":"id"}})"},
      {Expr::mod(Expr::id(), Expr::id()), R"({"mod":{"left":"id","right":"id"}})"},
      {Expr::neg(age), R"({"neg":{"expr":{"property":"age"}}})"},
      {Expr::case_of({}, std::nullopt), R"({"case":{"when_then":[]}})"},
      {Expr::case_of({WhenThen{Predicate::IsNull{"x"}, Expr::id()}}, Expr::timestamp()),
       R"({"case":{"when_then":[{"when":{"is_null":{"property":"x"}},"then":"id"}],"else_expr":"timestamp"}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical_json(c.expr), c.text);
  }
}

TEST(CanonicalPredicate, Forms) {
  const Expr l = Expr::property("a");
  const Expr r = Expr::constant(PV::i64(1));
  const std::string lr = R"({"left":{"property":"a"},"right":{"constant":{"i64":1}}})";
  const struct {
    Predicate predicate;
    std::string text;
  } cases[] = {
      {Predicate::Eq{l, r}, R"({"eq":)" + lr + "}"},
      {Predicate::Neq{l, r}, R"({"neq":)" + lr + "}"},
      {Predicate::Gt{l, r}, R"({"gt":)" + lr + "}"},
      {Predicate::Gte{l, r}, R"({"gte":)" + lr + "}"},
      {Predicate::Lt{l, r}, R"({"lt":)" + lr + "}"},
      {Predicate::Lte{l, r}, R"({"lte":)" + lr + "}"},
      {Predicate::Between{Expr::id(), l, r},
       R"({"between":{"value":"id","min":{"property":"a"},"max":{"constant":{"i64":1}}}})"},
      {Predicate::HasKey{""}, R"({"has_key":{"property":""}})"},
      {Predicate::IsNull{"x"}, R"({"is_null":{"property":"x"}})"},
      {Predicate::IsNotNull{"x"}, R"({"is_not_null":{"property":"x"}})"},
      {Predicate::StartsWith{l, r}, R"({"starts_with":{"value":{"property":"a"},"prefix":{"constant":{"i64":1}}}})"},
      {Predicate::EndsWith{l, r}, R"({"ends_with":{"value":{"property":"a"},"suffix":{"constant":{"i64":1}}}})"},
      {Predicate::Contains{l, r}, R"({"contains":{"value":{"property":"a"},"substring":{"constant":{"i64":1}}}})"},
      {Predicate::IsIn{l, Expr::param("s")}, R"({"is_in":{"value":{"property":"a"},"values":{"param":"s"}}})"},
      {Predicate::And{}, R"({"and":{"predicates":[]}})"},
      {Predicate::Or{{Predicate::IsNull{"x"}, Predicate::HasKey{"y"}}},
       R"({"or":{"predicates":[{"is_null":{"property":"x"}},{"has_key":{"property":"y"}}]}})"},
      {Predicate::Not{Predicate::IsNull{"x"}}, R"({"not":{"predicate":{"is_null":{"property":"x"}}}})"},
      {Predicate::Compare{l, CompareOp::Gte, r},
       R"({"compare":{"left":{"property":"a"},"op":"gte","right":{"constant":{"i64":1}}}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical_json(c.predicate), c.text);
  }
}

TEST(CanonicalSmallTypes, NodeRefCompareOpAggregate) {
  EXPECT_EQ(canonical_json(NodeRef::all()), R"("all")");
  EXPECT_EQ(canonical_json(NodeRef::ids({})), R"({"ids":[]})");
  EXPECT_EQ(canonical_json(NodeRef::ids({3, 1, 18446744073709551615ULL})), R"({"ids":[3,1,18446744073709551615]})");
  EXPECT_EQ(canonical_json(NodeRef::var("v")), R"({"var":"v"})");
  EXPECT_EQ(canonical_json(NodeRef::param("p")), R"({"param":"p"})");
  EXPECT_EQ(canonical_json(CompareOp::Lte), R"("lte")");
  EXPECT_EQ(canonical_json(AggregateFunction::Mean), R"("mean")");
}

// Frames a two-string value under a domain tag the way plan digests do.
std::uint64_t tagged_pair_digest(std::string_view tag, std::string_view a, std::string_view b) {
  std::uint64_t state = base::kFnv64OffsetBasis;
  DigestWriter writer(state);
  writer.write('[');
  write_canonical_string(writer, tag);
  writer.write(",[");
  write_canonical_string(writer, a);
  writer.write(',');
  write_canonical_string(writer, b);
  writer.write("]]");
  return state;
}

TEST(DigestWriter, PlanDigestVectors) {
  EXPECT_EQ(tagged_pair_digest("node_equality_range_property:v1", "Person", "age"), 0x435c6a7fd5420c5fULL);
  EXPECT_EQ(tagged_pair_digest("node_equality_range_property:v1", "a\"b", "c\\d\n"), 0x3afa0e3312188605ULL);
}

TEST(DigestWriter, FoldsBytesAsTheyArrive) {
  std::uint64_t state = base::kFnv64OffsetBasis;
  DigestWriter writer(state);
  writer.write('[');
  EXPECT_EQ(state, 0xaf64164c86024f1aULL);
  // The digest of a value equals the digest of its canonical text, however
  // the writer splits it into runs.
  const Expr e = Expr::case_of({WhenThen{Predicate::IsNull{"a\"b"}, Expr::id()}}, Expr::id());
  std::uint64_t streamed = base::kFnv64OffsetBasis;
  DigestWriter w1(streamed);
  write_canonical(w1, e);
  std::uint64_t whole = base::kFnv64OffsetBasis;
  DigestWriter w2(whole);
  w2.write(canonical_json(e));
  EXPECT_EQ(streamed, whole);
}

}  // namespace
}  // namespace quarn::ast
