// Reading index specifications: the kind envelope, the secondary kinds with
// their defaults, and the vector and text kinds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ast/index_spec.h"
#include "read_test_util.h"

namespace quarn::ast {
namespace {

using testing::expect_failures;
using testing::FailCase;
using testing::read_doc;
using IS = IndexSpec;

constexpr const char* kEightKinds =
    "one of `node_equality`, `node_range`, `edge_equality`, `edge_range`, `node_vector`, "
    "`node_text`, "
    "`edge_vector`, `edge_text`";

TEST(ReadIndexSpec, SecondaryKinds) {
  const struct {
    const char* input;
    IndexSpec spec;
  } cases[] = {
      {R"({"node_equality": {"label": "P", "property": "age"}})",
       {IS::NodeEquality{"P", "age", false}}},
      {R"({"node_equality": {"unique": true, "label": "P", "property": "age"}})",
       {IS::NodeEquality{"P", "age", true}}},
      {R"({"node_equality": {"label": "P", "unique": true, "property": "age"}})",
       {IS::NodeEquality{"P", "age", true}}},
      {R"({"node_equality": ["P", "age"]})", {IS::NodeEquality{"P", "age", false}}},
      {R"({"node_equality": ["P", "age", true]})", {IS::NodeEquality{"P", "age", true}}},
      {R"({"node_equality": {"label": "", "property": "", "direction": 5}})",
       {IS::NodeEquality{"", "", false}}},
      {R"({"edge_equality": {"label": "E", "property": "w", "unique": true}})",
       {IS::EdgeEquality{"E", "w"}}},
      {R"({"edge_equality": ["E", "w"]})", {IS::EdgeEquality{"E", "w"}}},
      {R"({"node_range": {"label": "P", "property": "age"}})",
       {IS::NodeRange{"P", "age", RangeIndexDirection::Asc}}},
      {R"({"node_range": {"label": "P", "property": "age", "direction": "desc", "unique": 1}})",
       {IS::NodeRange{"P", "age", RangeIndexDirection::Desc}}},
      {R"({"node_range": ["P", "age", {"desc": null}]})",
       {IS::NodeRange{"P", "age", RangeIndexDirection::Desc}}},
      {R"({"edge_range": ["E", "w"]})", {IS::EdgeRange{"E", "w", RangeIndexDirection::Asc}}},
      {R"( { "edge_range" : { "property" : "w" , "label" : "E" , "direction" : "asc" } } )",
       {IS::EdgeRange{"E", "w", RangeIndexDirection::Asc}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = read_doc(c.input, read_index_spec);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(*r, c.spec);
  }
}

TEST(ReadIndexSpec, SearchKinds) {
  const auto cosine = VectorDistanceMetric::Cosine;
  const auto euclidean = VectorDistanceMetric::Euclidean;
  const std::uint64_t max = UINT64_MAX;
  const struct {
    const char* input;
    IndexSpec spec;
  } cases[] = {
      {R"({"node_vector": {"label": "D", "property": "emb", "dimension": 3, "metric": "cosine"}})",
       {IS::NodeVector{"D", "emb", 3, cosine, std::nullopt}}},
      {R"({"node_vector": {"metric": "cosine", "tenant_property": null, "dimension": 3, "property": "emb", "label": "D"}})",
       {IS::NodeVector{"D", "emb", 3, cosine, std::nullopt}}},
      {R"({"node_vector": ["D", "emb", 3, "cosine"]})",
       {IS::NodeVector{"D", "emb", 3, cosine, std::nullopt}}},
      {R"({"node_vector": ["D", "emb", 3, "cosine", null]})",
       {IS::NodeVector{"D", "emb", 3, cosine, std::nullopt}}},
      {R"({"node_vector": ["D", "emb", 1, {"euclidean": null}, "t"]})",
       {IS::NodeVector{"D", "emb", 1, euclidean, "t"}}},
      {R"({"edge_vector": ["E", "v", 18446744073709551615, "manhattan", ""]})",
       {IS::EdgeVector{"E", "v", max, VectorDistanceMetric::Manhattan, ""}}},
      {R"({"node_text": {"label": "D", "property": "body", "dimension": 0, "metric": "x"}})",
       {IS::NodeText{"D", "body", std::nullopt}}},
      {R"({"node_text": ["D", "body", "tenant"]})", {IS::NodeText{"D", "body", "tenant"}}},
      {R"({"edge_text": ["E", "note"]})", {IS::EdgeText{"E", "note", std::nullopt}}},
      {R"({"edge_text": {"tenant_property": "t", "label": "", "property": ""}})",
       {IS::EdgeText{"", "", "t"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = read_doc(c.input, read_index_spec);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(*r, c.spec);
  }
}

TEST(ReadIndexSpec, EnvelopeFailures) {
  const FailCase cases[] = {
      {"", "EOF while parsing", 1},
      {"null", "Invalid JSON value", 1},
      {"[]", "Invalid JSON value", 1},
      {"7", "Invalid JSON value", 1},
      {"{}", "Invalid JSON value", 2},
      {R"("node_equality")", "invalid type: unit variant, expected struct variant"},
      {R"("node_eq")", std::string("unknown variant `node_eq`, expected ") + kEightKinds, 9},
      {R"({"Node_Equality": {}})",
       std::string("unknown variant `Node_Equality`, expected ") + kEightKinds, 16},
      {R"({1: {}})", "invalid type: integer `1`, expected variant identifier", 2},
      {R"({"edge_text" ["E", "n"]})", "Expected this character to be a ':' while parsing", 14},
      {R"({"edge_text": ["E", "n"], "node_text": ["E", "n"]})", "Invalid JSON value", 25},
      {R"({"edge_text": ["E", "n"])", "EOF while parsing", 24},
      // A failure inside the kind's members is the failure; the closing brace
      // is not examined.
      {R"({"edge_text": {"label": "E"}, "x")", "missing field `property`", 28},
  };
  expect_failures(read_index_spec, cases);
}

TEST(ReadIndexSpec, SecondaryKindFailures) {
  const FailCase cases[] = {
      {R"({"node_equality": {}})", "missing field `label`", 20},
      {R"({"node_equality": {"property": "p"}})", "missing field `label`", 35},
      {R"({"node_equality": {"label": "l"}})", "missing field `property`", 32},
      {R"({"node_equality": {"Label": "l", "property": "p"}})", "missing field `label`", 49},
      {R"({"node_equality": ["l"]})",
       "invalid length 1, expected struct variant IndexSpec::NodeEquality with 3 elements", 23},
      {R"({"node_equality": []})",
       "invalid length 0, expected struct variant IndexSpec::NodeEquality with 3 elements", 20},
      {R"({"node_equality": ["l", "p", true, 1]})",
       "Expected this character to be either a ',' or a ']' while parsing", 34},
      {R"({"node_equality": ["l", "p", null]})", "invalid type: null, expected a boolean", 33},
      {R"({"node_equality": {"label": "l", "property": "p", "unique": "yes"}})",
       "invalid type: string \"yes\", expected a boolean", 65},
      {R"({"node_equality": {"label": "l", "label": "l"}})", "duplicate field `label`", 41},
      {R"({"edge_equality": ["l", "p", true]})",
       "Expected this character to be either a ',' or a ']' while parsing", 28},
      {R"({"edge_equality": ["l"]})",
       "invalid length 1, expected struct variant IndexSpec::EdgeEquality with 2 elements", 23},
      {R"({"edge_range": "x"})",
       "invalid type: string \"x\", expected struct variant IndexSpec::EdgeRange", 18},
      {R"({"edge_range": null})",
       "invalid type: null, expected struct variant IndexSpec::EdgeRange", 19},
      {R"({"edge_range": true})",
       "invalid type: boolean `true`, expected struct variant IndexSpec::EdgeRange", 19},
      {R"({"edge_range": ["l", "p", null]})", "Invalid JSON value", 26},
      {R"({"node_range": ["l", "p", "DESC"]})", "unknown variant `DESC`, expected `asc` or `desc`",
       32},
      {R"({"node_range": ["l", "p", {"desc": 1}]})", "invalid type: integer `1`, expected unit",
       36},
      {R"({"node_range": ["l", "p", {"asc": null, "desc": null}]})", "Invalid JSON value", 39},
      {R"({"node_range": ["l", "p", {"desc": nul}]})",
       "Invalid literal (`true`, `false`, or a `null`) while parsing"},
      {R"({"edge_range": {"direction": "asc", "direction": 3}})", "duplicate field `direction`",
       48},
      {R"({"node_range": {"label": null}})", "invalid type: null, expected a string", 29},
  };
  expect_failures(read_index_spec, cases);
}

TEST(ReadIndexSpec, SearchKindFailures) {
  const FailCase cases[] = {
      {R"({"node_vector": {}})", "missing field `label`", 18},
      {R"({"node_vector": {"property": "p", "dimension": 1}})", "missing field `label`", 49},
      {R"({"node_vector": {"label": "l", "property": "p"}})", "missing field `dimension`", 47},
      {R"({"node_vector": {"label": "l", "property": "p", "dimension": 1}})",
       "missing field `metric`", 63},
      {R"({"node_vector": ["l", "p", 2]})",
       "invalid length 3, expected struct variant IndexSpec::NodeVector with 5 elements", 29},
      {R"({"node_vector": []})",
       "invalid length 0, expected struct variant IndexSpec::NodeVector with 5 elements", 18},
      {R"({"node_vector": ["l", "p", 2, "cosine", null, 1]})",
       "Expected this character to be either a ',' or a ']' while parsing", 45},
      {R"({"node_vector": {"metric": "cosine", "metric": 1}})", "duplicate field `metric`", 46},
      {R"({"node_vector": {"tenant_property": null, "tenant_property": "t"}})",
       "duplicate field `tenant_property`", 60},
      {R"({"node_vector": ["l", "p", 0, "cosine"]})",
       "invalid value: integer `0`, expected a nonzero u64", 28},
      {R"({"node_vector": ["l", "p", -3, "cosine"]})",
       "invalid value: integer `-3`, expected a nonzero u64", 29},
      {R"({"node_vector": ["l", "p", 1.0, "cosine"]})",
       "invalid type: floating point `1.0`, expected a nonzero u64", 30},
      {R"({"node_vector": ["l", "p", 1e3, "cosine"]})",
       "invalid type: floating point `1000.0`, expected a nonzero u64", 30},
      {R"({"node_vector": ["l", "p", 18446744073709551616, "cosine"]})",
       "invalid type: floating point `18446744073709552000.0`, expected a nonzero u64", 47},
      {R"({"node_vector": ["l", "p", "3", "cosine"]})",
       "invalid type: string \"3\", expected a nonzero u64", 30},
      {R"({"node_vector": ["l", "p", null, "cosine"]})",
       "invalid type: null, expected a nonzero u64", 31},
      {R"({"edge_vector": ["l", "p", 2, "Cosine"]})",
       "unknown variant `Cosine`, expected one of `cosine`, `euclidean`, `manhattan`", 38},
      {R"({"edge_vector": ["l", "p", 2, null]})", "Invalid JSON value", 30},
      {R"({"edge_vector": ["l", "p", 2, 2]})", "Invalid JSON value", 30},
      {R"({"edge_vector": ["l", "p", 2, {"cosine": true}]})",
       "invalid type: boolean `true`, expected unit", 45},
      {R"({"edge_vector": ["l", "p", 2, {"cosine": null, "manhattan": null}]})",
       "Invalid JSON value", 46},
      {R"({"edge_vector": 5})",
       "invalid type: integer `5`, expected struct variant IndexSpec::EdgeVector", 17},
      {R"({"edge_text": ["l"]})",
       "invalid length 1, expected struct variant IndexSpec::EdgeText with 3 elements", 19},
      {R"({"edge_text": ["l", "p", "t", "u"]})",
       "Expected this character to be either a ',' or a ']' while parsing", 29},
      {R"({"node_text": {"label": "l"}})", "missing field `property`", 28},
      {R"({"node_text": ["l", "p", 1]})", "invalid type: integer `1`, expected a string", 26},
  };
  expect_failures(read_index_spec, cases);
}

}  // namespace
}  // namespace quarn::ast
