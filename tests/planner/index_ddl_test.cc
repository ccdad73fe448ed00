#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ast/canonical_json.h"
#include "planner/ir/index_ddl.h"
#include "support/python_oracle.h"

namespace quarn::planner {
namespace {

NonEmptyString name(const std::string& text) { return *NonEmptyString::try_new(text); }
catalog::ScopedPropertyKey key(const char* label, const char* property) {
  return *catalog::ScopedPropertyKey::try_new(label, property);
}

// Canonical UUID texts from Python's uuid module: random ones, and ones
// built from chosen fields (all-ones, a single set bit).
std::vector<std::string> python_uuids() {
  std::istringstream output(quarn::testing::run_python_code(
      "import uuid\n"
      "for _ in range(16): print(uuid.uuid4())\n"
      "print(uuid.uuid1())\n"
      "print(uuid.UUID(int=1))\n"
      "print(uuid.UUID(int=(1 << 128) - 1))\n"
      "print(uuid.uuid5(uuid.NAMESPACE_DNS, \"quarn.example\"))"));
  std::vector<std::string> out;
  for (std::string text; std::getline(output, text);) out.push_back(text);
  EXPECT_EQ(out.size(), 20u) << "python3 oracle gave no answer";
  return out;
}

TEST(IndexOperationId, AcceptsCanonicalUuidsFromPython) {
  for (const std::string& text : python_uuids()) {
    auto id = IndexOperationId::create(text);
    ASSERT_TRUE(id.has_value()) << text;
    EXPECT_EQ(ast::canonical_json(*id), "\"" + text + "\"");
  }
}

TEST(IndexOperationId, RefusesEverythingElse) {
  const std::string good = "123e4567-e89b-42d3-a456-426614174000";
  ASSERT_TRUE(IndexOperationId::create(good).has_value());
  std::string with_nul = good;
  with_nul[3] = '\0';
  std::string non_ascii = good;
  non_ascii.replace(0, 2, "\xc3\xa9");
  const std::vector<std::string> refused = {
      "123E4567-e89b-42d3-a456-426614174000",    // uppercase digit
      "{123e4567-e89b-42d3-a456-426614174000}",  // braces
      "123e4567e89b42d3a456426614174000",        // no hyphens
      good.substr(1),                            // 35 bytes
      good + "0",                                // 37 bytes
      "00000000-0000-0000-0000-000000000000",    // nil
      "123e4567-e89b-42d3-a456_426614174000",    // wrong separator
      "123e4567-e89b-42d3-a4566-42661417400",    // hyphen moved
      "g23e4567-e89b-42d3-a456-426614174000",    // not hex
      with_nul,
      non_ascii,
      "",
  };
  for (const std::string& text : refused) {
    auto id = IndexOperationId::create(text);
    ASSERT_FALSE(id.has_value()) << text;
    EXPECT_EQ(id.error().variant_number(), 0u);
    EXPECT_EQ(id.error().message(),
              "invalid index operation ID `" + text + "`: expected a non-nil canonical lowercase UUID");
  }
  // Reads only the given bytes: a valid prefix of a longer buffer is judged
  // by its own length.
  EXPECT_TRUE(IndexOperationId::create(std::string_view(good + "ffff").substr(0, 36)).has_value());
}

TEST(IndexDdlPlan, CanonicalForms) {
  const auto dim = *VectorIndexDimension::create(3);
  EXPECT_FALSE(VectorIndexDimension::create(0).has_value());
  struct Case {
    IndexDdlPlan plan;
    const char* json;
  };
  const std::vector<Case> cases = {
      {IndexDdlPlan::Create{{IndexDdlCreateSpec::NodeEquality{key("P", "email"), catalog::IndexUniqueness::Unique}},
                            IndexDdlMode::ErrorIfExists},
       R"({"create":{"spec":{"node_equality":{"key":{"label":"P","property":"email"},"uniqueness":"unique"}},)"
       R"("mode":"error_if_exists"}})"},
      {IndexDdlPlan::Create{{IndexDdlCreateSpec::EdgeEquality{key("R", "w")}}, IndexDdlMode::IfNotExists},
       R"({"create":{"spec":{"edge_equality":{"key":{"label":"R","property":"w"}}},"mode":"if_not_exists"}})"},
      {IndexDdlPlan::Create{{IndexDdlCreateSpec::NodeRange{
                                *catalog::ScopedPropertyDirectionKey::try_new("P", "age", ast::RangeIndexDirection::Desc)}},
                            IndexDdlMode::IfNotExists},
       R"({"create":{"spec":{"node_range":{"key":{"label":"P","property":"age","direction":"desc"}}},)"
       R"("mode":"if_not_exists"}})"},
      {IndexDdlPlan::Create{{IndexDdlCreateSpec::NodeVector{key("D", "e"), dim, VectorIndexMetric::Cosine,
                                                             catalog::SearchIndexScope::Unscoped{}}},
                            IndexDdlMode::ErrorIfExists},
       R"({"create":{"spec":{"node_vector":{"key":{"label":"D","property":"e"},"dimension":3,"metric":"cosine",)"
       R"("scope":"unscoped"}},"mode":"error_if_exists"}})"},
      {IndexDdlPlan::Create{{IndexDdlCreateSpec::EdgeText{key("R", "t"),
                                                           catalog::SearchIndexScope::Tenant{name("tenant")}}},
                            IndexDdlMode::ErrorIfExists},
       R"({"create":{"spec":{"edge_text":{"key":{"label":"R","property":"t"},)"
       R"("scope":{"tenant":{"property":"tenant"}}}},"mode":"error_if_exists"}})"},
      {IndexDdlPlan::Drop{{IndexDdlDropSpec::NodeVector{key("D", "e")}}},
       R"({"drop":{"spec":{"node_vector":{"key":{"label":"D","property":"e"}}}}})"},
      {IndexDdlPlan::Drop{{IndexDdlDropSpec::NodeEquality{key("P", "e"), catalog::IndexUniqueness::NonUnique}}},
       R"({"drop":{"spec":{"node_equality":{"key":{"label":"P","property":"e"},"uniqueness":"non_unique"}}}})"},
      {IndexDdlPlan::GetOperation{*IndexOperationId::create("123e4567-e89b-42d3-a456-426614174000")},
       R"({"get_operation":{"operation_id":"123e4567-e89b-42d3-a456-426614174000"}})"},
      {IndexDdlPlan::RetryOperation{*IndexOperationId::create("123e4567-e89b-42d3-a456-426614174000")},
       R"({"retry_operation":{"operation_id":"123e4567-e89b-42d3-a456-426614174000"}})"},
      {IndexDdlPlan::AbortOperation{*IndexOperationId::create("123e4567-e89b-42d3-a456-426614174000")},
       R"({"abort_operation":{"operation_id":"123e4567-e89b-42d3-a456-426614174000"}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(ast::canonical_json(c.plan), c.json);
  EXPECT_NE(IndexDdlPlan(IndexDdlPlan::Drop{{IndexDdlDropSpec::NodeVector{key("D", "e")}}}),
            IndexDdlPlan(IndexDdlPlan::Drop{{IndexDdlDropSpec::EdgeVector{key("D", "e")}}}));
}

}  // namespace
}  // namespace quarn::planner
