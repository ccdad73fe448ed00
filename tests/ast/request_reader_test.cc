// Reading whole request documents: the request record, batches, entries,
// guards, parameters and declared types.
#include <gtest/gtest.h>

#include <limits>

#include "ast/ast_node.h"
#include "read_test_util.h"

namespace quarn::ast {
namespace {

using testing::expect_failures;
using testing::FailCase;
using testing::read_doc;
using testing::repeat;



TEST(ReadQueryRequest, SmallestRequestInBothForms) {
  for (const char* input : {R"({"request_type": "read", "query": {"read": {"entries": []}}})",
                            R"(["read", null, {"read": {"entries": []}}])",
                            R"(["read", null, {"read": [[]]}, null, null])",
                            "{\"request_type\":\"read\",\"query\":{\"read\":{\"entries\":[]}}}\n  "}) {
    SCOPED_TRACE(input);
    auto r = read_query_request(input);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(r->request_type, QueryRequestType::Read);
    EXPECT_FALSE(r->query_name.has_value());
    EXPECT_EQ(r->query.kind(), BatchQuery::Kind::Read);
    EXPECT_TRUE(r->query.entries().empty());
    EXPECT_TRUE(r->query.returns().empty());
    EXPECT_FALSE(r->parameters.has_value());
    EXPECT_FALSE(r->parameter_types.has_value());
  }
}

TEST(ReadQueryRequest, MembersAndParameters) {
  auto r = read_query_request(R"({
    "request_type": {"write": null},
    "query_name": "q1",
    "version": {"x": [1]},
    "query": {"read": {"returns": ["n", "n", ""], "entries": [], "note": 1}},
    "parameters": {"user": 42, "ratio": 0.5, "tags": ["a", "b"], "big": 9223372036854775808,
                   "min": -9223372036854775808, "five": 5.0, "e": 1e3, "t": true, "s": "true",
                   "n": null, "o": {"b": 1, "a": [], "b": 2}, "z": -0},
    "parameter_types": {"user": "i64", "tags": {"array": "string"}, "m": {"array": {"array": {"object": null}}},
                        "v": {"value": null}}
  })");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->request_type, QueryRequestType::Write);
  EXPECT_EQ(r->query_name, "q1");
  EXPECT_EQ(r->query.kind(), BatchQuery::Kind::Read);
  EXPECT_EQ(r->query.returns(), (std::vector<std::string>{"n", "n", ""}));

  ASSERT_TRUE(r->parameters.has_value());
  const auto& p = *r->parameters;
  std::vector<std::string> names;
  for (const auto& [name, value] : p) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"big", "e", "five", "min", "n", "o", "ratio", "s", "t", "tags", "user", "z"}));
  EXPECT_EQ(p.at("user"), QueryValue(std::int64_t{42}));
  EXPECT_EQ(p.at("ratio"), QueryValue(0.5));
  EXPECT_EQ(p.at("tags"), QueryValue(std::vector<QueryValue>{std::string("a"), std::string("b")}));
  EXPECT_EQ(p.at("big"), QueryValue(9223372036854775808.0));
  EXPECT_EQ(p.at("min"), QueryValue(std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ(p.at("five"), QueryValue(5.0));
  EXPECT_EQ(p.at("e"), QueryValue(1000.0));
  EXPECT_EQ(p.at("t"), QueryValue(true));
  EXPECT_EQ(p.at("s"), QueryValue(std::string("true")));
  EXPECT_EQ(p.at("n"), QueryValue());
  EXPECT_EQ(p.at("z").kind(), QueryValue::Kind::F64);
  QueryValue::ObjectMap o;
  o.emplace("a", std::vector<QueryValue>{});
  o.emplace("b", std::int64_t{2});
  EXPECT_EQ(p.at("o"), QueryValue(o));
  EXPECT_EQ(p.at("o").kind(), QueryValue::Kind::Object);

  ASSERT_TRUE(r->parameter_types.has_value());
  const auto& t = *r->parameter_types;
  EXPECT_EQ(t.at("user"), QueryParamType::of(QueryParamType::Kind::I64));
  EXPECT_EQ(t.at("tags"), QueryParamType::array_of(QueryParamType::of(QueryParamType::Kind::String)));
  EXPECT_EQ(t.at("m"), QueryParamType::array_of(QueryParamType::array_of(QueryParamType::of(QueryParamType::Kind::Object))));
  EXPECT_EQ(t.at("v"), QueryParamType::of(QueryParamType::Kind::Value));
}

TEST(ReadQueryRequest, BatchKindIsIndependentOfRequestType) {
  auto w = read_query_request(R"({"request_type": "read", "query": {"write": {"entries": []}}})");
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->request_type, QueryRequestType::Read);
  EXPECT_EQ(w->query.kind(), BatchQuery::Kind::Write);
  auto r = read_query_request(R"(["write", "n", {"read": [[], ["x"]]}])");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->request_type, QueryRequestType::Write);
  EXPECT_EQ(r->query.returns(), (std::vector<std::string>{"x"}));
}

TEST(ReadQueryRequest, ForEachEntries) {
  auto r = read_query_request(R"({"request_type": "write", "query": {"write": {"entries": [
      {"for_each": {"body": [], "param": "rows"}},
      {"for_each": ["outer", [{"for_each": {"param": "", "body": []}}]]}
  ]}}})");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  const auto& entries = r->query.entries();
  ASSERT_EQ(entries.size(), 2u);
  const auto& first = std::get<ForEach>(entries[0].form);
  EXPECT_EQ(first.param, "rows");
  EXPECT_TRUE(first.body.empty());
  const auto& second = std::get<ForEach>(entries[1].form);
  EXPECT_EQ(second.param, "outer");
  ASSERT_EQ(second.body.size(), 1u);
  EXPECT_EQ(std::get<ForEach>(second.body[0].form).param, "");
}

TEST(ReadQueryRequest, NamedQueriesReadTheirRootStep) {
  auto r = read_query_request(R"({"request_type":"read","query":{"read":{"entries":[{"query":{"root":"context"}}]}}})");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  const auto& query = *std::get<std::unique_ptr<NamedQuery>>(r->query.entries().at(0).form);
  EXPECT_EQ(query.root, make_step(AstNode::Context{}));
}

TEST(ReadQueryRequest, Rejected) {
  const std::string q = R"("query": {"read": {"entries": []}})";
  const FailCase cases[] = {
      {"", "EOF while parsing", 1},
      {"   ", "EOF while parsing"},
      {"\xef\xbb\xbf{}", "Invalid JSON value", 1},
      {"null", "invalid type: null, expected struct QueryRequest", 4},
      {"\"read\"", "invalid type: string \"read\", expected struct QueryRequest", 6},
      {"[]", "invalid length 0, expected struct QueryRequest with 5 elements", 2},
      {R"(["read"])", "invalid length 2, expected struct QueryRequest with 5 elements", 8},
      {R"(["read", null])", "invalid length 2, expected struct QueryRequest with 5 elements", 14},
      {R"(["read", null, {"read": [[]]}, null, null, 1])",
       "Expected this character to be either a ',' or a ']' while parsing", 42},
      {"{}", "missing field `request_type`", 2},
      {R"({"request_type":"read"})", "missing field `query`", 23},
      {"{" + q + "}", "missing field `request_type`", 36},
      {R"({"Request_Type":"read",)" + q + "}", "missing field `request_type`"},
      {R"({"request_type":"read","request_type":"read",)" + q + "}", "duplicate field `request_type`", 38},
      {R"({"query_name":null,"query_name":5})", "duplicate field `query_name`", 32},
      {R"({"request_type":"Read",)" + q + "}", "unknown variant `Read`, expected `read` or `write`", 22},
      {R"({"request_type":"reed",)" + q + "}", "unknown variant `reed`, expected `read` or `write`", 22},
      {R"({"request_type":1,)" + q + "}", "Invalid JSON value", 16},
      {R"({"request_type":{"read":1},)" + q + "}", "invalid type: integer `1`, expected unit", 25},
      {R"({"request_type":{"read":nul},)" + q + "}", "Invalid literal (`true`, `false`, or a `null`) while parsing"},
      {R"({"request_type":{},)" + q + "}", "Invalid JSON value", 18},
      {R"({"request_type":{"read":null,"write":null},)" + q + "}", "Invalid JSON value", 29},
      {R"({"request_type":{1:null},)" + q + "}", "invalid type: integer `1`, expected variant identifier", 18},
      {R"({"request_type":"read","query":"read"})", "invalid type: unit variant, expected newtype variant", 38},
      {R"({"request_type":"read","query":{"read":{"entries":[]},"write":{"entries":[]}}})", "Invalid JSON value", 54},
      {R"({"request_type":"read","query":{"reed":{}}})", "unknown variant `reed`, expected `read` or `write`", 38},
      {R"({"request_type":"read","query":null})", "Invalid JSON value", 31},
      {R"({"request_type":"read","query_name":5,)" + q + "}", "invalid type: integer `5`, expected a string", 37},
      {R"({"request_type":"read",)" + q + R"(,"parameters":[]})", "invalid type: sequence, expected a map", 73},
      {R"({"request_type":"read",)" + q + R"(,"parameter_types":"i64"})", "invalid type: string \"i64\", expected a map", 81},
      {R"({"request_type":"read",)" + q + "} 1", "JSON has non-whitespace trailing characters after the value", 60},
      {R"({"request_type":"read",)" + q + ",}", "JSON has a comma after the last value in an array or object", 59},
      // Batches.
      {R"({"request_type":"read","query":{"read":{"returns":["a"]}}})", "missing field `entries`", 56},
      {R"({"request_type":"read","query":{"read":{"entries":[],"returns":null}}})",
       "invalid type: null, expected a sequence", 67},
      {R"({"request_type":"read","query":{"read":{"entries":[],"entries":5}}})", "duplicate field `entries`", 63},
      {R"({"request_type":"read","query":{"read":[]}})", "invalid length 0, expected struct ReadBatch with 2 elements", 41},
      {R"({"request_type":"read","query":{"write":[]}})", "invalid length 0, expected struct WriteBatch with 2 elements", 42},
      {R"({"request_type":"read","query":{"read":[[],[],[]]}})", "Expected this character to be either a ',' or a ']' while parsing", 46},
      {R"({"request_type":"read","query":{"write":5}})", "invalid type: integer `5`, expected struct WriteBatch", 41},
      // Entries.
      {R"({"request_type":"read","query":{"read":{"entries":[{"Query":{}}]}}})",
       "unknown variant `Query`, expected `query` or `for_each`", 59},
      {R"({"request_type":"read","query":{"read":{"entries":["query"]}}})",
       "invalid type: unit variant, expected newtype variant", 59},
      {R"({"request_type":"read","query":{"read":{"entries":["for_each"]}}})",
       "invalid type: unit variant, expected struct variant", 62},
      {R"({"request_type":"read","query":{"read":{"entries":[{"query":{"name":"a"}}]}}})", "missing field `root`", 72},
      {R"({"request_type":"read","query":{"read":{"entries":[{"query":[]}]}}})",
       "invalid length 1, expected struct NamedQuery with 3 elements", 62},
      {R"({"request_type":"read","query":{"read":{"entries":[{"query":["a"]}]}}})",
       "invalid length 1, expected struct NamedQuery with 3 elements", 65},
      {R"({"request_type":"read","query":{"read":{"entries":[{"query":{"name":null,"name":"a"}}]}}})",
       "duplicate field `name`", 80},
      {R"({"request_type":"read","query":{"read":{"entries":[{"query":5}]}}})",
       "invalid type: integer `5`, expected struct NamedQuery", 61},
      {R"({"request_type":"read","query":{"read":{"entries":[{"for_each":{"param":"p"}}]}}})", "missing field `body`", 76},
      {R"({"request_type":"read","query":{"read":{"entries":[{"for_each":{}}]}}})", "missing field `param`", 65},
      {R"({"request_type":"read","query":{"read":{"entries":[{"for_each":["p"]}]}}})",
       "invalid length 1, expected struct variant BatchEntry::ForEach with 2 elements", 68},
      {R"({"request_type":"read","query":{"read":{"entries":[{"for_each":["p",[],1]}]}}})",
       "Expected this character to be either a ',' or a ']' while parsing", 71},
      {R"({"request_type":"read","query":{"read":{"entries":[{"for_each":"p"}]}}})",
       "invalid type: string \"p\", expected struct variant BatchEntry::ForEach", 66},
      {R"({"request_type":"read","query":{"read":{"entries":[{"for_each":{"param":1,"body":[]}}]}}})",
       "invalid type: integer `1`, expected a string", 73},
      // Parameter values and types.
      {R"({"request_type":"read",)" + q + R"(,"parameters":{"a":[1,2,]}})", "Invalid JSON value", 82},
      {R"({"request_type":"read",)" + q + R"(,"parameters":{"a":tru}})", "Invalid literal (`true`, `false`, or a `null`) while parsing"},
      {R"({"request_type":"read",)" + q + R"(,"parameters":{"a":[1,2)", "EOF while parsing"},
      {R"({"request_type":"read",)" + q + R"(,"parameters":{"a":+1}})", "Invalid JSON value", 77},
      {R"({"request_type":"read",)" + q + R"(,"parameter_types":{"a":"array"}})",
       "invalid type: unit variant, expected newtype variant", 89},
      {R"({"request_type":"read",)" + q + R"(,"parameter_types":{"a":{"array":null}}})", "Invalid JSON value", 90},
      {R"({"request_type":"read",)" + q + R"(,"parameter_types":{"a":{"object":"x"}}})",
       "invalid type: string \"x\", expected unit", 94},
      {R"({"request_type":"read",)" + q + R"(,"parameter_types":{"a":"I64"}})",
       "unknown variant `I64`, expected one of `bool`, `i64`, `f64`, `f32`, `string`, `date_time`, `bytes`, "
       "`value`, `object`, `array`", 86},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = read_query_request(c.input);
    if (r) {
      ADD_FAILURE() << "read succeeded";
      continue;
    }
    EXPECT_EQ(r.error().message(), c.message);
    if (c.column != 0) {
      EXPECT_EQ(r.error().column(), static_cast<std::uint32_t>(c.column)) << r.error().to_string();
    }
  }
}

TEST(ReadQueryRequest, ErrorDisplay) {
  auto r = read_query_request(R"({"request_type":"read"})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "missing field `query` at line 1 column 23\n\n\t\":\"read\"}\n\t........^\n");
  auto m = read_query_request("{\n  \"request_type\": \"read\",\n  \"query\": 5\n}");
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), "Invalid JSON value");
  EXPECT_EQ(m.error().line(), 3u);
  EXPECT_EQ(m.error().column(), 11u);
}

TEST(ReadQueryRequest, InvalidUtf8Wins) {
  // The only fault is an invalid byte inside a skipped member.
  const std::string skipped = "{\"request_type\":\"read\",\"x\":\"\xff\"," R"("query":{"read":{"entries":[]}}})";
  auto r = read_query_request(skipped);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Invalid UTF-8 characters in json");
  EXPECT_EQ(r.error().offset(), 28u);
  // A syntax error near the start and an invalid byte near the end.
  auto s = read_query_request("{\"request_type\" \"read\", \"x\": \"\xc3\"}");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "Invalid UTF-8 characters in json");
}

TEST(ReadQueryRequest, EscapedMemberNames) {
  auto r = read_query_request(R"({"request_type":"read","\u0071uery":{"re\u0061d":{"entries":[],"Query":1}}})");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->query.kind(), BatchQuery::Kind::Read);
}

TEST(ReadQueryRequest, DeepParametersFailWithNestingError) {
  const std::string head = R"({"request_type":"read","query":{"read":{"entries":[]}},"parameters":{"p":)";
  // The request object and the map take two units; 252 arrays still fit.
  const std::string ok = head + repeat("[", 252) + repeat("]", 252) + "}}";
  auto r = read_query_request(ok);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  const std::string over = head + repeat("[", 253) + repeat("]", 253) + "}}";
  auto e = read_query_request(over);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message(), testing::kNestingMessage);
  EXPECT_EQ(e.error().offset(), head.size() + 252);
  auto d = read_query_request(head + repeat(R"({"a":[)", 100000));
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().message(), testing::kNestingMessage);
  // Nesting inside a skipped member is not counted.
  const std::string skipped = R"({"request_type":"read","x":)" + repeat("[", 100000) + repeat("]", 100000) +
                              R"(,"query":{"read":{"entries":[]}}})";
  auto s = read_query_request(skipped);
  EXPECT_TRUE(s.has_value()) << s.error().to_string();
}

TEST(ReadBatchCondition, Forms) {
  const struct {
    const char* input;
    BatchCondition condition;
  } cases[] = {
      {R"("prev_not_empty")", {BatchCondition::PrevNotEmpty{}}},
      {R"({"prev_not_empty": null})", {BatchCondition::PrevNotEmpty{}}},
      {R"({"var_not_empty": "a"})", {BatchCondition::VarNotEmpty{"a"}}},
      {R"({"var_empty": ""})", {BatchCondition::VarEmpty{""}}},
      {R"({"var_min_size": ["a", 0]})", {BatchCondition::VarMinSize{"a", 0}}},
      {R"({"var_min_size": ["a", 18446744073709551615]})",
       {BatchCondition::VarMinSize{"a", std::numeric_limits<std::uint64_t>::max()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = read_doc(c.input, read_batch_condition);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(*r, c.condition);
  }
  const FailCase failures[] = {
      {R"("var_not_empty")", "invalid type: unit variant, expected newtype variant"},
      {R"("var_empty")", "invalid type: unit variant, expected newtype variant"},
      {R"("var_min_size")", "invalid type: unit variant, expected tuple variant"},
      {R"({"prev_not_empty": {}})", "invalid type: map, expected unit", 21},
      {R"({"var_min_size": []})", "invalid length 0, expected tuple variant BatchCondition::VarMinSize with 2 elements", 19},
      {R"({"var_min_size": ["a"]})", "invalid length 1, expected tuple variant BatchCondition::VarMinSize with 2 elements", 22},
      {R"({"var_min_size": ["a", 1, 2]})", "Expected this character to be either a ',' or a ']' while parsing", 25},
      {R"({"var_min_size": {"0": "a", "1": 1}})", "invalid type: map, expected tuple variant BatchCondition::VarMinSize", 35},
      {R"({"var_min_size": ["a", -1]})", "invalid value: integer `-1`, expected u64", 25},
      {R"({"var_min_size": ["a", 2.5]})", "invalid type: floating point `2.5`, expected u64", 26},
      {R"({"var_min_size": ["a", 18446744073709551616]})",
       "invalid type: floating point `18446744073709552000.0`, expected u64", 43},
      {R"({"var_not_empty": 5})", "invalid type: integer `5`, expected a string", 19},
      {R"({"Var_empty": "a"})",
       "unknown variant `Var_empty`, expected one of `var_not_empty`, `var_empty`, `var_min_size`, `prev_not_empty`", 12},
      {"[]", "Invalid JSON value", 1},
      {"5", "Invalid JSON value", 1},
  };
  expect_failures(read_batch_condition, failures);
}

}  // namespace
}  // namespace quarn::ast
