// Reading projection items, sub-traversals, repeat configurations and the
// small enumerations.
#include <gtest/gtest.h>

#include "ast/ast_node.h"
#include "read_test_util.h"

namespace quarn::ast {
namespace {

using testing::expect_failures;
using testing::FailCase;
using testing::read_doc;

TEST(ReadProjection, Accepted) {
  const struct {
    const char* input;
    Projection projection;
  } cases[] = {
      {R"({"property": {"source": "age", "alias": "a"}})", {PropertyProjection{"age", "a"}}},
      {R"({"property": ["age", "a"]})", {PropertyProjection{"age", "a"}}},
      {R"({"property": {"alias": "", "note": {"x": []}, "source": ""}})", {PropertyProjection{"", ""}}},
      // The array form of ExprProjection puts the alias first.
      {R"({"expr": ["a", "id"]})", {ExprProjection{"a", Expr::id()}}},
      {R"({"expr": {"expr": {"param": "p"}, "alias": "b"}})", {ExprProjection{"b", Expr::param("p")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = read_doc(c.input, read_projection);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(*r, c.projection);
  }
}

TEST(ReadProjection, BindingItems) {
  using BP = BindingProjection;
  const BindingTarget current{BindingTarget::Current{}};
  const struct {
    const char* input;
    BP projection;
  } cases[] = {
      {R"({"property": {"target": "current", "source": "s", "alias": "a"}})", {BP::Property{current, "s", "a"}}},
      {R"({"property": [{"current": null}, "s", "a"]})", {BP::Property{current, "s", "a"}}},
      {R"({"property": [{"binding": ""}, "s", "a"]})", {BP::Property{{BindingTarget::Binding{""}}, "s", "a"}}},
      {R"({"coalesce": {"refs": [], "alias": "a"}})", {BP::Coalesce{{}, "a"}}},
      {R"({"coalesce": [[{"target": {"binding": "x"}, "source": "s"}, ["current", "t"]], "a"]})",
       {BP::Coalesce{{BindingValueRef{{BindingTarget::Binding{"x"}}, "s"}, BindingValueRef{current, "t"}}, "a"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = read_doc(c.input, read_binding_projection);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(*r, c.projection);
  }
}

TEST(ReadProjection, Rejected) {
  const FailCase projection_cases[] = {
      {R"("property")", "invalid type: unit variant, expected newtype variant"},
      {R"("Property")", "unknown variant `Property`, expected `property` or `expr`", 10},
      {R"({"property": {"source": "s", "alias": "a"}, "expr": 1})", "Invalid JSON value", 43},
      {"{}", "Invalid JSON value", 2},
      {"[]", "Invalid JSON value", 1},
      {R"({"property": {"alias": "a"}})", "missing field `source`", 27},
      {R"({"property": ["s"]})", "invalid length 1, expected struct PropertyProjection with 2 elements", 18},
      {R"({"expr": ["a", "id", "id"]})", "Expected this character to be either a ',' or a ']' while parsing", 20},
      {R"({"expr": "a"})", "invalid type: string \"a\", expected struct ExprProjection", 12},
      {R"({"expr": {"alias": "a"}})", "missing field `expr`", 23},
  };
  expect_failures(read_projection, projection_cases);
  const FailCase binding_cases[] = {
      {R"("coalesce")", "invalid type: unit variant, expected struct variant"},
      {R"("Property")", "unknown variant `Property`, expected `property` or `coalesce`", 10},
      {R"({"property": {}})", "missing field `target`", 15},
      {R"({"property": {"target": "current", "alias": "a", "alias": "b"}})", "duplicate field `alias`", 57},
      {R"({"property": ["current", "s"]})", "invalid length 2, expected struct variant BindingProjection::Property with 3 elements", 29},
      {R"({"property": 1})", "invalid type: integer `1`, expected struct variant BindingProjection::Property", 14},
      {R"({"coalesce": ["a"]})", "invalid type: string \"a\", expected a sequence", 17},
      {R"({"coalesce": [[]]})", "invalid length 1, expected struct variant BindingProjection::Coalesce with 2 elements", 17},
      {R"({"coalesce": [[{"target": "current"}], "a"]})", "missing field `source`", 36},
      {R"({"coalesce": [[["current"]], "a"]})", "invalid length 1, expected struct BindingValueRef with 2 elements", 26},
      {R"({"coalesce": [[5], "a"]})", "invalid type: integer `5`, expected struct BindingValueRef", 16},
  };
  expect_failures(read_binding_projection, binding_cases);
  const FailCase target_cases[] = {
      {R"({"current": 1})", "invalid type: integer `1`, expected unit", 13},
      {R"("binding")", "invalid type: unit variant, expected newtype variant"},
      {R"({"binding": 1})", "invalid type: integer `1`, expected a string", 13},
      {R"("Current")", "unknown variant `Current`, expected `current` or `binding`", 9},
  };
  expect_failures(read_binding_target, target_cases);
}

TEST(ReadSubTraversal, ReachesTheStepReader) {
  for (const char* input : {R"({"root": "context"})", R"(["context"])", R"({"note": [1], "root": "context"})"}) {
    SCOPED_TRACE(input);
    auto r = read_doc(input, read_sub_traversal);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(r->root, make_step(AstNode::Context{}));
  }
  const FailCase cases[] = {
      {"{}", "missing field `root`", 2},
      {"[]", "invalid length 0, expected struct SubTraversal with 1 element", 2},
      {"null", "invalid type: null, expected struct SubTraversal", 4},
      {R"("context")", "invalid type: string \"context\", expected struct SubTraversal", 9},
  };
  expect_failures(read_sub_traversal, cases);
}

TEST(ReadRepeatConfig, Rejected) {
  const FailCase cases[] = {
      {"{}", "missing field `traversal`", 2},
      {R"({"emit": "all", "max_depth": 3})", "missing field `traversal`", 31},
      {R"({"times": null, "times": 1})", "duplicate field `times`", 24},
      {R"({"emit": null})", "Invalid JSON value", 9},
      {R"({"emit": "All"})", "unknown variant `All`, expected one of `none`, `before`, `after`, `all`", 14},
      {R"({"emit": {"all": null, "none": null}})", "Invalid JSON value", 22},
      {R"({"emit": {"all": 1}})", "invalid type: integer `1`, expected unit", 18},
      {R"({"max_depth": -1})", "invalid value: integer `-1`, expected usize", 16},
      {R"({"max_depth": 2.5})", "invalid type: floating point `2.5`, expected usize", 17},
      {R"({"max_depth": null})", "invalid type: null, expected usize", 18},
      {R"({"times": -1})", "invalid value: integer `-1`, expected usize", 12},
      {R"({"times": tru})", "Invalid literal (`true`, `false`, or a `null`) while parsing"},
      {R"({"until": {"eq": []}})", "invalid length 0, expected struct variant Predicate::Eq with 2 elements", 19},
      {R"({"emit_predicate": nul})", "Invalid literal (`true`, `false`, or a `null`) while parsing"},
      {"[]", "invalid length 0, expected struct RepeatConfig with 6 elements", 2},
      {"5", "invalid type: integer `5`, expected struct RepeatConfig", 1},
      {R"("x")", "invalid type: string \"x\", expected struct RepeatConfig", 3},
      {"true", "invalid type: boolean `true`, expected struct RepeatConfig", 4},
      {"null", "invalid type: null, expected struct RepeatConfig", 4},
      {R"({"traversal": {"root": "context"}})", "missing field `emit`", 34},
      {R"({"traversal": ["count"]})", "invalid type: unit variant, expected struct variant", 23},
  };
  expect_failures(read_repeat_config, cases);
}

TEST(ReadEnumerations, NamesAndForms) {
  EXPECT_EQ(*read_doc(R"("asc")", read_order), Order::Asc);
  EXPECT_EQ(*read_doc(R"({"desc": null})", read_order), Order::Desc);
  EXPECT_EQ(*read_doc(R"("d\u0065sc")", read_range_index_direction), RangeIndexDirection::Desc);
  EXPECT_EQ(*read_doc(R"("manhattan")", read_vector_distance_metric), VectorDistanceMetric::Manhattan);
  EXPECT_EQ(*read_doc(R"({"both":null})", read_shortest_path_direction), ShortestPathDirection::Both);
  EXPECT_EQ(*read_doc(R"("before")", read_emit_behavior), EmitBehavior::Before);
  EXPECT_EQ(*read_doc(R"("mean")", read_aggregate_function), AggregateFunction::Mean);

  const FailCase order_cases[] = {
      {R"("ASC")", "unknown variant `ASC`, expected `asc` or `desc`", 5},
      {R"("")", "unknown variant ``, expected `asc` or `desc`", 2},
      {"0", "Invalid JSON value", 1},
      {"null", "Invalid JSON value", 1},
      {"[]", "Invalid JSON value", 1},
      {"{}", "Invalid JSON value", 2},
      {R"({"asc": 0})", "invalid type: integer `0`, expected unit", 9},
  };
  expect_failures(read_order, order_cases);
  const FailCase other_cases[] = {
      {R"("desc")", "unknown variant `desc`, expected one of `out`, `in`, `both`", 6},
      {R"({"out": null, "in": null})", "Invalid JSON value", 13},
  };
  expect_failures(read_shortest_path_direction, other_cases);
  const FailCase metric_cases[] = {
      {R"("dot")", "unknown variant `dot`, expected one of `cosine`, `euclidean`, `manhattan`", 5},
      {R"({"cosine": true})", "invalid type: boolean `true`, expected unit", 15},
      {R"({"cosine": {}})", "invalid type: map, expected unit", 13},
  };
  expect_failures(read_vector_distance_metric, metric_cases);
  const FailCase aggregate_cases[] = {
      {R"("Count")", "unknown variant `Count`, expected one of `count`, `sum`, `min`, `max`, `mean`", 7},
  };
  expect_failures(read_aggregate_function, aggregate_cases);
}

}  // namespace
}  // namespace quarn::ast
