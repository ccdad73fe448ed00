// Deduplication, scalar items, stream_rows and the merge of streams.
#include "db/execution/sets.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "execution/printers.h"
#include "support/error_of.h"

namespace quarn::db::execution {
namespace {

using planner::ExecMergeMode;
using testing_support::error_of;

NonEmptyString name(std::string text) { return *NonEmptyString::try_new(std::move(text)); }
const auto N = ElementRef::node;
const auto E = ElementRef::edge;

ExecutionRow on(ElementRef element) { return ExecutionRow::current(element); }

// A row on no element with one binding, a path and a sack.
ExecutionRow loose(std::vector<ElementRef> path, bool path_visible,
                   std::optional<PropertyValue> sack = {}, bool sack_visible = false) {
  ExecutionRow row;
  row.bindings.emplace(name("a"), N(1));
  row.path.elements = std::move(path);
  row.path_visible = path_visible;
  row.sack = RowSack{std::move(sack), sack_visible};
  return row;
}

ExecutionScalar v(PropertyValue value) { return ExecutionScalar::value(std::move(value)); }

TEST(DistinctRows, KeepsTheFirstRowOfEachKey) {
  ExecutionRow bound = on(N(1));
  bound.bindings.emplace(name("x"), E(4));
  bound.mark_path_visible();
  ExecutionRow sacked = on(N(1));
  sacked.set_sack(PropertyValue::i64(3));

  struct Case {
    std::string what;
    std::vector<ExecutionRow> input;
    std::vector<ExecutionRow> kept;
  };
  const std::vector<Case> cases = {
      {"repeated node", {on(N(1)), on(N(2)), on(N(1))}, {on(N(1)), on(N(2))}},
      {"element rows ignore everything else", {on(N(1)), bound, sacked}, {on(N(1))}},
      {"first of an element wins", {bound, on(N(1))}, {bound}},
      {"node 5 and edge 5 differ", {on(N(5)), on(E(5))}, {on(N(5)), on(E(5))}},
      {"invisible paths do not count",
       {loose({N(1)}, false), loose({N(2)}, false)},
       {loose({N(1)}, false)}},
      {"visible paths count",
       {loose({N(1)}, true), loose({N(2)}, true)},
       {loose({N(1)}, true), loose({N(2)}, true)}},
      {"a visible path never equals an invisible one",
       {loose({N(1)}, true), loose({N(1)}, false)},
       {loose({N(1)}, true), loose({N(1)}, false)}},
      {"sack visibility counts",
       {loose({}, false, PropertyValue::i64(1), false),
        loose({}, false, PropertyValue::i64(1), true)},
       {loose({}, false, PropertyValue::i64(1), false),
        loose({}, false, PropertyValue::i64(1), true)}},
      {"sacks by debug text",
       {loose({}, false, PropertyValue::i64(1)), loose({}, false, PropertyValue::f64(1.0)),
        loose({}, false, PropertyValue::i64(1))},
       {loose({}, false, PropertyValue::i64(1)), loose({}, false, PropertyValue::f64(1.0))}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(distinct_rows(c.input), c.kept);
  }
}

TEST(DistinctRows, VirtualPropertiesNeverTakePart) {
  ExecutionRow a = loose({}, false);
  ExecutionRow b = loose({}, false);
  b.binding_virtual_properties.emplace(name("a"),
                                       RowVirtualProperties{{{name("d"), PropertyValue::i64(1)}}});
  b.virtual_properties.values.emplace(name("d"), PropertyValue::i64(2));
  EXPECT_EQ(distinct_rows({a, b}), std::vector<ExecutionRow>{a});
}

TEST(DistinctValue, DeduplicatesEachKind) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string what;
    ExecutionValue input;
    ExecutionValue output;
  };
  const std::vector<Case> cases = {
      {"stream", ExecutionValue::stream({on(N(1)), on(N(1))}), ExecutionValue::stream({on(N(1))})},
      {"count", ExecutionValue::count(3), ExecutionValue::scalars({v(PropertyValue::i64(3))})},
      {"count clamped", ExecutionValue::count(std::numeric_limits<std::uint64_t>::max()),
       ExecutionValue::scalars({v(PropertyValue::i64(std::numeric_limits<std::int64_t>::max()))})},
      {"bool", ExecutionValue::boolean(false),
       ExecutionValue::scalars({v(PropertyValue::boolean(false))})},
      {"numbers by kind",
       ExecutionValue::scalars(
           {v(PropertyValue::i64(1)), v(PropertyValue::f64(1.0)), v(PropertyValue::i64(1))}),
       ExecutionValue::scalars({v(PropertyValue::i64(1)), v(PropertyValue::f64(1.0))})},
      {"zero signs",
       ExecutionValue::scalars({v(PropertyValue::f64(0.0)), v(PropertyValue::f64(-0.0))}),
       ExecutionValue::scalars({v(PropertyValue::f64(0.0)), v(PropertyValue::f64(-0.0))})},
      {"ids and values",
       ExecutionValue::scalars({ExecutionScalar::node_id(7), ExecutionScalar::edge_id(7),
                                v(PropertyValue::i64(7)), ExecutionScalar::node_id(7)}),
       ExecutionValue::scalars(
           {ExecutionScalar::node_id(7), ExecutionScalar::edge_id(7), v(PropertyValue::i64(7))})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = distinct(c.input);
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(*result, c.output);
  }
  // NaN never equals itself as a value, so compare the texts.
  auto nans =
      distinct(ExecutionValue::scalars({v(PropertyValue::f64(nan)), v(PropertyValue::f64(nan))}));
  ASSERT_TRUE(nans.has_value());
  EXPECT_EQ(nans->as_scalars().size(), 1u);
}

TEST(DistinctValue, RejectsFoldedStreamsAndIndexAnswers) {
  EXPECT_EQ(error_of(distinct(ExecutionValue::folded_stream({{on(N(1))}}))).to_string(),
            "Query error: distinct expected stream input, got folded stream; use unfold first");
  const IndexDdlReceipt receipt{IndexDdlReceipt::AlreadyActive{
      index_v2::model::IndexId(1), index_v2::model::IndexGenerationId(1)}};
  EXPECT_EQ(error_of(distinct(ExecutionValue::index_ddl_receipt(receipt))).to_string(),
            "Query error: distinct cannot consume an index lifecycle value");
}

TEST(StreamRows, NamesTheOperatorAndTheValue) {
  auto rows = stream_rows("expand", ExecutionValue::stream({on(N(2))}));
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, std::vector<ExecutionRow>{on(N(2))});
  EXPECT_EQ(error_of(stream_rows("expand", ExecutionValue::folded_stream({}))).to_string(),
            "Query error: expand expected stream input, got folded stream; use unfold first");
  EXPECT_EQ(error_of(stream_rows("filter", ExecutionValue::count(3))).to_string(),
            "Query error: filter expected stream input, got Count(3)");
}

TEST(MergeStreams, CombinesByMode) {
  ExecutionRow other_path = on(N(1));
  other_path.set_current(N(1));
  const ExecutionRow a = on(N(1));
  const ExecutionRow b = on(N(2));
  const ExecutionRow c = on(N(3));
  using Rows = std::vector<ExecutionRow>;
  struct Case {
    std::string what;
    std::vector<Rows> streams;
    ExecMergeMode mode;
    Rows merged;
  };
  const std::vector<Case> cases = {
      {"concat", {{a, b}, {b, c}}, ExecMergeMode::PointIdBatches, {a, b, b, c}},
      {"union", {{a, b}, {b, c}}, ExecMergeMode::Union, {a, b, c}},
      {"union by row key", {{a}, {other_path}}, ExecMergeMode::Union, {a}},
      {"intersect", {{a, b}, {b, c}}, ExecMergeMode::Intersection, {b}},
      {"intersect keeps each once", {{a, a, b}, {a}}, ExecMergeMode::Intersection, {a}},
      {"intersect with itself", {{a, b, a}, {a, b, a}}, ExecMergeMode::Intersection, {a, b}},
      {"intersect of one stream", {{b, a, b}}, ExecMergeMode::Intersection, {b, a}},
      {"intersect matches whole rows", {{a}, {other_path}}, ExecMergeMode::Intersection, {}},
      {"intersect keeps first order",
       {{c, a, b}, {b, c, a}, {a, c}},
       ExecMergeMode::Intersection,
       {c, a}},
      {"no streams concat", {}, ExecMergeMode::PointIdBatches, {}},
      {"no streams union", {}, ExecMergeMode::Union, {}},
      {"no streams intersect", {}, ExecMergeMode::Intersection, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(merge_streams(c.streams, c.mode), c.merged);
  }
}

TEST(MergeValues, NeedsStreams) {
  auto merged =
      merge_values({ExecutionValue::stream({on(N(1))}), ExecutionValue::stream({on(N(2))})},
                   ExecMergeMode::Union);
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(*merged, ExecutionValue::stream({on(N(1)), on(N(2))}));

  EXPECT_EQ(error_of(merge_values({ExecutionValue::stream({on(N(1))}), ExecutionValue::count(4)},
                                  ExecMergeMode::PointIdBatches))
                .to_string(),
            "Query error: merge expected stream input, got Count(4)");
  EXPECT_EQ(error_of(merge_values({ExecutionValue::folded_stream({})}, ExecMergeMode::Intersection))
                .to_string(),
            "Query error: merge expected stream input, got folded stream; use unfold first");
}

}  // namespace
}  // namespace quarn::db::execution
