#include "planner/rules/access_contract.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "access_builders.h"

namespace quarn::planner::rules {
namespace {

using testing::Plans;
using testing::PV;

template <class K>
class AccessContractTest : public ::testing::Test {
 protected:
  using X = Plans<K>;
  static constexpr ElementKind kElement = X::kNode ? ElementKind::Node : ElementKind::Edge;

  AccessPhysicalContract contract(const AccessPlan<K>& plan) const { return access_contract(plan, profile_, stats_); }

  StorageCostProfile profile_;
  StatsSnapshot stats_;
};

using Kinds = ::testing::Types<NodeAccessKind, EdgeAccessKind>;
TYPED_TEST_SUITE(AccessContractTest, Kinds);

// The default profile with empty statistics: time, rows, bounds and the
// physical access of each plan.
TYPED_TEST(AccessContractTest, DefaultProfileTable) {
  using X = typename TestFixture::X;
  const struct {
    const char* name;
    AccessPlan<TypeParam> plan;
    std::uint64_t time;
    std::uint64_t rows;
    CardinalityBounds bounds;
    std::size_t access_index;  // position in PhysicalAccess::Form
    KeyLocality locality;
  } cases[] = {
      {"empty", X::empty(), 0, 0, {0, 0}, 1, KeyLocality::Unknown},
      {"label scan", X::label_scan("L"), 12000, 1000, {0, std::nullopt}, 4, KeyLocality::Close},
      {"non-unique lookup", X::equality("L", "p", PV::i64(1)), 2100, 10, {0, std::nullopt}, 5, KeyLocality::Close},
      {"all scan", X::all_scan(), 12000, 1000, {0, std::nullopt}, 0, KeyLocality::Unknown},
      {"one id", X::point_ids({7}), 5050, 1, {1, 1}, 0, KeyLocality::Unknown},
      {"range", X::range("L", "p", testing::i64_between(1, 9)), 12000, 1000, {0, std::nullopt}, 6,
       KeyLocality::Close},
      {"union of 3 ids and a scan", X::set_union({X::point_ids({1, 2, 3}), X::label_scan("L")}), 0, 1003,
       {0, std::nullopt}, 10, KeyLocality::Unknown},
      {"intersection of 3 ids and a scan", X::intersect({X::point_ids({1, 2, 3}), X::label_scan("L")}), 0, 3, {0, 3},
       9, KeyLocality::Unknown},
      {"scan then filter", typename AccessPlan<TypeParam>::ScanThenFilter{X::source(X::label_scan("L")),
                                                                          ast::Predicate::IsNull{"x"}},
       13000, 1000, {0, std::nullopt}, 4, KeyLocality::Close},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AccessPhysicalContract result = this->contract(c.plan);
    if (c.time != 0) {
      EXPECT_EQ(result.cost.latency, c.time);
    }
    EXPECT_EQ(result.estimated_rows, c.rows);
    EXPECT_EQ(result.delivered.cardinality, c.bounds);
    EXPECT_EQ(result.delivered.element, TestFixture::kElement);
    EXPECT_EQ(result.access.form().index(), c.access_index);
    EXPECT_EQ(result.delivered.key_locality, c.locality);
    EXPECT_EQ(result.cost.width, std::string(c.name).starts_with("union") || std::string(c.name).starts_with("inter")
                                     ? 2u
                                     : 1u);
  }
}

TYPED_TEST(AccessContractTest, PointIdsBatching) {
  using X = typename TestFixture::X;
  auto ids = [](std::size_t n) {
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(100 - i);
    return X::point_ids(out);
  };
  const AccessPhysicalContract one = this->contract(ids(1));
  const auto* get = std::get_if<KvReadPlan>(&one.access.form());
  ASSERT_NE(get, nullptr);
  const auto* key = std::get_if<KvReadPlan::Get>(&get->form());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->key.id(), 100u);
  EXPECT_EQ(key->key.keyspace(), X::kNode ? ElementKeyspace::NodeProperty : ElementKeyspace::EdgeEndpoints);
  EXPECT_EQ(one.cost.point_reads, 1u);
  EXPECT_EQ(one.cost.bytes, 256u);

  const AccessPhysicalContract sixteen = this->contract(ids(16));
  EXPECT_EQ(sixteen.cost.latency, 2750u);  // 750 + (50 + 75) x 16
  EXPECT_EQ(sixteen.cost.batch_reads, 1u);
  const auto* multi = std::get_if<KvReadPlan>(&sixteen.access.form());
  ASSERT_NE(multi, nullptr);
  const auto* batch = std::get_if<KvMultiGetPlan>(&multi->form());
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->max_batch_size(), 16u);
  EXPECT_EQ(batch->keys().front().id(), 85u);  // sorted by key
  EXPECT_EQ(batch->original_positions().front(), 15u);

  const AccessPhysicalContract seventeen = this->contract(ids(17));
  EXPECT_TRUE(std::holds_alternative<PhysicalAccess::PointReads>(seventeen.access.form()));
  // Batches of 16 and 1 in parallel: the slower batch plus one overhead per branch.
  EXPECT_EQ(seventeen.cost.latency, 2750u + 2 * 25);
  EXPECT_EQ(seventeen.cost.batch_reads, 2u);
  EXPECT_EQ(seventeen.cost.point_reads, 17u);
  EXPECT_EQ(seventeen.cost.width, 2u);
  EXPECT_EQ(seventeen.delivered.cardinality, (CardinalityBounds{17, 17}));
}

TYPED_TEST(AccessContractTest, UniquenessStatisticsAndRangeOrder) {
  using X = typename TestFixture::X;
  const AccessPhysicalContract unique = this->contract(X::equality("L", "p", PV::i64(1), true));
  if constexpr (X::kNode) {
    EXPECT_EQ(unique.delivered.cardinality.upper, 1u);
    EXPECT_EQ(unique.estimated_rows, 1u);
  } else {
    // Edge equality indexes are never unique.
    EXPECT_EQ(unique.delivered.cardinality.upper, std::nullopt);
    EXPECT_EQ(unique.estimated_rows, 10u);
  }
  const catalog::ElementKind kind = X::kNode ? catalog::ElementKind::Node : catalog::ElementKind::Edge;
  (X::kNode ? this->stats_.node_label_rows : this->stats_.edge_label_rows)[testing::name("L")] = 40;
  const AccessPhysicalContract counted = this->contract(X::label_scan("L"));
  EXPECT_EQ(counted.estimated_rows, 40u);
  EXPECT_EQ(counted.cost.latency, 2000u + 400u);
  EXPECT_EQ(estimate_label_scan_rows(this->stats_, this->profile_, kind, testing::name("M")), 1000u);

  for (auto direction : {ast::RangeIndexDirection::Asc, ast::RangeIndexDirection::Desc}) {
    const AccessPhysicalContract range = this->contract(X::range("L", "age", testing::i64_between(1, 9), direction));
    const OrderKeys* keys = range.delivered.ordering.by_keys();
    ASSERT_NE(keys, nullptr);
    ASSERT_EQ(keys->keys().size(), 1u);
    EXPECT_EQ(keys->keys()[0].property.value(), "age");
    EXPECT_EQ(keys->keys()[0].order,
              direction == ast::RangeIndexDirection::Asc ? ast::Order::Asc : ast::Order::Desc);
  }
}

TYPED_TEST(AccessContractTest, StreamContracts) {
  using X = typename TestFixture::X;
  const AccessPath scan = X::path(X::label_scan("L"));
  const auto access_op = PhysicalPipelineOp(PhysicalElementAccess{TestFixture::kElement, PhysicalAccess::LabelScan{}});

  const PipelinePhysicalContract filter = access_filter_pipeline_contract(
      AccessFilter{X::path(X::point_ids({1, 2})), ast::Predicate::IsNull{"x"}}, this->profile_, this->stats_);
  EXPECT_EQ(filter.ops.size(), 2u);
  EXPECT_EQ(filter.ops[1], PhysicalPipelineOp(PhysicalPipelineOp::ResidualFilter{}));
  EXPECT_EQ(filter.delivered.cardinality, (CardinalityBounds{0, 2}));
  EXPECT_EQ(filter.cost.rows_processed, 2u);

  const auto order_keys = *OrderKeys::create(*AtLeast<OrderKey, 1>::try_from_vec({OrderKey{testing::name("age"), ast::Order::Desc}}));
  const PipelinePhysicalContract order =
      access_order_pipeline_contract(AccessOrder{scan, order_keys}, this->profile_, this->stats_);
  EXPECT_EQ(order.ops, (std::vector<PhysicalPipelineOp>{access_op, PhysicalPipelineOp::Sort{}}));
  EXPECT_EQ(order.cost.latency, 12000u + 100u + 2000u);
  EXPECT_EQ(order.cost.peak_memory, 256000u);
  EXPECT_EQ(order.cost.bytes, 256000u + 256000u);
  EXPECT_EQ(order.delivered.materialization, MaterializationKind::Materialized);
  EXPECT_EQ(*order.delivered.ordering.by_keys(), order_keys);

  const PipelinePhysicalContract distinct =
      access_distinct_pipeline_contract(AccessDistinct{X::path(X::point_ids({1, 2}))}, this->profile_, this->stats_);
  EXPECT_EQ(distinct.ops.back(), PhysicalPipelineOp(PhysicalStreamOp::Distinct));
  EXPECT_EQ(distinct.delivered.cardinality, (CardinalityBounds{0, 2}));

  const struct {
    AccessWindowRange window;
    std::optional<PhysicalPipelineOp> op;
    CardinalityBounds bounds;
    std::uint64_t processed;
  } windows[] = {
      {{2, 5}, PhysicalPipelineOp(PhysicalStreamOp::Range), {2, 2}, 3},  // min(3, 4 - 2)
      {{2, 9}, PhysicalPipelineOp(PhysicalStreamOp::Range), {2, 2}, 4},
      {{3, std::nullopt}, PhysicalPipelineOp(PhysicalStreamOp::Skip), {1, 1}, 4},
      {{9, std::nullopt}, PhysicalPipelineOp(PhysicalStreamOp::Skip), {0, 0}, 4},
      {{0, std::nullopt}, std::nullopt, {4, 4}, 0},
  };
  for (const auto& w : windows) {
    SCOPED_TRACE(w.window.start);
    const PipelinePhysicalContract window = access_window_pipeline_contract(
        AccessWindow{X::path(X::point_ids({1, 2, 3, 4})), w.window}, this->profile_, this->stats_);
    EXPECT_EQ(window.ops.size(), w.op ? 2u : 1u);
    if (w.op) {
      EXPECT_EQ(window.ops.back(), *w.op);
    }
    EXPECT_EQ(window.delivered.cardinality, w.bounds);
    EXPECT_EQ(window.cost.rows_processed, w.processed);
  }
}

// A profile of largest values saturates every component; nothing wraps.
TYPED_TEST(AccessContractTest, LargestProfileSaturates) {
  using X = typename TestFixture::X;
  StorageCostProfile& p = this->profile_;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  p = testing::largest_profile();
  const AccessPhysicalContract scan = this->contract(X::label_scan("L"));
  EXPECT_EQ(scan.cost.latency, kMax);
  EXPECT_EQ(scan.cost.bytes, kMax);
  EXPECT_EQ(scan.estimated_rows, kMax);
  const AccessPhysicalContract set = this->contract(X::set_union({X::label_scan("L"), X::label_scan("M")}));
  EXPECT_EQ(set.cost.latency, kMax);
  EXPECT_EQ(set.cost.rows_scanned, kMax);
  EXPECT_EQ(set.estimated_rows, kMax);
  const PipelinePhysicalContract order = access_order_pipeline_contract(
      AccessOrder{X::path(X::label_scan("L")),
                  *OrderKeys::create(*AtLeast<OrderKey, 1>::try_from_vec({OrderKey{testing::name("a"), ast::Order::Asc}}))},
      p, this->stats_);
  EXPECT_EQ(order.cost.latency, kMax);
  EXPECT_EQ(order.cost.peak_memory, kMax);
  // Unions of bounded members whose sum overflows have no upper bound.
  DeliveredProperties big;
  big.cardinality.upper = kMax;
  EXPECT_EQ(set_union_cardinality({big, big}).upper, std::nullopt);
  EXPECT_EQ(set_intersection_cardinality({big, DeliveredProperties{}}).upper, kMax);
}

}  // namespace
}  // namespace quarn::planner::rules
