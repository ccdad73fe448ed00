// The JSON forms of execution values, written compactly as the response
// writes them.
#include "db/execution/json_form.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "execution/printers.h"
#include "support/error_of.h"

namespace quarn::db::execution {
namespace {

using testing_support::error_of;

NonEmptyString name(std::string text) { return *NonEmptyString::try_new(std::move(text)); }
const auto N = ElementRef::node;
const auto E = ElementRef::edge;

ExecutionRow bound_row() {
  ExecutionRow row = ExecutionRow::current(N(7));
  row.bindings.emplace(name("a"), E(12));
  return row;
}

TEST(ExecutionValueJson, WritesEachKind) {
  ExecutionRow noisy = bound_row();
  noisy.bindings.emplace(name("B"), N(1));
  noisy.virtual_properties.values.emplace(name("$distance"), PropertyValue::f64(0.5));
  noisy.set_sack(PropertyValue::i64(3));
  noisy.mark_path_visible();

  const IndexDdlReceipt receipt{IndexDdlReceipt::AlreadyActive{
      index_v2::model::IndexId(4), index_v2::model::IndexGenerationId(2)}};
  struct Case {
    std::string what;
    ExecutionValue value;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"row with a binding", ExecutionValue::stream({bound_row()}),
       R"([{"bindings":{"a":{"edge":12}},"current":{"node":7}}])"},
      {"row on nothing", ExecutionValue::stream({ExecutionRow{}}),
       R"([{"bindings":{},"current":null}])"},
      {"only bindings and current, bindings by bytes", ExecutionValue::stream({noisy}),
       R"([{"bindings":{"B":{"node":1},"a":{"edge":12}},"current":{"node":7}}])"},
      {"empty stream", ExecutionValue::stream({}), "[]"},
      {"folded stream as a stream", ExecutionValue::folded_stream({{bound_row()}}),
       R"([{"bindings":{"a":{"edge":12}},"current":{"node":7}}])"},
      {"count zero", ExecutionValue::count(0), "0"},
      {"count unsigned", ExecutionValue::count(std::numeric_limits<std::uint64_t>::max()),
       "18446744073709551615"},
      {"bool", ExecutionValue::boolean(true), "true"},
      {"scalars",
       ExecutionValue::scalars(
           {ExecutionScalar::node_id(7), ExecutionScalar::edge_id(12),
            ExecutionScalar::string("x\"y"), ExecutionScalar::value(PropertyValue::i64(-3)),
            ExecutionScalar::object({{"b", PropertyValue::i64(1)}, {"a", PropertyValue::null()}}),
            ExecutionScalar::value(PropertyValue::date_time(0))}),
       R"([7,12,"x\"y",-3,{"a":null,"b":1},"1970-01-01T00:00:00.000Z"])"},
      {"receipt", ExecutionValue::index_ddl_receipt(receipt),
       json::to_compact_string(receipt.to_json())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto json = execution_value_to_json(c.value);
    ASSERT_TRUE(json.has_value()) << json.error().to_string();
    EXPECT_EQ(json::to_compact_string(*json), c.json);
  }
}

TEST(ExecutionValueJson, DateTimeWithoutCalendarFormIsAValueSerializationError) {
  const auto far = PropertyValue::date_time(std::numeric_limits<std::int64_t>::max());
  const std::string want =
      "json serialization error: datetime millis '9223372036854775807' cannot be rendered as "
      "RFC3339";
  const std::vector<ExecutionValue> values = {
      ExecutionValue::scalars({ExecutionScalar::value(far)}),
      ExecutionValue::scalars(
          {ExecutionScalar::string("ok"), ExecutionScalar::object({{"t", far}})}),
  };
  for (const ExecutionValue& value : values) {
    const auto json = execution_value_to_json(value);
    const QueryServiceError& error = error_of(json);
    EXPECT_EQ(error.kind(), QueryServiceError::Kind::ValueSerialization);
    EXPECT_EQ(error.to_string(), want);
  }
}

TEST(QueryServiceError, ConvertsIntoTheDatabaseError) {
  const QuarnDbError closed =
      QueryServiceError::db(QuarnDbError::database_closed()).into_db_error();
  EXPECT_EQ(closed.kind(), QuarnDbError::Kind::DatabaseClosed);
  EXPECT_EQ(closed.to_string(), "Database is closed");
  EXPECT_EQ(QueryServiceError::db(QuarnDbError::database_closed()).to_string(),
            "db error: Database is closed");

  const QuarnDbError empty_name =
      QueryServiceError::invalid_request("parameter name must not be empty").into_db_error();
  EXPECT_EQ(empty_name.kind(), QuarnDbError::Kind::Query);
  EXPECT_EQ(empty_name.to_string(),
            "Query error: invalid request: parameter name must not be empty");

  const std::string planner_text =
      planner::PlannerError(planner::PlannerError::InvalidIndexOperationId{"zz"}).message();
  const QuarnDbError planned =
      QueryServiceError::planner(planner::PlannerError::InvalidIndexOperationId{"zz"})
          .into_db_error();
  EXPECT_EQ(planned.kind(), QuarnDbError::Kind::Query);
  EXPECT_EQ(planned.to_string(), "Query error: planner error: " + planner_text);

  EXPECT_EQ(QueryServiceError::response_serialization("sink failed").into_db_error().to_string(),
            "Query error: json serialization error: sink failed");
}

}  // namespace
}  // namespace quarn::db::execution
