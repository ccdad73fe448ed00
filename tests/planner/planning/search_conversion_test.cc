// Text and vector search steps converted against a small catalog: the
// index lookup, tenant scoping, query input and result count, with the
// exact messages and the order in which the checks fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog_fixture.h"
#include "conversion_fixtures.h"
#include "planner/planning/native/search.h"

namespace quarn::planner::native {
namespace {

using namespace testing;
using catalog::SearchIndexKind;

// Doc.body (text) and Doc.emb (vector) unscoped; Note.body (text) scoped by
// `tenant`; LINK.w (edge vector) scoped by `org`; LINK.note (edge text).
PlannerContext search_context() {
  PlannerContext context;
  context.catalog = planner::testing::catalog_of({
      R"({"node_text":{"label":"Doc","property":"body","tenant_property":null}})",
      R"({"node_vector":{"label":"Doc","property":"emb","dimension":2,"metric":"cosine","tenant_property":null}})",
      R"({"node_text":{"label":"Note","property":"body","tenant_property":"tenant"}})",
      R"({"edge_vector":{"label":"LINK","property":"w","dimension":2,"metric":"euclidean","tenant_property":"org"}})",
      R"({"edge_text":{"label":"LINK","property":"note","tenant_property":null}})",
  });
  return context;
}

const std::string kGraph = R"({"value":{"string":"graph"}})";
const std::string kVector = R"({"value":{"f32_array":[0.5,1]}})";

// A search step in the request's object form.
std::string search(const std::string& step, const std::string& label, const std::string& property,
                   const std::string& tenant, const std::string& query, const std::string& k) {
  const bool text = step.starts_with("text");
  return R"({")" + step + R"(":{"label":")" + label + R"(","property":")" + property + R"(","tenant_value":)" +
         tenant + (text ? R"(,"query_text":)" : R"(,"query_vector":)") + query + R"(,"k":)" + k + "}}";
}

std::string k_literal(std::uint64_t n) { return R"({"literal":)" + std::to_string(n) + "}"; }
std::string k_expr(const std::string& expr) { return R"({"expr":)" + expr + "}"; }

NonEmptyString id(const std::string& text) { return name(text); }

SearchIndexPlan unscoped(const std::string& index) { return {id(index), SearchTenantPlan::Unscoped{}}; }

LogicalExpr node_text(const std::string& label, const std::string& property, SearchIndexPlan index,
                      TextQueryInputPlan query, SearchLimitPlan k) {
  return node_path(NodeAccessPlan::TextSearch{{name(label), name(property)}, std::move(index), std::move(query),
                                              std::move(k)});
}

SearchLimitPlan literal(std::uint64_t n) { return *SearchLimitPlan::literal(n); }
VectorQueryInputPlan vector_input() { return *SearchVector::create({0.5F, 1.0F}); }

struct Case {
  std::string root;
  std::string outcome;
};

void expect_outcomes(const std::vector<Case>& cases) {
  const PlannerContext context = search_context();
  for (const Case& c : cases) EXPECT_EQ(convert_entry(c.root, context), c.outcome) << c.root;
}

TEST(SearchConversion, SourcesOverNodesAndEdges) {
  const std::string tenant_param = R"({"expr":{"param":"t"}})";
  expect_outcomes({
      {search("text_search_nodes", "Doc", "body", "null", kGraph, k_literal(5)),
       text(node_text("Doc", "body", unscoped("text:node:Doc:body"), name("graph"), literal(5)))},
      {search("vector_search_nodes", "Doc", "emb", "null", kVector, k_expr(R"({"param":"k"})")),
       text(node_path(NodeAccessPlan::VectorSearch{{name("Doc"), name("emb")},
                                                   unscoped("vector:node:Doc:emb"),
                                                   vector_input(),
                                                   SearchLimitPlan::expr(ExprPlan{expr(R"({"param":"k"})")})}))},
      // A scoped index without a tenant value searches every tenant.
      {search("text_search_nodes", "Note", "body", "null", kGraph, k_expr(R"({"constant":{"i64":10}})")),
       text(node_text("Note", "body", {id("text:node:Note:body"), SearchTenantPlan::Scoped{name("tenant")}},
                      name("graph"), literal(10)))},
      {search("text_search_nodes", "Note", "body", tenant_param, k_expr(R"({"param":"q"})"), k_literal(1)),
       text(node_text("Note", "body",
                      {id("text:node:Note:body"),
                       SearchTenantPlan::ScopedValue{name("tenant"), ExprPlan{expr(R"({"param":"t"})")}}},
                      ExprPlan{expr(R"({"param":"q"})")}, literal(1)))},
      // A constant tenant expression is planned as its literal.
      {search("vector_search_edges", "LINK", "w", R"({"expr":{"constant":{"string":"acme"}}})", kVector,
              k_literal(3)),
       text(edge_path(EdgeAccessPlan::VectorSearch{
           {name("LINK"), name("w")},
           {id("vector:edge:LINK:w"),
            SearchTenantPlan::ScopedValue{name("org"),
                                          SearchTenantValuePlan::Value{ast::PropertyValue::string("acme")}}},
           vector_input(),
           literal(3)}))},
      {search("text_search_edges", "LINK", "note", "null", kGraph, k_literal(2)),
       text(edge_path(EdgeAccessPlan::TextSearch{
           {name("LINK"), name("note")}, unscoped("text:edge:LINK:note"), name("graph"), literal(2)}))},
  });
}

TEST(SearchConversion, Failures) {
  const std::string null_tenant = R"({"value":"null"})";
  const std::string tenant = R"({"value":{"string":"t1"}})";
  expect_outcomes({
      // Names first, label before property.
      {search("text_search_nodes", "", "", "null", kGraph, k_literal(1)),
       error_text("label name must not be empty")},
      {search("vector_search_edges", "LINK", "", "null", kVector, k_literal(1)),
       error_text("property name must not be empty")},
      // The lookup compares element kind, label and property: a vector
      // index on the same key does not serve a text search.
      {search("text_search_nodes", "Doc", "emb", "null", kGraph, k_literal(1)),
       error_text("missing Node text index for `Doc.emb`")},
      {search("vector_search_edges", "LINK", "note", "null", kVector, k_literal(1)),
       error_text("missing Edge vector index for `LINK.note`")},
      {search("text_search_edges", "Doc", "body", "null", kGraph, k_literal(1)),
       error_text("missing Edge text index for `Doc.body`")},
      // Tenant values.
      {search("text_search_nodes", "Doc", "body", tenant, kGraph, k_literal(1)),
       error_text("text search index `text:node:Doc:body` is not tenant-scoped")},
      {search("text_search_nodes", "Doc", "body", null_tenant, kGraph, k_literal(1)),
       error_text("text search index `text:node:Doc:body` is not tenant-scoped")},
      {search("text_search_nodes", "Note", "body", null_tenant, kGraph, k_literal(1)),
       error_text("text search tenant value must be non-null property input")},
      {search("vector_search_edges", "LINK", "w", R"({"expr":{"constant":"null"}})", kVector, k_literal(1)),
       error_text("vector search tenant value must be non-null property input")},
      {search("text_search_nodes", "Note", "body", R"({"expr":{"param":""}})", kGraph, k_literal(1)),
       error_text("param name must not be empty")},
      // Query inputs.
      {search("text_search_nodes", "Doc", "body", "null", R"({"value":{"i64":1}})", k_literal(1)),
       error_text("text search query input must be non-empty string")},
      {search("vector_search_nodes", "Doc", "emb", "null", R"({"value":{"f32_array":[]}})", k_literal(1)),
       error_text("vector search query input must be non-empty finite f32 array")},
      // Result counts.
      {search("text_search_nodes", "Doc", "body", "null", kGraph, k_literal(0)),
       error_text("text search result count must be positive, got 0")},
      {search("vector_search_nodes", "Doc", "emb", "null", kVector, k_expr(R"({"constant":{"i64":0}})")),
       error_text("vector search result count must be positive, got 0")},
      {search("vector_search_nodes", "Doc", "emb", "null", kVector, k_expr(R"({"constant":{"i64":-5}})")),
       error_text("vector search result count must be positive integer")},
      {search("text_search_nodes", "Doc", "body", "null", kGraph, k_expr(R"({"constant":{"f64":3.0}})")),
       error_text("text search result count must be positive integer")},
      {search("text_search_nodes", "Doc", "body", "null", kGraph, k_expr(R"({"param":""})")),
       error_text("param name must not be empty")},
      // Order of the checks: index, tenant, query, count.
      {search("text_search_nodes", "Doc", "emb", tenant, R"({"value":{"i64":1}})", k_literal(0)),
       error_text("missing Node text index for `Doc.emb`")},
      {search("text_search_nodes", "Doc", "body", tenant, R"({"value":{"i64":1}})", k_literal(0)),
       error_text("text search index `text:node:Doc:body` is not tenant-scoped")},
      {search("text_search_nodes", "Doc", "body", "null", R"({"value":{"i64":1}})", k_literal(0)),
       error_text("text search query input must be non-empty string")},
  });
}

TEST(SearchConversion, TenantScopeTable) {
  const NonEmptyString index = id("text:node:Doc:body");
  const NonEmptyString tenant = name("tenant");
  const SearchTenantValuePlan value = SearchTenantValuePlan::Value{ast::PropertyValue::string("t1")};
  const SearchTenantValuePlan null = SearchTenantValuePlan::Value{ast::PropertyValue::null()};
  const SearchTenantValuePlan param = ExprPlan{expr(R"({"param":"t"})")};
  auto outcome = [&](std::optional<NonEmptyString> scope, std::optional<SearchTenantValuePlan> v) -> std::string {
    auto plan = tenant_input_from_scope(index, scope, std::move(v), SearchIndexKind::Text);
    if (!plan) return error_text(plan.error().message());
    return ast::canonical_json(*plan);
  };
  EXPECT_EQ(outcome(std::nullopt, std::nullopt), R"("unscoped")");
  EXPECT_EQ(outcome(std::nullopt, value), error_text("text search index `text:node:Doc:body` is not tenant-scoped"));
  EXPECT_EQ(outcome(tenant, std::nullopt), R"({"scoped":{"property":"tenant"}})");
  EXPECT_EQ(outcome(tenant, null), error_text("text search tenant value must be non-null property input"));
  EXPECT_EQ(outcome(tenant, value), R"({"scoped_value":{"property":"tenant","value":{"value":{"string":"t1"}}}})");
  EXPECT_EQ(outcome(tenant, param), R"({"scoped_value":{"property":"tenant","value":{"expr":{"param":"t"}}}})");
}

// A window over a search narrows with the search's k only in the rules;
// the conversion keeps the window over the search as written.
TEST(SearchConversion, WindowOverSearch) {
  const std::string root =
      R"({"range":[)" + search("text_search_nodes", "Doc", "body", "null", kGraph, k_literal(50)) +
      R"(,{"literal":0},{"literal":10}]})";
  EXPECT_EQ(convert_entry(root, search_context()),
            text(AccessWindow{node_path(NodeAccessPlan::TextSearch{{name("Doc"), name("body")},
                                                                   unscoped("text:node:Doc:body"),
                                                                   name("graph"),
                                                                   literal(50)}),
                              {0, 10}}));
}

}  // namespace
}  // namespace quarn::planner::native
