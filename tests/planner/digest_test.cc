#include "planner/digest/plan_digest.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ast/canonical_sink.h"
#include "planner/catalog/catalog.h"
#include "planner/ir/contracts.h"
#include "planner/properties/properties.h"
#include "fnv_oracle.h"
#include "support/python_oracle.h"

namespace quarn::planner {
namespace {

using catalog::ScopedPropertyDirectionKey;

NonEmptyString name(const char* text) { return *NonEmptyString::try_new(text); }

// The canonical text of ["<tag>",<value>], as the digest streams it.
template <class T>
std::string digested_text(DigestTag tag, const T& value) {
  ast::StringSink sink;
  sink.write('[');
  ast::write_canonical_string(sink, tag_text(tag));
  sink.write(',');
  write_canonical_value(sink, value);
  sink.write(']');
  return sink.text();
}

template <class T>
std::string canonical(const T& value) {
  ast::StringSink sink;
  write_canonical_value(sink, value);
  return sink.text();
}

TEST(PlanDigest, StartsFromTheStateAfterTheOpeningBracket) {
  EXPECT_EQ(PlanDigest::kStartState, 0xaf64164c86024f1aULL);
  const auto oracle = python_fnv1a64({"["});
  ASSERT_EQ(oracle.size(), 1u);
  EXPECT_EQ(oracle[0], PlanDigest::kStartState);
}

TEST(PlanDigest, ScopedPropertyVectors) {
  struct Case {
    std::string label;
    std::string property;
    std::string text;
    std::uint64_t digest;
  };
  const Case cases[] = {
      {"Person", "age", R"(["node_equality_range_property:v1",["Person","age"]])", 0x435c6a7fd5420c5fULL},
      {"a\"b", "c\\d\n", R"(["node_equality_range_property:v1",["a\"b","c\\d\n"]])", 0x3afa0e3312188605ULL},
  };
  std::vector<std::string> texts;
  for (const Case& c : cases) texts.push_back(c.text);
  const auto oracle = python_fnv1a64(texts);
  ASSERT_EQ(oracle.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.text);
    const auto pair = std::pair{name(c.label.c_str()), name(c.property.c_str())};
    EXPECT_EQ(digested_text(DigestTag::NodeEqualityRangeProperty, pair), c.text);
    EXPECT_EQ(oracle[i], c.digest);
    EXPECT_EQ(PlanDigest::for_tagged_value(DigestTag::NodeEqualityRangeProperty, pair).value(), c.digest);
    EXPECT_EQ(PlanDigest::for_value(std::pair{DigestTag::NodeEqualityRangeProperty, pair}).value(), c.digest);
    // Plain strings digest the same as non-empty ones.
    EXPECT_EQ(PlanDigest::for_value(std::pair{DigestTag::NodeEqualityRangeProperty,
                                              std::pair{std::string_view(c.label), std::string_view(c.property)}})
                  .value(),
              c.digest);
  }
  EXPECT_EQ(std::string(R"(["node_equality_range_property:v1",["Person","age"]])").size(), 52u);
}

TEST(PlanDigest, StreamedDigestsMatchAnOracleOverTheirTexts) {
  const auto key = *ScopedPropertyDirectionKey::try_new("Person", "age", ast::RangeIndexDirection::Desc);
  DeliveredProperties delivered;
  delivered.element = ElementKind::Node;
  delivered.cardinality = {3, 9};
  const std::string texts[] = {
      digested_text(DigestTag::NodeRangeIntersectionKey, key),
      digested_text(DigestTag::PhysicalAlternative, std::pair{std::string_view("no_op"), delivered}),
      digested_text(DigestTag::EdgeEqualityRangeUnionProperty, std::pair{name("é\x01"), name("/\x7f")}),
  };
  const auto oracle = python_fnv1a64({std::begin(texts), std::end(texts)});
  ASSERT_EQ(oracle.size(), 3u);
  EXPECT_EQ(PlanDigest::for_tagged_value(DigestTag::NodeRangeIntersectionKey, key).value(), oracle[0]);
  EXPECT_EQ(PlanDigest::for_value(std::pair{DigestTag::PhysicalAlternative,
                                            std::pair{std::string_view("no_op"), delivered}})
                .value(),
            oracle[1]);
  EXPECT_EQ(PlanDigest::for_tagged_value(DigestTag::EdgeEqualityRangeUnionProperty,
                                         std::pair{name("é\x01"), name("/\x7f")})
                .value(),
            oracle[2]);
  EXPECT_EQ(texts[0], R"(["node_range_intersection_key:v1",{"label":"Person","property":"age","direction":"desc"}])");
}

TEST(PlanDigest, TagTexts) {
  const std::pair<DigestTag, const char*> tags[] = {
      {DigestTag::MemoExpr, "memo_expr:v2"},
      {DigestTag::PhysicalAlternative, "physical_alternative:v1"},
      {DigestTag::SelectedLogicalRunRoot, "selected_logical_run_root:v1"},
      {DigestTag::NodeAccessSource, "node_access_source:v1"},
      {DigestTag::EdgeAccessSource, "edge_access_source:v1"},
      {DigestTag::NodeRangeIntersectionKey, "node_range_intersection_key:v1"},
      {DigestTag::EdgeRangeIntersectionKey, "edge_range_intersection_key:v1"},
      {DigestTag::NodeEqualityRangeProperty, "node_equality_range_property:v1"},
      {DigestTag::EdgeEqualityRangeProperty, "edge_equality_range_property:v1"},
      {DigestTag::NodeEqualityRangeUnionProperty, "node_equality_range_union_property:v1"},
      {DigestTag::EdgeEqualityRangeUnionProperty, "edge_equality_range_union_property:v1"},
  };
  for (const auto& [tag, text] : tags) EXPECT_EQ(tag_text(tag), text);
  // One value under two tags gives two digests.
  EXPECT_NE(PlanDigest::for_tagged_value(DigestTag::NodeAccessSource, 1),
            PlanDigest::for_tagged_value(DigestTag::EdgeAccessSource, 1));
}

// A record with one member of each kind the writer handles.
struct Sample {
  double f64;
  float f32;
  std::string text;
  std::vector<std::uint64_t> list;
  std::optional<NonEmptyString> label;
};

void write_canonical(CanonicalSink& sink, const Sample& s) {
  CanonicalRecord(sink)
      .member("f64", s.f64)
      .member("f32", s.f32)
      .member("text", s.text)
      .member("list", s.list)
      .member("label", s.label);
}

TEST(CanonicalWriter, MemberLayouts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Sample sample;
    const char* text;
  };
  const Case cases[] = {
      {{1e16, 1e16f, "", {}, std::nullopt}, R"({"f64":1e+16,"f32":1e+16,"text":"","list":[],"label":null})"},
      {{1e15, 1e15f, "a", {0}, name("L")},
       R"({"f64":1000000000000000.0,"f32":1e+15,"text":"a","list":[0],"label":"L"})"},
      {{1e-5, 1e-5f, "\x1f", {1, 2}, std::nullopt},
       R"({"f64":0.00001,"f32":0.00001,"text":"\u001f","list":[1,2],"label":null})"},
      {{1e-6, 1e-6f, "\x7f", {}, std::nullopt}, "{\"f64\":1e-6,\"f32\":0.000001,\"text\":\"\x7f\",\"list\":[],\"label\":null}"},
      {{nan, static_cast<float>(nan), "\"\\", {}, std::nullopt},
       R"({"f64":null,"f32":null,"text":"\"\\","list":[],"label":null})"},
      {{-0.0, -0.0f, "\b\t\n\f\r", {}, std::nullopt},
       R"({"f64":-0.0,"f32":-0.0,"text":"\b\t\n\f\r","list":[],"label":null})"},
      {{inf, 1e13f, "é/", {}, std::nullopt}, R"({"f64":null,"f32":1e+13,"text":"é/","list":[],"label":null})"},
      {{0.1, 1e-7f, "", {}, std::nullopt}, R"({"f64":0.1,"f32":1e-7,"text":"","list":[],"label":null})"},
      {{100.0, 12.5f, "", {18446744073709551615ULL}, std::nullopt},
       R"({"f64":100.0,"f32":12.5,"text":"","list":[18446744073709551615],"label":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(canonical(c.sample), c.text);
    EXPECT_EQ(PlanDigest::for_tagged_value(DigestTag::MemoExpr, c.sample).value(),
              PlanDigest::for_value(std::pair{DigestTag::MemoExpr, c.sample}).value());
  }
}

TEST(CanonicalWriter, SequencesMapsAndIntegers) {
  EXPECT_EQ(canonical(std::array<std::uint8_t, 8>{0, 1, 2, 3, 4, 5, 254, 255}), "[0,1,2,3,4,5,254,255]");
  EXPECT_EQ(canonical(std::vector<std::uint8_t>{}), "[]");
  EXPECT_EQ(canonical(std::tuple{std::int64_t{-9223372036854775807LL - 1}, true, false}),
            "[-9223372036854775808,true,false]");
  const std::map<std::string, std::uint64_t> map = {{"b", 2}, {"a", 1}, {"B", 3}};
  EXPECT_EQ(canonical(map), R"({"B":3,"a":1,"b":2})");
  EXPECT_EQ(canonical(std::vector<std::optional<std::uint64_t>>{std::nullopt, 7}), "[null,7]");
  EXPECT_EQ(canonical(std::map<std::string, std::uint64_t>{}), "{}");
}

}  // namespace
}  // namespace quarn::planner
