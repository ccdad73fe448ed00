// Execution rows and values: debug texts, the total order, equality and the
// row operations.
#include "db/execution/row.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "db/execution/value.h"
#include "execution/printers.h"

namespace quarn::db::execution {
namespace {

NonEmptyString name(std::string text) { return *NonEmptyString::try_new(std::move(text)); }

ExecutionRow on(ElementRef element) { return ExecutionRow::current(element); }

ExecutionRow with_sack(ExecutionRow row, std::optional<PropertyValue> value, bool visible = false) {
  row.sack = RowSack{std::move(value), visible};
  return row;
}

ExecutionRow with_bindings(std::vector<std::pair<std::string, ElementRef>> bindings) {
  ExecutionRow row;
  for (auto& [key, element] : bindings) row.bindings.emplace(name(key), element);
  return row;
}

ExecutionRow with_path(std::vector<ElementRef> elements, bool visible = false) {
  ExecutionRow row;
  row.path.elements = std::move(elements);
  row.path_visible = visible;
  return row;
}

ExecutionRow with_virtual(ExecutionRow row, std::string key, PropertyValue value) {
  row.virtual_properties.values.emplace(name(std::move(key)), std::move(value));
  return row;
}

const auto N = ElementRef::node;
const auto E = ElementRef::edge;

TEST(ExecutionRowDebug, RendersEveryForm) {
  ExecutionRow rich = with_virtual(on(N(7)), "$distance", PropertyValue::f64(0.5));
  rich.bindings.emplace(name("a"), E(12));
  rich.binding_virtual_properties.emplace(name("a"), RowVirtualProperties{});
  rich.set_current(E(3));
  rich.set_sack(PropertyValue::string("x\"y\n"));
  rich.mark_path_visible();

  struct Case {
    std::string got;
    std::string want;
  };
  const std::vector<Case> cases = {
      {debug_text(N(7)), "Node(7)"},
      {debug_text(E(12)), "Edge(12)"},
      {debug_text(RowSack{}), "RowSack { value: None, visible: false }"},
      {debug_text(RowPath{{N(1), N(4)}}), "RowPath { elements: [Node(1), Node(4)] }"},
      {debug_text(FoldedStream{}), "FoldedStream { rows: [] }"},
      {debug_text(RowVirtualProperties{}), "RowVirtualProperties { values: {} }"},
      {debug_text(on(N(1))),
       "ExecutionRow { current: Some(Node(1)), virtual_properties: RowVirtualProperties { values: "
       "{} }, "
       "bindings: {}, binding_virtual_properties: {}, path: RowPath { elements: [Node(1)] }, "
       "path_visible: false, sack: RowSack { value: None, visible: false } }"},
      {debug_text(ExecutionRow{}),
       "ExecutionRow { current: None, virtual_properties: RowVirtualProperties { values: {} }, "
       "bindings: {}, binding_virtual_properties: {}, path: RowPath { elements: [] }, "
       "path_visible: false, sack: RowSack { value: None, visible: false } }"},
      {debug_text(rich),
       "ExecutionRow { current: Some(Edge(3)), virtual_properties: RowVirtualProperties { values: "
       "{} }, "
       "bindings: {NonEmptyString { value: \"a\" }: Edge(12)}, "
       "binding_virtual_properties: {NonEmptyString { value: \"a\" }: RowVirtualProperties { "
       "values: {} }}, "
       "path: RowPath { elements: [Node(7), Edge(3)] }, path_visible: true, "
       "sack: RowSack { value: Some(String(\"x\\\"y\\n\")), visible: false } }"},
      {debug_text(
           with_virtual(ExecutionRow{}, "$distance", PropertyValue::i64(-2)).virtual_properties),
       "RowVirtualProperties { values: {NonEmptyString { value: \"$distance\" }: I64(-2)} }"},
      {debug_text(ExecutionValue::count(3)), "Count(3)"},
      {debug_text(ExecutionValue::boolean(true)), "Bool(true)"},
      {debug_text(ExecutionValue::stream({})), "Stream([])"},
      {debug_text(ExecutionValue::folded_stream({})), "FoldedStream(FoldedStream { rows: [] })"},
      {debug_text(ExecutionValue::scalars(
           {ExecutionScalar::node_id(7), ExecutionScalar::edge_id(8), ExecutionScalar::string("s"),
            ExecutionScalar::value(PropertyValue::i64(5)),
            ExecutionScalar::object({{"k", PropertyValue::null()}})})),
       "Scalars([NodeId(7), EdgeId(8), String(\"s\"), Value(I64(5)), Object({\"k\": Null})])"},
      {debug_text(ExecutionValue::index_ddl_receipt(IndexDdlReceipt{IndexDdlReceipt::AlreadyActive{
           index_v2::model::IndexId(4), index_v2::model::IndexGenerationId(2)}})),
       "IndexDdlReceipt(AlreadyActive { index_id: IndexId(4), generation: IndexGenerationId(2) })"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ExecutionRowDebug, RendersIndexOperationStatus) {
  namespace api = index_v2::public_api;
  const auto id =
      index_v2::model::IndexOperationId(*base::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8"));
  const api::IndexOperationStatusCommon common{
      id,
      index_v2::model::IndexId(7),
      index_v2::model::IndexGenerationId(1),
      api::PublicIndexOperationKind::Build,
      api::PublicIndexFamily::Vector,
      api::IndexOperationStage::AbortingRetireUploadIntents,
      2,
      {1, 2, 3, 4}};
  const auto status =
      ExecutionValue::index_operation_status(IndexOperationStatus{IndexOperationStatus::Blocked{
          common, api::IndexOperationBlockerCode::ManifestLimit, "too big"}});
  EXPECT_EQ(
      debug_text(status),
      "IndexOperationStatus(Blocked { common: IndexOperationStatusCommon { "
      "operation_id: IndexOperationId(67e55044-10b1-426f-9247-bb680e5fe0c8), index_id: IndexId(7), "
      "generation: IndexGenerationId(1), operation_kind: Build, family: Vector, "
      "stage: AbortingRetireUploadIntents, attempt: 2, progress: IndexOperationPublicProgress { "
      "entities: 1, input_bytes: 2, output_operations: 3, output_bytes: 4 } }, "
      "blocker_code: ManifestLimit, message: Some(\"too big\") })");
}

// Each pair is strictly ordered: first < second.
TEST(ExecutionRowOrder, OrdersFieldByField) {
  struct Case {
    std::string what;
    ExecutionRow lower;
    ExecutionRow higher;
  };
  const std::vector<Case> cases = {
      {"absent current first", ExecutionRow{}, on(N(0))},
      {"node before edge", on(N(5)), on(E(1))},
      {"ids unsigned", on(N(1)), on(N(std::numeric_limits<std::uint64_t>::max()))},
      {"sack I64(10) before I64(9)", with_sack(on(N(1)), PropertyValue::i64(10)),
       with_sack(on(N(1)), PropertyValue::i64(9))},
      {"every F64 before every I64", with_sack(on(N(1)), PropertyValue::f64(100.0)),
       with_sack(on(N(1)), PropertyValue::i64(-5))},
      {"no sack before Null", on(N(1)), with_sack(on(N(1)), PropertyValue::null())},
      {"sack value before sack visible", with_sack(on(N(1)), PropertyValue::i64(1), true),
       with_sack(on(N(1)), PropertyValue::i64(2), false)},
      {"invisible sack first", with_sack(on(N(1)), std::nullopt, false),
       with_sack(on(N(1)), std::nullopt, true)},
      {"binding prefix first", with_bindings({{"a", N(1)}}),
       with_bindings({{"a", N(1)}, {"b", N(2)}})},
      {"first differing binding decides", with_bindings({{"a", N(1)}, {"b", N(9)}}),
       with_bindings({{"a", N(2)}})},
      {"binding names by bytes", with_bindings({{"B", N(9)}}), with_bindings({{"a", N(1)}})},
      {"path prefix first", with_path({N(1), N(2)}), with_path({N(1), N(2), N(3)})},
      {"node before edge in path", with_path({N(1), N(2)}), with_path({N(1), E(0)})},
      {"invisible path first", with_path({N(1)}, false), with_path({N(1)}, true)},
      {"virtual values by debug text", with_virtual(on(N(1)), "d", PropertyValue::i64(10)),
       with_virtual(on(N(1)), "d", PropertyValue::i64(9))},
      {"virtual properties before bindings",
       with_virtual(with_bindings({{"z", N(9)}}), "d", PropertyValue::i64(1)),
       with_virtual(with_bindings({{"a", N(1)}}), "d", PropertyValue::i64(2))},
      {"virtual prefix first", with_virtual(on(N(1)), "a", PropertyValue::null()),
       with_virtual(with_virtual(on(N(1)), "a", PropertyValue::null()), "b",
                    PropertyValue::null())},
      {"non-ASCII name bytes sort after ASCII", with_bindings({{"z", N(1)}}),
       with_bindings({{"\xc3\xa9", N(1)}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.lower.compare(c.higher) < 0);
    EXPECT_TRUE(c.higher.compare(c.lower) > 0);
    EXPECT_NE(c.lower, c.higher);
  }
}

TEST(ExecutionRowOrder, EqualityDiffersFromOrderWhereValuesAndTextsDisagree) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Virtual properties: value equality; NaN is not equal to itself, but its
  // debug text is.
  const ExecutionRow a = with_virtual(on(N(1)), "d", PropertyValue::f64(nan));
  EXPECT_NE(a, a);
  EXPECT_TRUE(a.compare(a) == 0);
  // Sacks: equality of debug texts; NaN equals NaN, 0.0 differs from -0.0,
  // I64(1) differs from F64(1.0).
  EXPECT_EQ(with_sack(on(N(1)), PropertyValue::f64(nan)),
            with_sack(on(N(1)), PropertyValue::f64(nan)));
  EXPECT_NE(with_sack(on(N(1)), PropertyValue::f64(0.0)),
            with_sack(on(N(1)), PropertyValue::f64(-0.0)));
  EXPECT_NE(with_sack(on(N(1)), PropertyValue::i64(1)),
            with_sack(on(N(1)), PropertyValue::f64(1.0)));
  // Two rows that differ only in path visibility are unequal.
  ExecutionRow shown = on(N(1));
  shown.mark_path_visible();
  EXPECT_NE(on(N(1)), shown);
}

TEST(ExecutionRowOps, UpdatesAsDocumented) {
  ExecutionRow row = with_virtual(on(N(1)), "$distance", PropertyValue::f64(0.25));
  row.bindings.emplace(name("a"), N(1));
  row.set_sack(PropertyValue::i64(4));
  row.set_current(E(2));
  EXPECT_EQ(row.current_element, E(2));
  EXPECT_TRUE(row.virtual_properties.values.empty());
  EXPECT_EQ(row.path.elements, (std::vector<ElementRef>{N(1), E(2)}));
  EXPECT_EQ(row.bindings.at(name("a")), N(1));
  EXPECT_EQ(row.sack.value, PropertyValue::i64(4));

  ExecutionRow empty_sack = on(N(1));
  empty_sack.mark_sack_visible();
  EXPECT_FALSE(empty_sack.sack.value.has_value());
  EXPECT_TRUE(empty_sack.sack.visible);
  empty_sack.set_sack(PropertyValue::null());
  empty_sack.clear_sack();
  EXPECT_EQ(empty_sack.sack, (RowSack{std::nullopt, true}));

  const auto props =
      with_virtual(on(N(1)), "$distance", PropertyValue::f64(0.25)).virtual_properties;
  EXPECT_EQ(props.get("$distance"), PropertyValue::f64(0.25));
  EXPECT_FALSE(props.get("$Distance").has_value());
}

TEST(ExecutionRowOps, HasSimplePath) {
  struct Case {
    std::vector<ElementRef> path;
    bool simple;
  };
  const std::vector<Case> cases = {
      {{}, true},
      {{N(1)}, true},
      {{N(1), E(1)}, true},
      {{N(1), N(2), N(1)}, false},
      {{E(3), N(1), E(3)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_text(RowPath{c.path}));
    EXPECT_EQ(with_path(c.path).has_simple_path(), c.simple);
  }
}

}  // namespace
}  // namespace quarn::db::execution
