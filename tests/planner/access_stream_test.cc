#include "planner/logical/access_stream.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ast/canonical_json.h"

namespace quarn::planner {
namespace {

using N = NodeAccessPlan;
using NS = NodeAccessSourcePlan;
using Op = StreamPipelineOp;

NonEmptyString name(const std::string& text) { return *NonEmptyString::try_new(text); }
NS ns(N plan) { return NS::from_unfiltered(std::move(plan)); }
N label_scan(const std::string& label) { return N::LabelScan{name(label)}; }
N point_ids(std::vector<std::uint64_t> values) {
  return N::PointIds{*ElementIds::create(*AtLeast<std::uint64_t, 1>::try_from_vec(std::move(values)))};
}
N node_union(std::vector<N> members) {
  std::vector<NS> sources;
  for (auto& m : members) sources.push_back(ns(std::move(m)));
  return N::Union{*AtLeast<NS, 2>::try_from_vec(std::move(sources))};
}
N text_search(std::uint64_t k) {
  return N::TextSearch{catalog::NodeSearchIndexKey{name("Doc"), name("body")},
                       SearchIndexPlan{name("text:node:Doc:body"), SearchTenantPlan::Unscoped{}},
                       TextQueryInputPlan(name("hello")), *SearchLimitPlan::literal(k)};
}
N range_index(ast::RangeIndexDirection direction) {
  return N::RangeIndex{catalog::NodeRangeIndexMeta{name("range")},
                       *catalog::ScopedPropertyDirectionKey::try_new("P", "age", direction),
                       IndexRange::All{}};
}
OrderKeys keys(std::vector<std::string> properties) {
  std::vector<OrderKey> list;
  for (auto& p : properties) list.push_back(OrderKey{name(p), ast::Order::Asc});
  return *OrderKeys::create(*AtLeast<OrderKey, 1>::try_from_vec(std::move(list)));
}
Op window(std::uint64_t start, std::optional<std::uint64_t> end) { return Op::Window{AccessWindowRange{start, end}}; }
Op filter() { return Op::Filter{ast::Predicate(ast::Predicate::IsNull{"x"})}; }

TEST(AccessStream, StreamPipelineOpKindsInDeclarationOrder) {
  const std::vector<std::string_view> expected = {"filter", "window", "limit",    "skip",           "range",
                                                  "order",  "expand", "variable", "variable_write", "distinct"};
  ASSERT_EQ(expected.size(), kStreamPipelineOpKindCount);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(kind_name(static_cast<StreamPipelineOpKind>(i)), expected[i]);
  }
  EXPECT_EQ(Op(Op::Distinct{}).kind(), StreamPipelineOpKind::Distinct);
  EXPECT_EQ(window(1, 2).kind(), StreamPipelineOpKind::Window);
}

TEST(AccessStream, PipelineConstructorRefusesNonCanonicalWindows) {
  struct Case {
    std::vector<Op> ops;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {{window(0, std::nullopt)}, false},
      {{window(0, 10)}, true},
      {{window(3, std::nullopt)}, true},
      {{window(5, std::nullopt), window(0, 10)}, false},
      {{window(5, std::nullopt), filter(), window(0, 10)}, true},
      {{Op::Limit{StreamBoundPlan(5)}, Op::Skip{StreamBoundPlan(2)}}, true},
  };
  for (const Case& c : cases) {
    auto ops = *AtLeast<Op, 1>::try_from_vec(c.ops);
    std::optional<AccessPipeline> pipeline = AccessPipeline::try_new(AccessPath::node(label_scan("P")), ops);
    ASSERT_EQ(pipeline.has_value(), c.accepted) << ast::canonical_json(ops);
    if (pipeline) {
      EXPECT_EQ(pipeline->ops(), ops);  // never reordered or merged
    }
  }
}

TEST(AccessStream, CanonicalForms) {
  const AccessPath path = AccessPath::node(label_scan("P"));
  EXPECT_EQ(ast::canonical_json(path), R"({"node":{"source":{"label_scan":{"label":"P"}}}})");
  EXPECT_EQ(ast::canonical_json(window(2, std::nullopt)), R"({"window":{"window":{"start":2,"end":null}}})");
  EXPECT_EQ(ast::canonical_json(Op(Op::Distinct{})), R"("distinct")");
  EXPECT_EQ(ast::canonical_json(Op(Op::Variable{{PureStreamVariableOp::Kind::Without, "seen"}})),
            R"({"variable":{"op":{"without":"seen"}}})");
  EXPECT_EQ(ast::canonical_json(Op(Op::VariableWrite{{StreamVariableWriteOp::Kind::Store, "s"}})),
            R"({"variable_write":{"op":{"store":"s"}}})");
  const AccessWindow w{path, AccessWindowRange{0, 10}};
  EXPECT_EQ(ast::canonical_json(w),
            R"({"access":{"node":{"source":{"label_scan":{"label":"P"}}}},"window":{"start":0,"end":10}})");
  const AccessPipeline pipeline =
      *AccessPipeline::try_new(path, AtLeast<Op, 1>::from_one_and_rest(Op(Op::Distinct{}), {}));
  EXPECT_EQ(ast::canonical_json(pipeline),
            R"({"access":{"node":{"source":{"label_scan":{"label":"P"}}}},"ops":["distinct"]})");
  ast::StringSink sink;
  write_access_stream(sink, AccessStream(AccessDistinct{path}));
  EXPECT_EQ(sink.text(), R"({"distinct":{"access":{"node":{"source":{"label_scan":{"label":"P"}}}}}})");
}

TEST(AccessStream, CopiesAreDeepAndEqual) {
  const AccessFilter original{AccessPath::node(node_union({label_scan("A"), label_scan("B")})),
                              ast::Predicate(ast::Predicate::IsNull{"x"})};
  AccessFilter copy = original;
  EXPECT_EQ(copy, original);
  copy.access = AccessPath::node(label_scan("A"));
  EXPECT_NE(copy, original);
  EXPECT_NE(AccessPath::node(N::AllScan{}), AccessPath::edge(EdgeAccessPlan::AllScan{}));
}

TEST(AccessStream, SetCanonicalizationCandidates) {
  struct Case {
    N plan;
    bool candidate;
  };
  const std::vector<Case> cases = {
      {node_union({point_ids({1}), node_union({label_scan("A"), label_scan("B")})}), true},
      {node_union({label_scan("A"), N::Empty{}}), true},
      {node_union({label_scan("A"), label_scan("B")}), false},
      {node_union({label_scan("A"), label_scan("A")}), true},
      {N::Intersect{*AtLeast<NS, 2>::try_from_vec(
           {ns(label_scan("A")), ns(N::Intersect{*AtLeast<NS, 2>::try_from_vec({ns(label_scan("B")), ns(label_scan("C"))})})})},
       true},
      {N::Intersect{*AtLeast<NS, 2>::try_from_vec(
           {ns(label_scan("A")), ns(node_union({label_scan("B"), label_scan("C")}))})},
       false},
      {label_scan("A"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AccessPath::node(c.plan).has_set_canonicalization_candidate(), c.candidate) << ast::canonical_json(c.plan);
  }
}

TEST(AccessStream, WindowRewriteCandidates) {
  struct Case {
    N plan;
    std::uint64_t start;
    std::optional<std::uint64_t> end;
    bool candidate;
  };
  const std::vector<Case> cases = {
      {label_scan("P"), 4, 4, true},
      {label_scan("P"), 0, std::nullopt, true},
      {label_scan("P"), 2, std::nullopt, false},
      {point_ids({1, 2, 3, 4, 5}), 2, std::nullopt, true},
      {text_search(100), 0, 10, true},
      {text_search(100), 3, std::nullopt, false},
      {text_search(100), 0, 0, true},
      {point_ids({1, 2, 3}), 3, std::nullopt, true},
      {node_union({point_ids({1}), point_ids({2})}), 0, 5, true},
      {node_union({point_ids({1}), label_scan("P")}), 1, 5, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_has_rewrite_candidate(AccessWindow{AccessPath::node(c.plan), {c.start, c.end}}), c.candidate)
        << ast::canonical_json(c.plan) << " " << c.start;
  }
}

TEST(AccessStream, OrderElisionCandidates) {
  using D = ast::RangeIndexDirection;
  struct Case {
    N plan;
    OrderKeys ordering;
    bool candidate;
  };
  const std::vector<Case> cases = {
      {point_ids({7}), keys({"a", "b"}), true},
      {range_index(D::Asc), keys({"age"}), true},
      {range_index(D::Desc), keys({"age"}), false},
      {range_index(D::Asc), keys({"name"}), false},
      {range_index(D::Asc), keys({"age", "name"}), false},
      {label_scan("P"), keys({"age"}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(order_has_order_elision_candidate(AccessOrder{AccessPath::node(c.plan), c.ordering}), c.candidate)
        << ast::canonical_json(c.plan);
  }
}

}  // namespace
}  // namespace quarn::planner
