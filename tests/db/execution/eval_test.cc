// Values and parameters, expressions, predicates, row property lookup, the
// filter step and the window steps, over rows stored with the key and
// property encodings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/encoding/v1/property/property_list.h"
#include "db/encoding/v1/values/graph_values.h"
#include "db/execution/execution_context.h"
#include "db/execution/property_lookup.h"
#include "db/execution/stream_bounds.h"
#include "db/execution/values.h"
#include "support/error_of.h"
#include "test_host.h"

namespace quarn::db::execution {
namespace {

using encoding::v1::DataScope;
using encoding::v1::Property;
using testing::TestHost;
using testing_support::error_of;
using AV = ast::PropertyValue;
using E = ast::Expr;
using P = ast::Predicate;
using V = PropertyValue;

const DataScope kScope = DataScope::legacy_unscoped();
constexpr std::int64_t kMinI64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();

planner::NonEmptyString name_of(std::string_view text) {
  return *planner::NonEmptyString::try_new(std::string(text));
}

void put_properties(TestHost& host, ElementRef element, const std::vector<Property>& properties) {
  auto encoded = encoding::v1::encode_properties(properties);
  ASSERT_TRUE(encoded.has_value());
  const base::Bytes key =
      element.kind == ElementRef::Kind::Node
          ? encoding::v1::Key::data(kScope, encoding::v1::NodePropertyKey{element.id}).to_bytes()
          : encoding::v1::Key::data(kScope, encoding::v1::EdgePropertyByIdKey{element.id})
                .to_bytes();
  host.write({{key, *encoded}});
}

void put_endpoints(TestHost& host, std::uint64_t edge, std::uint64_t source, std::uint64_t target) {
  host.write({{TestHost::edge_key(kScope, edge),
               encoding::v1::EdgeEndpointsValue::encode(source, target)}});
}

ExecutionContext read_context(const TestHost& host, planner::ParamBindings params = {}) {
  ExecutionContext context(host.host(), kScope, std::move(params));
  EXPECT_TRUE(context.acquire_request_read_view().has_value());
  return context;
}

std::string debug_of(const std::expected<V, QuarnDbError>& result) {
  if (!result) return result.error().to_string();
  return result->to_debug_string();
}

E lit(AV value) { return E::constant(std::move(value)); }
E ci(std::int64_t v) { return lit(AV::i64(v)); }
E cf(double v) { return lit(AV::f64(v)); }
E cs(std::string v) { return lit(AV::string(std::move(v))); }
P truth(bool holds) { return P::Eq{ci(1), ci(holds ? 1 : 2)}; }
P failing() { return P::Eq{E::param("unbound"), ci(1)}; }

// ---- Values and parameters ----

TEST(ValueConversion, LiteralsKeepTheirKind) {
  struct Case {
    const char* name;
    AV literal;
    V stored;
  };
  const std::vector<Case> cases{
      {"null", AV::null(), V::null()},
      {"date time before the epoch", AV::date_time(-1), V::date_time(-1)},
      {"f32 widened", AV::f32(0.1F), V::f32_widened(0.100000001490116119384765625)},
      {"f32 array stays 32-bit", AV::f32_array({0.1F, 2.5F}), V::f32_array({0.1F, 2.5F})},
      {"i64 array stays typed", AV::i64_array({1, 2}), V::i64_array({1, 2})},
      {"bytes", AV::bytes({1, 2}), V::bytes({1, 2})},
      {"nested", AV::object({{"a", AV::array({AV::i64(1), AV::object({{"b", AV::f32(1.5F)}})})}}),
       V::object({{"a", V::array({V::i64(1), V::object({{"b", V::f32(1.5F)}})})}})},
  };
  for (const Case& c : cases) EXPECT_EQ(ast_to_db_value(c.literal), c.stored) << c.name;
}

TEST(ValueConversion, ParametersNeverBecomeTypedArrays) {
  using Q = ast::QueryValue;
  struct Case {
    const char* name;
    Q parameter;
    V stored;
  };
  const std::vector<Case> cases{
      {"integers", Q(std::vector<Q>{Q(std::int64_t{1}), Q(std::int64_t{2}), Q(std::int64_t{3})}),
       V::array({V::i64(1), V::i64(2), V::i64(3)})},
      {"object",
       Q(Q::ObjectMap{{"a", Q(std::vector<Q>{Q(std::int64_t{1}), Q(std::string("x"))})},
                      {"b", Q()}}),
       V::object({{"a", V::array({V::i64(1), V::string("x")})}, {"b", V::null()}})},
      {"f32 widened", Q(0.1F), V::f32_widened(0.100000001490116119384765625)},
      {"f64", Q(2.5), V::f64(2.5)},
  };
  for (const Case& c : cases) EXPECT_EQ(query_value_to_db_value(c.parameter), c.stored) << c.name;
}

TEST(ParamResolution, LiteralBindingWinsAndUnboundNamesFail) {
  planner::ParamBindings bindings;
  bindings.values.emplace(name_of("x"), ast::QueryValue(std::int64_t{1}));
  bindings.values.emplace(name_of("y"), ast::QueryValue(std::string("param")));
  bindings.properties.emplace(name_of("x"), AV::string("literal"));
  EXPECT_EQ(*param_value_from(bindings, name_of("x")), V::string("literal"));
  const auto first = param_value_from(bindings, name_of("y"));
  const auto second = param_value_from(bindings, name_of("y"));
  EXPECT_EQ(*first, V::string("param"));
  EXPECT_EQ(*first, *second);
  const planner::ParamBindings before = bindings;
  EXPECT_EQ(error_of(param_value_from(bindings, name_of("missing"))).to_string(),
            "Query error: parameter `missing` is not bound");
  EXPECT_EQ(bindings, before);
}

// ---- Expressions ----

TEST(ExpressionEvaluation, ArithmeticAndCase) {
  TestHost host;
  planner::ParamBindings params;
  params.values.emplace(name_of("two"), ast::QueryValue(std::int64_t{2}));
  const ExecutionContext context = read_context(host, params);
  const ExecutionRow row;  // no current element: properties are all missing
  struct Case {
    const char* name;
    E expr;
    std::string expected;
  };
  const std::int64_t big = (std::int64_t{1} << 53) + 1;
  const std::vector<Case> cases{
      {"1 + 2 is F64", E::add(ci(1), ci(2)), V::f64(3.0).to_debug_string()},
      {"2^53 + 1 loses precision", E::add(ci(big), ci(0)),
       V::f64(9007199254740992.0).to_debug_string()},
      {"sub order", E::sub(ci(1), cf(0.5)), V::f64(0.5).to_debug_string()},
      {"mul", E::mul(ci(3), E::param("two")), V::f64(6.0).to_debug_string()},
      {"1 / 0", E::div(ci(1), ci(0)),
       V::f64(std::numeric_limits<double>::infinity()).to_debug_string()},
      {"-1 / 0", E::div(ci(-1), ci(0)),
       V::f64(-std::numeric_limits<double>::infinity()).to_debug_string()},
      {"0 / 0", E::div(ci(0), ci(0)), V::f64(std::nan("")).to_debug_string()},
      {"-7 mod 3", E::mod(ci(-7), ci(3)), "I64(-1)"},
      {"7 mod -3", E::mod(ci(7), ci(-3)), "I64(1)"},
      {"min mod -1", E::mod(ci(kMinI64), ci(-1)), "I64(0)"},
      {"mod by zero", E::mod(ci(7), ci(0)), "Query error: mod right expression must not be zero"},
      {"7.0 mod 2", E::mod(cf(7.0), ci(2)), "Query error: mod left expression must be i64"},
      {"7 mod 2.0", E::mod(ci(7), cf(2.0)), "Query error: mod right expression must be i64"},
      {"mod skips right after a bad left", E::mod(E::property("age"), E::param("nope")),
       "Query error: mod left expression must be i64"},
      {"add evaluates both first", E::add(E::property("age"), E::param("nope")),
       "Query error: parameter `nope` is not bound"},
      {"bool + string", E::add(lit(AV::boolean(true)), cs("x")),
       "Query error: left expression must be numeric"},
      {"1 + now", E::add(ci(1), E::date_time_now()),
       "Query error: right expression must be numeric"},
      {"neg min", E::neg(ci(kMinI64)), V::i64(kMinI64).to_debug_string()},
      {"neg f32", E::neg(lit(AV::f32(1.5F))), V::f64(-1.5).to_debug_string()},
      {"neg 0.0", E::neg(cf(0.0)), V::f64(-0.0).to_debug_string()},
      {"neg date time", E::neg(lit(AV::date_time(5))),
       "Query error: neg expression must be numeric"},
      {"neg null", E::neg(E::property("age")), "Query error: neg expression must be numeric"},
      {"missing property", E::property("age"), "Null"},
      {"empty property", E::property(""),
       "Query error: expression property name must not be empty"},
      {"empty param", E::param(""), "Query error: expression parameter name must not be empty"},
      {"id without element", E::id(), "Query error: id expression has no current element"},
      {"case picks first true arm",
       E::case_of({ast::WhenThen{truth(false), ci(1)}, ast::WhenThen{truth(true), ci(2)}},
                  std::nullopt),
       "I64(2)"},
      {"case without true arm", E::case_of({ast::WhenThen{truth(false), ci(1)}}, std::nullopt),
       "Null"},
      {"case else", E::case_of({}, ci(9)), "I64(9)"},
      {"case arm fails first",
       E::case_of({ast::WhenThen{failing(), ci(1)}, ast::WhenThen{truth(true), ci(2)}},
                  std::nullopt),
       "Query error: parameter `unbound` is not bound"},
      {"case skips unchosen then",
       E::case_of({ast::WhenThen{truth(false), E::param("nope")}}, ci(3)), "I64(3)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(debug_of(context.eval_expr(row, c.expr)), c.expected) << c.name;
}

TEST(ExpressionEvaluation, IdsAndClockReadings) {
  TestHost host;
  host.clock().advance(std::chrono::milliseconds(1'700'000'000'123) +
                       std::chrono::microseconds(900));
  const ExecutionContext context = read_context(host);
  EXPECT_EQ(debug_of(context.eval_expr(ExecutionRow::current(ElementRef::node(42)), E::id())),
            "I64(42)");
  EXPECT_EQ(debug_of(context.eval_expr(ExecutionRow::current(ElementRef::edge(42)), E::id())),
            "I64(42)");
  EXPECT_EQ(
      *context.eval_expr(ExecutionRow::current(ElementRef::node(std::uint64_t{1} << 63)), E::id()),
      V::i64(kMaxI64));
  EXPECT_EQ(*context.eval_expr(ExecutionRow(), E::timestamp()), V::i64(1'700'000'000'123));
  EXPECT_EQ(*context.eval_expr(ExecutionRow(), E::date_time_now()),
            V::date_time(1'700'000'000'123));
  host.clock().advance(std::chrono::seconds(1));
  EXPECT_EQ(*context.eval_expr(ExecutionRow(), E::timestamp()), V::i64(1'700'000'001'123));
}

TEST(ExpressionEvaluation, NestingIsBoundedWithoutExhaustingTheStack) {
  TestHost host;
  const ExecutionContext context = read_context(host);
  const auto nested = [](int levels) {
    E expr = ci(1);
    for (int i = 0; i < levels; ++i) expr = E::neg(std::move(expr));
    return expr;
  };
  EXPECT_EQ(debug_of(context.eval_expr(ExecutionRow(), nested(100))), "I64(1)");
  EXPECT_EQ(debug_of(context.eval_expr(ExecutionRow(), nested(100'000))),
            "Query error: expression nesting exceeds 512 levels");
  P predicate = truth(true);
  for (int i = 0; i < 100'000; ++i) predicate = P::Not{ast::Box<P>(std::move(predicate))};
  EXPECT_EQ(error_of(context.eval_predicate(ExecutionRow(), predicate)).to_string(),
            "Query error: expression nesting exceeds 512 levels");
}

// ---- Row property lookup ----

class RowPropertyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    put_properties(host_, ElementRef::node(1),
                   {{"$label", V::string("person")},
                    {"name", V::string("ada")},
                    {"nothing", V::null()},
                    {"dup", V::i64(1)},
                    {"dup", V::i64(2)},
                    {"address", V::object({{"city", V::string("Paris")},
                                           {"geo", V::object({{"x", V::i64(3)}})}})},
                    {"text", V::string("plain")},
                    {"$distance", V::f64(9.0)}});
    put_properties(host_, ElementRef::node(2),
                   {{"address", V::object({{"city", V::string("Rome")}})},
                    {"address.city", V::string("whole")}});
    put_properties(host_, ElementRef::edge(10), {{"weight", V::f64(0.5)}});
    put_endpoints(host_, 10, 1, 2);
    put_properties(host_, ElementRef::edge(11), {{"$from", V::i64(99)}});
  }

  TestHost host_;
};

TEST_F(RowPropertyTest, LookupTable) {
  const ExecutionContext context = read_context(host_);
  RowVirtualProperties distance;
  distance.values.emplace(name_of("$distance"), V::f64(0.25));
  struct Case {
    const char* name;
    ExecutionRow row;
    std::string property;
    std::optional<V> expected;
  };
  const ExecutionRow node1 = ExecutionRow::current(ElementRef::node(1));
  const ExecutionRow node2 = ExecutionRow::current(ElementRef::node(2));
  const ExecutionRow edge10 = ExecutionRow::current(ElementRef::edge(10));
  const ExecutionRow edge11 = ExecutionRow::current(ElementRef::edge(11));
  const std::vector<Case> cases{
      {"$id", node1, "$id", V::i64(1)},
      {"$id clamps", ExecutionRow::current(ElementRef::node(~std::uint64_t{0})), "$id",
       V::i64(kMaxI64)},
      {"no element", ExecutionRow(), "$id", std::nullopt},
      {"no element stored", ExecutionRow(), "name", std::nullopt},
      {"stored", node1, "name", V::string("ada")},
      {"stored null", node1, "nothing", V::null()},
      {"label", node1, "$label", V::string("person")},
      {"first duplicate", node1, "dup", V::i64(1)},
      {"missing", node1, "age", std::nullopt},
      {"dotted", node1, "address.city", V::string("Paris")},
      {"two dots", node1, "address.geo.x", V::i64(3)},
      {"whole dotted name first", node2, "address.city", V::string("whole")},
      {"leading dot", node1, ".address", std::nullopt},
      {"trailing dot", node1, "address.", std::nullopt},
      {"doubled dot", node1, "address..city", std::nullopt},
      {"through a string", node1, "text.x", std::nullopt},
      {"virtual wins", ExecutionRow::current_with_virtual_properties(ElementRef::node(1), distance),
       "$distance", V::f64(0.25)},
      {"virtual on an element without row",
       ExecutionRow::current_with_virtual_properties(ElementRef::node(3), distance), "$distance",
       V::f64(0.25)},
      {"node $from is a name", node1, "$from", std::nullopt},
      {"edge $from", edge10, "$from", V::i64(1)},
      {"edge $to", edge10, "$to", V::i64(2)},
      {"edge $from.name", edge10, "$from.name", V::string("ada")},
      {"edge $to.$id", edge10, "$to.$id", V::i64(2)},
      {"edge $to. alone", edge10, "$to.", std::nullopt},
      {"edge $from dotted", edge10, "$from.address.city", V::string("Paris")},
      {"edge stored", edge10, "weight", V::f64(0.5)},
      {"edge without endpoints", edge11, "$from", std::nullopt},
      {"edge without endpoints path", edge11, "$to.name", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = context.row_property(c.row, c.property);
    ASSERT_TRUE(found.has_value()) << c.name << ": " << found.error().to_string();
    EXPECT_EQ(*found, c.expected) << c.name;
  }
}

TEST_F(RowPropertyTest, BadBytesAndMissingViewsAreErrors) {
  host_.write({{encoding::v1::Key::data(kScope, encoding::v1::NodePropertyKey{5}).to_bytes(),
                base::Bytes::from_string("\xff\xff\xff")},
               {TestHost::edge_key(kScope, 12), base::Bytes::from_string("short")}});
  const ExecutionContext context = read_context(host_);
  EXPECT_EQ(
      error_of(context.row_property(ExecutionRow::current(ElementRef::node(5)), "name")).kind(),
      QuarnDbError::Kind::Encoding);
  EXPECT_EQ(
      error_of(context.row_property(ExecutionRow::current(ElementRef::edge(12)), "$from")).kind(),
      QuarnDbError::Kind::Encoding);
  const ExecutionContext no_view(host_.host(), kScope, {});
  EXPECT_EQ(error_of(no_view.row_property(ExecutionRow::current(ElementRef::edge(10)), "$to"))
                .to_string(),
            "Storage invariant violated: edge endpoints read escaped its request read view");
  EXPECT_EQ(error_of(no_view.row_property(ExecutionRow::current(ElementRef::node(1)), "name"))
                .to_string(),
            "Storage invariant violated: storage read escaped its request read view");
  EXPECT_EQ(label_property_name(), "$label");
}

// ---- Predicates ----

TEST_F(RowPropertyTest, PredicateTable) {
  const ExecutionContext context = read_context(host_);
  const ExecutionRow row = ExecutionRow::current(ElementRef::node(1));
  const double nan = std::nan("");
  struct Case {
    const char* name;
    P predicate;
    std::string expected;
  };
  const E age = E::property("age");
  const std::vector<Case> cases{
      {"1 eq 1.0", P::Eq{ci(1), cf(1.0)}, "true"},
      {"date time eq i64", P::Eq{lit(AV::date_time(5)), ci(5)}, "false"},
      {"null eq null", P::Eq{age, E::property("nothing")}, "true"},
      {"nan eq nan", P::Eq{cf(nan), cf(nan)}, "false"},
      {"nan neq nan", P::Neq{cf(nan), cf(nan)}, "true"},
      {"b gt a", P::Gt{cs("b"), cs("a")}, "true"},
      {"B lt a", P::Lt{cs("B"), cs("a")}, "true"},
      {"ab lt abc", P::Lt{cs("ab"), cs("abc")}, "true"},
      {"string gte i64", P::Gte{cs("x"), ci(1)}, "true"},
      {"string lte i64", P::Lte{cs("x"), ci(1)}, "true"},
      {"string gt i64", P::Gt{cs("x"), ci(1)}, "false"},
      {"string lt i64", P::Lt{cs("x"), ci(1)}, "false"},
      {"missing gte 30", P::Gte{age, ci(30)}, "true"},
      {"missing gt 30", P::Gt{age, ci(30)}, "false"},
      {"missing between", P::Between{age, ci(18), ci(65)}, "true"},
      {"between at min", P::Between{ci(18), ci(18), ci(65)}, "true"},
      {"between at max", P::Between{ci(65), ci(18), ci(65)}, "true"},
      {"between crossed bounds", P::Between{ci(40), ci(65), ci(18)}, "false"},
      {"between nan", P::Between{cf(nan), ci(65), ci(18)}, "true"},
      {"between skips max", P::Between{ci(1), ci(18), E::param("nope")}, "false"},
      {"f32 1.1 eq f64 1.1", P::Eq{lit(AV::f32(1.1F)), cf(1.1)}, "false"},
      {"f32 0.5 eq f64 0.5", P::Eq{lit(AV::f32(0.5F)), cf(0.5)}, "true"},
      {"is_null missing", P::IsNull{"age"}, "true"},
      {"has_key missing", P::HasKey{"age"}, "false"},
      {"has_key null", P::HasKey{"nothing"}, "true"},
      {"is_null null", P::IsNull{"nothing"}, "true"},
      {"is_not_null null", P::IsNotNull{"nothing"}, "false"},
      {"is_not_null name", P::IsNotNull{"name"}, "true"},
      {"has_key dotted", P::HasKey{"address.city"}, "true"},
      {"has_key $id", P::HasKey{"$id"}, "true"},
      {"has_key empty", P::HasKey{""}, "Query error: predicate property name must not be empty"},
      {"and empty", P::And{{}}, "true"},
      {"or empty", P::Or{{}}, "false"},
      {"and stops at false", P::And{{truth(false), failing()}}, "false"},
      {"and fails first", P::And{{failing(), truth(false)}},
       "Query error: parameter `unbound` is not bound"},
      {"or stops at true", P::Or{{truth(true), failing()}}, "true"},
      {"not fails", P::Not{failing()}, "Query error: parameter `unbound` is not bound"},
      {"not", P::Not{truth(false)}, "true"},
      {"starts_with number", P::StartsWith{ci(1), cs("")}, "false"},
      {"starts_with empty", P::StartsWith{cs(""), cs("")}, "true"},
      {"starts_with evaluates both", P::StartsWith{ci(1), E::param("nope")},
       "Query error: parameter `nope` is not bound"},
      {"ends_with", P::EndsWith{cs("abc"), cs("bc")}, "true"},
      {"ends_with longer", P::EndsWith{cs("bc"), cs("abc")}, "false"},
      {"contains is case-sensitive", P::Contains{cs("abc"), cs("ABC")}, "false"},
      {"contains", P::Contains{E::property("name"), cs("d")}, "true"},
      {"contains string array", P::Contains{lit(AV::string_array({"abc"})), cs("a")}, "false"},
      {"is_in i64 array", P::IsIn{cf(2.0), lit(AV::i64_array({1, 2}))}, "true"},
      {"is_in f64 array", P::IsIn{cf(1.0), lit(AV::f64_array({1.0}))}, "false"},
      {"is_in mixed array", P::IsIn{cs("a"), lit(AV::array({AV::i64(1), AV::string("a")}))},
       "true"},
      {"is_in string array", P::IsIn{E::property("name"), lit(AV::string_array({"bob", "ada"}))},
       "true"},
      {"is_in scalar", P::IsIn{ci(5), ci(5)}, "true"},
      {"is_in empty", P::IsIn{ci(5), lit(AV::array({}))}, "false"},
  };
  for (const Case& c : cases) {
    const auto result = context.eval_predicate(row, c.predicate);
    const std::string got = result ? (*result ? "true" : "false") : result.error().to_string();
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // compare with an operator gives exactly the named form.
  const std::vector<std::pair<E, E>> operands{
      {ci(1), cf(2.0)}, {cs("b"), cs("a")}, {cs("x"), ci(1)}, {cf(nan), ci(1)}, {ci(3), ci(3)}};
  for (const auto& [left, right] : operands) {
    const std::vector<std::pair<ast::CompareOp, P>> forms{
        {ast::CompareOp::Eq, P::Eq{left, right}}, {ast::CompareOp::Neq, P::Neq{left, right}},
        {ast::CompareOp::Gt, P::Gt{left, right}}, {ast::CompareOp::Gte, P::Gte{left, right}},
        {ast::CompareOp::Lt, P::Lt{left, right}}, {ast::CompareOp::Lte, P::Lte{left, right}},
    };
    for (const auto& [op, named] : forms) {
      EXPECT_EQ(*context.eval_predicate(row, P::Compare{left, op, right}),
                *context.eval_predicate(row, named));
    }
  }
}

// ---- Filter and windows ----

std::vector<ExecutionRow> node_rows(std::initializer_list<std::uint64_t> ids) {
  std::vector<ExecutionRow> rows;
  for (const std::uint64_t id : ids) rows.push_back(ExecutionRow::current(ElementRef::node(id)));
  return rows;
}

TEST(FilterStep, KeepsMatchingRowsInOrderAndStopsAtTheFirstError) {
  TestHost host;
  put_properties(host, ElementRef::node(1), {{"age", V::i64(40)}});
  put_properties(host, ElementRef::node(2), {{"age", V::i64(20)}});
  put_properties(host, ElementRef::node(3), {{"age", V::string("x")}});
  put_properties(host, ElementRef::node(4), {{"age", V::i64(50)}});
  ExecutionContext context = read_context(host);
  const P older = P::Gt{E::property("age"), ci(30)};

  EXPECT_EQ(*context.filter(older, ExecutionValue::stream({})), ExecutionValue::stream({}));
  RowVirtualProperties extra;
  extra.values.emplace(name_of("$distance"), V::f64(1.0));
  std::vector<ExecutionRow> input = node_rows({4, 2, 1});
  input[0] = ExecutionRow::current_with_virtual_properties(ElementRef::node(4), extra);
  input[0].set_sack(V::i64(7));
  const auto kept = context.filter(older, ExecutionValue::stream(input));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, ExecutionValue::stream({input[0], input[2]}));

  // mod of a string fails on the third row.
  const P failing_on_text = P::Eq{E::mod(E::property("age"), ci(7)), ci(1)};
  EXPECT_EQ(
      error_of(context.filter(failing_on_text, ExecutionValue::stream(node_rows({1, 2, 3, 4}))))
          .to_string(),
      "Query error: mod left expression must be i64");

  EXPECT_EQ(error_of(context.filter(older, ExecutionValue::folded_stream({}))).to_string(),
            "Query error: filter expected stream input, got folded stream; use unfold first");
  EXPECT_EQ(error_of(context.filter(older, ExecutionValue::count(3))).to_string(),
            "Query error: filter expected stream input, got Count(3)");

  // Routed through the dispatch.
  const planner::ExecOp op = planner::ExecOp::Filter{planner::PredicatePlan{older}};
  EXPECT_EQ(*context.execute_op(op, ExecutionValue::stream(node_rows({1, 2}))),
            ExecutionValue::stream(node_rows({1})));
}

planner::StreamBoundPlan bound_expr(E expr) {
  return planner::StreamBoundPlan(planner::ExprPlan{std::move(expr)});
}

TEST(StreamBounds, BoundEvaluation) {
  planner::ParamBindings params;
  params.values.emplace(name_of("two"), ast::QueryValue(std::int64_t{2}));
  params.values.emplace(name_of("minus"), ast::QueryValue(std::int64_t{-1}));
  params.values.emplace(name_of("float"), ast::QueryValue(2.0));
  struct Case {
    const char* name;
    planner::StreamBoundPlan bound;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"literal", planner::StreamBoundPlan(std::uint64_t{7}), "7"},
      {"constant", bound_expr(ci(3)), "3"},
      {"negative constant", bound_expr(ci(-4)), "Query error: stream bound expression returned -4"},
      {"f64 constant", bound_expr(cf(3.0)),
       "Query error: unsupported stream bound expression " + ast::debug_string(cf(3.0))},
      {"param", bound_expr(E::param("two")), "2"},
      {"negative param", bound_expr(E::param("minus")),
       "Query error: stream bound expression returned -1"},
      {"f64 param", bound_expr(E::param("float")), "Query error: parameter `float` is not an i64"},
      {"unbound", bound_expr(E::param("nope")), "Query error: parameter `nope` is not bound"},
      {"empty param", bound_expr(E::param("")),
       "Query error: stream bound parameter name must not be empty"},
      {"arithmetic", bound_expr(E::add(E::param("two"), ci(1))),
       "Query error: unsupported stream bound expression " +
           ast::debug_string(E::add(E::param("two"), ci(1)))},
  };
  for (const Case& c : cases) {
    const auto result = eval_stream_bound(c.bound, params);
    EXPECT_EQ(result ? std::to_string(*result) : result.error().to_string(), c.expected) << c.name;
  }
}

TEST(StreamBounds, WindowsOverRowsAndScalars) {
  TestHost host;
  planner::ParamBindings params;
  params.values.emplace(name_of("two"), ast::QueryValue(std::int64_t{2}));
  params.values.emplace(name_of("seven"), ast::QueryValue(std::int64_t{7}));
  ExecutionContext context = read_context(host, params);
  const auto ten = [] { return ExecutionValue::stream(node_rows({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})); };
  const auto window = [](std::uint64_t start, std::uint64_t end) {
    return *planner::StreamRangePlan::literal(start, end);
  };
  // A window with an expression bound; only such a window can end before it starts.
  const auto dynamic = [](ast::StreamBound start, ast::StreamBound end) {
    return *planner::StreamRangePlan::create(start, end);
  };
  const auto one_value = [](V value) {
    return ExecutionValue::scalars({ExecutionScalar::value(std::move(value))});
  };
  struct Case {
    const char* name;
    std::expected<ExecutionValue, QuarnDbError> result;
    std::expected<ExecutionValue, QuarnDbError> expected;
  };
  using U = std::unexpected<QuarnDbError>;
  const auto query = [](std::string text) { return U(QuarnDbError::query(std::move(text))); };
  std::vector<Case> cases;
  cases.push_back({"limit 0", context.limit(ten(), std::uint64_t{0}), ExecutionValue::stream({})});
  cases.push_back({"limit param", context.limit(ten(), bound_expr(E::param("two"))),
                   ExecutionValue::stream(node_rows({0, 1}))});
  cases.push_back({"skip 0", context.skip(ten(), std::uint64_t{0}), ten()});
  cases.push_back({"skip past end",
                   context.skip(ExecutionValue::stream(node_rows({1, 2, 3})), std::uint64_t{10}),
                   ExecutionValue::stream({})});
  cases.push_back({"range 2..5", context.range(ten(), window(2, 5)),
                   ExecutionValue::stream(node_rows({2, 3, 4}))});
  cases.push_back({"range 5..5", context.range(ten(), window(5, 5)), ExecutionValue::stream({})});
  cases.push_back({"range 7..3", context.range(ten(), dynamic(E::param("seven"), std::uint64_t{3})),
                   ExecutionValue::stream({})});
  cases.push_back({"range 8..20", context.range(ten(), window(8, 20)),
                   ExecutionValue::stream(node_rows({8, 9}))});
  cases.push_back({"limit 1 of count", context.limit(ExecutionValue::count(7), std::uint64_t{1}),
                   one_value(V::i64(7))});
  cases.push_back({"skip 1 of count", context.skip(ExecutionValue::count(7), std::uint64_t{1}),
                   ExecutionValue::scalars({})});
  cases.push_back({"limit 5 of bool",
                   context.limit(ExecutionValue::boolean(true), std::uint64_t{5}),
                   one_value(V::boolean(true))});
  cases.push_back({"bound error first",
                   context.skip(ExecutionValue::folded_stream({}), bound_expr(E::param("nope"))),
                   query("parameter `nope` is not bound")});
  cases.push_back({"dynamic start error first",
                   context.range(ten(), dynamic(E::param("a"), E::param("b"))),
                   query("parameter `a` is not bound")});
  cases.push_back({"dynamic window",
                   context.range(ten(), dynamic(E::param("two"), std::uint64_t{4})),
                   ExecutionValue::stream(node_rows({2, 3}))});
  for (const char* op : {"skip", "limit", "range"}) {
    const std::string name(op);
    const auto run = [&](ExecutionValue input) {
      if (name == "skip") return context.skip(std::move(input), std::uint64_t{1});
      if (name == "limit") return context.limit(std::move(input), std::uint64_t{1});
      return context.range(std::move(input), window(0, 1));
    };
    cases.push_back({op, run(ExecutionValue::folded_stream({})),
                     query(name + " expected stream input, got folded stream; use unfold first")});
    cases.push_back(
        {op,
         run(ExecutionValue::index_ddl_receipt(IndexDdlReceipt{IndexDdlReceipt::AlreadyActive{
             index_v2::model::IndexId(4), index_v2::model::IndexGenerationId(2)}})),
         query(name + " cannot consume an index lifecycle value")});
  }
  for (const Case& c : cases) {
    ASSERT_EQ(c.result.has_value(), c.expected.has_value()) << c.name;
    if (c.expected) {
      EXPECT_EQ(*c.result, *c.expected) << c.name;
    } else {
      EXPECT_EQ(c.result.error().to_string(), c.expected.error().to_string()) << c.name;
    }
  }
  // Routed through the dispatch.
  EXPECT_EQ(*context.execute_op(planner::ExecOp::Limit{std::uint64_t{1}}, ten()),
            ExecutionValue::stream(node_rows({0})));
  EXPECT_EQ(*context.execute_op(planner::ExecOp::Skip{std::uint64_t{9}}, ten()),
            ExecutionValue::stream(node_rows({9})));
  EXPECT_EQ(*context.execute_op(planner::ExecOp::Range{window(1, 2)}, ten()),
            ExecutionValue::stream(node_rows({1})));
}

}  // namespace
}  // namespace quarn::db::execution
