// Index statements read from requests and converted into index DDL plans:
// the eight spec kinds for create and drop, the create mode, the checks of
// names and operation ids, and the entry root that wraps the plan.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "conversion_fixtures.h"
#include "planner/planning/native/index_ddl.h"
#include "support/python_oracle.h"

namespace quarn::planner::native {
namespace {

using testing::convert_entry;
using testing::error_text;
using testing::request_with_root;
using testing::root_of;

// The plan of a statement as canonical JSON, "error: <message>" or "none".
std::string index_ddl_outcome(const std::string& root_json) {
  const ast::QueryRequest request = request_with_root(root_json);
  auto plan = native_index_ddl_from_ast(root_of(request));
  if (!plan) return error_text(plan.error().message());
  if (!*plan) return "none";
  return ast::canonical_json(**plan);
}

struct Case {
  std::string root;
  std::string expected;
};

void expect_outcomes(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(index_ddl_outcome(c.root), c.expected) << c.root;
}

std::string create(const std::string& spec, bool if_not_exists) {
  return R"({"create_index":{"spec":)" + spec + R"(,"if_not_exists":)" + (if_not_exists ? "true" : "false") + "}}";
}
std::string drop(const std::string& spec) { return R"({"drop_index":{"spec":)" + spec + "}}"; }

constexpr const char* kId = "123e4567-e89b-42d3-a456-426614174000";

TEST(IndexDdlConversion, CreateEachKindInBothModes) {
  struct Kind {
    std::string spec;
    std::string plan_spec;
  };
  const std::vector<Kind> kinds = {
      {R"({"node_equality":{"label":"Person","property":"email","unique":true}})",
       R"({"node_equality":{"key":{"label":"Person","property":"email"},"uniqueness":"unique"}})"},
      {R"({"node_equality":{"label":"Person","property":"name"}})",
       R"({"node_equality":{"key":{"label":"Person","property":"name"},"uniqueness":"non_unique"}})"},
      {R"({"node_range":{"label":"Person","property":"age","direction":"desc"}})",
       R"({"node_range":{"key":{"label":"Person","property":"age","direction":"desc"}}})"},
      {R"({"edge_equality":{"label":"KNOWS","property":"since"}})",
       R"({"edge_equality":{"key":{"label":"KNOWS","property":"since"}}})"},
      {R"({"edge_range":{"label":"KNOWS","property":"weight"}})",
       R"({"edge_range":{"key":{"label":"KNOWS","property":"weight","direction":"asc"}}})"},
      {R"({"node_vector":{"label":"Doc","property":"emb","dimension":3,"metric":"euclidean"}})",
       R"({"node_vector":{"key":{"label":"Doc","property":"emb"},"dimension":3,"metric":"euclidean",)"
       R"("scope":"unscoped"}})"},
      {R"({"node_text":{"label":"Doc","property":"body","tenant_property":"tenant_id"}})",
       R"({"node_text":{"key":{"label":"Doc","property":"body"},"scope":{"tenant":{"property":"tenant_id"}}}})"},
      {R"({"edge_vector":{"label":"CITES","property":"emb","dimension":128,"metric":"manhattan",)"
       R"("tenant_property":"org"}})",
       R"({"edge_vector":{"key":{"label":"CITES","property":"emb"},"dimension":128,"metric":"manhattan",)"
       R"("scope":{"tenant":{"property":"org"}}}})"},
      {R"({"edge_text":{"label":"CITES","property":"note"}})",
       R"({"edge_text":{"key":{"label":"CITES","property":"note"},"scope":"unscoped"}})"},
  };
  for (const Kind& kind : kinds) {
    for (bool if_not_exists : {false, true}) {
      const std::string mode = if_not_exists ? "if_not_exists" : "error_if_exists";
      EXPECT_EQ(index_ddl_outcome(create(kind.spec, if_not_exists)),
                R"({"create":{"spec":)" + kind.plan_spec + R"(,"mode":")" + mode + R"("}})")
          << kind.spec;
    }
  }
}

TEST(IndexDdlConversion, DropKeepsOnlyTheIdentity) {
  expect_outcomes({
      {drop(R"({"node_equality":{"label":"Person","property":"email","unique":true}})"),
       R"({"drop":{"spec":{"node_equality":{"key":{"label":"Person","property":"email"},"uniqueness":"unique"}}}})"},
      {drop(R"({"node_range":{"label":"Person","property":"age","direction":"desc"}})"),
       R"({"drop":{"spec":{"node_range":{"key":{"label":"Person","property":"age","direction":"desc"}}}}})"},
      {drop(R"({"edge_equality":{"label":"KNOWS","property":"since"}})"),
       R"({"drop":{"spec":{"edge_equality":{"key":{"label":"KNOWS","property":"since"}}}}})"},
      {drop(R"({"edge_range":{"label":"KNOWS","property":"w","direction":"asc"}})"),
       R"({"drop":{"spec":{"edge_range":{"key":{"label":"KNOWS","property":"w","direction":"asc"}}}}})"},
      {drop(R"({"node_vector":{"label":"Doc","property":"emb","dimension":3,"metric":"cosine",)"
            R"("tenant_property":"t"}})"),
       R"({"drop":{"spec":{"node_vector":{"key":{"label":"Doc","property":"emb"}}}}})"},
      {drop(R"({"node_text":{"label":"Doc","property":"body","tenant_property":"t"}})"),
       R"({"drop":{"spec":{"node_text":{"key":{"label":"Doc","property":"body"}}}}})"},
      {drop(R"({"edge_vector":{"label":"CITES","property":"emb","dimension":2,"metric":"cosine"}})"),
       R"({"drop":{"spec":{"edge_vector":{"key":{"label":"CITES","property":"emb"}}}}})"},
      {drop(R"({"edge_text":{"label":"CITES","property":"note"}})"),
       R"({"drop":{"spec":{"edge_text":{"key":{"label":"CITES","property":"note"}}}}})"},
      // The tenant property is not part of the identity: even an empty one
      // does not stop the drop.
      {drop(R"({"node_vector":{"label":"Doc","property":"emb","dimension":3,"metric":"cosine",)"
            R"("tenant_property":""}})"),
       R"({"drop":{"spec":{"node_vector":{"key":{"label":"Doc","property":"emb"}}}}})"},
      {drop(R"({"edge_text":{"label":"CITES","property":"note","tenant_property":""}})"),
       R"({"drop":{"spec":{"edge_text":{"key":{"label":"CITES","property":"note"}}}}})"},
  });
}

TEST(IndexDdlConversion, EmptyNamesInCheckOrder) {
  const std::string label = error_text("label name must not be empty");
  const std::string property = error_text("property name must not be empty");
  const std::string tenant = error_text("tenant_property name must not be empty");
  expect_outcomes({
      // The label is reported before the property, the property before the
      // tenant property.
      {create(R"({"node_equality":{"label":"","property":""}})", false), label},
      {create(R"({"node_equality":{"label":"P","property":""}})", false), property},
      {create(R"({"node_range":{"label":"","property":"age"}})", false), label},
      {create(R"({"edge_equality":{"label":"R","property":""}})", true), property},
      {create(R"({"edge_range":{"label":"","property":""}})", true), label},
      {create(R"({"node_vector":{"label":"","property":"","dimension":3,"metric":"cosine","tenant_property":""}})",
              false),
       label},
      {create(R"({"node_vector":{"label":"D","property":"","dimension":3,"metric":"cosine","tenant_property":""}})",
              false),
       property},
      {create(R"({"node_vector":{"label":"D","property":"e","dimension":3,"metric":"cosine","tenant_property":""}})",
              false),
       tenant},
      {create(R"({"edge_vector":{"label":"R","property":"e","dimension":3,"metric":"cosine","tenant_property":""}})",
              true),
       tenant},
      {create(R"({"node_text":{"label":"D","property":"b","tenant_property":""}})", false), tenant},
      {create(R"({"edge_text":{"label":"R","property":"","tenant_property":""}})", false), property},
      {drop(R"({"node_text":{"label":"","property":"b"}})"), label},
      {drop(R"({"edge_range":{"label":"R","property":""}})"), property},
  });
}

TEST(IndexDdlConversion, OperationStatements) {
  const std::string id = kId;
  auto invalid = [](const std::string& text) {
    return error_text("invalid index operation ID `" + text +
                      "`: expected a non-nil canonical lowercase UUID");
  };
  expect_outcomes({
      {R"({"get_index_operation":{"operation_id":")" + id + R"("}})",
       R"({"get_operation":{"operation_id":")" + id + R"("}})"},
      {R"({"retry_index_operation":{"operation_id":")" + id + R"("}})",
       R"({"retry_operation":{"operation_id":")" + id + R"("}})"},
      {R"({"abort_index_operation":{"operation_id":")" + id + R"("}})",
       R"({"abort_operation":{"operation_id":")" + id + R"("}})"},
      {R"({"get_index_operation":{"operation_id":"123E4567-E89B-42D3-A456-426614174000"}})",
       invalid("123E4567-E89B-42D3-A456-426614174000")},
      {R"({"retry_index_operation":{"operation_id":"123e4567e89b42d3a456426614174000"}})",
       invalid("123e4567e89b42d3a456426614174000")},
      {R"({"abort_index_operation":{"operation_id":"00000000-0000-0000-0000-000000000000"}})",
       invalid("00000000-0000-0000-0000-000000000000")},
      {R"({"get_index_operation":{"operation_id":""}})", invalid("")},
  });
}

// Python's uuid module writes canonical texts; each is accepted by every
// operation statement and kept as written.
TEST(IndexDdlConversion, OperationIdsFromPython) {
  std::istringstream output(quarn::testing::run_python_code(
      "import uuid\n"
      "for _ in range(4): print(uuid.uuid4())\n"
      "print(uuid.UUID(int=1))\n"
      "print(uuid.UUID(int=(1 << 128) - 1))\n"));
  std::vector<std::string> ids;
  for (std::string line; std::getline(output, line);) ids.push_back(line);
  ASSERT_EQ(ids.size(), 6u) << "python3 oracle gave no answer";
  for (const std::string& id : ids) {
    EXPECT_EQ(index_ddl_outcome(R"({"abort_index_operation":[")" + id + R"("]})"),
              R"({"abort_operation":{"operation_id":")" + id + R"("}})");
  }
}

TEST(IndexDdlConversion, OtherStepsHaveNoIndexPlan) {
  expect_outcomes({
      {R"({"nodes":["all"]})", "none"},
      {R"({"count":{"input":{"nodes":["all"]}}})", "none"},
  });
}

// An index statement at an entry root becomes one index DDL root; an
// invalid one fails the conversion with the statement's error.
TEST(IndexDdlConversion, EntryRoots) {
  const std::string statements[] = {
      create(R"({"node_text":{"label":"Doc","property":"body"}})", true),
      drop(R"({"edge_range":{"label":"R","property":"w"}})"),
      R"({"retry_index_operation":[")" + std::string(kId) + R"("]})",
  };
  for (const std::string& statement : statements) {
    const ast::QueryRequest request = request_with_root(statement);
    auto plan = native_index_ddl_from_ast(root_of(request));
    ASSERT_TRUE(plan.has_value() && plan->has_value()) << statement;
    EXPECT_EQ(convert_entry(statement), testing::text(LogicalExpr(RootIndexDdl{std::move(**plan)}))) << statement;
  }
  EXPECT_EQ(convert_entry(create(R"({"edge_equality":{"label":"","property":"p"}})", false)),
            error_text("label name must not be empty"));
  EXPECT_EQ(convert_entry(R"({"get_index_operation":["nope"]})"),
            error_text("invalid index operation ID `nope`: expected a non-nil canonical lowercase UUID"));
}

}  // namespace
}  // namespace quarn::planner::native
