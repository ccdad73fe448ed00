#include "orvane/schema/schema_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/error_of.h"
#include "support/python_oracle.h"

namespace orvane {
namespace {

using quarn::testing_support::error_of;

std::string one_field(std::string_view type, std::string_view options) {
  return fmt::format(R"([{{"name":"f","type":{},"options":{}}}])", type, options);
}

std::string read_error(const std::string& text) {
  const auto schema = schema_from_json(text);
  return error_of(schema).message();
}

FieldType read_type(const std::string& text) {
  const auto schema = schema_from_json(text);
  if (!schema) {
    ADD_FAILURE() << text << ": " << schema.error().to_string();
    return FieldType::u64({});
  }
  EXPECT_EQ(schema->num_fields(), 1u) << text;
  return schema->entries().at(0).field_type();
}

// One field of every type, with options that exercise every written member.
Schema all_types() {
  SchemaBuilder builder;
  builder.add_text_field("plain", {});
  builder.add_text_field(
      "body", TextOptions{}
                  .set_indexing_options(TextFieldIndexing{}
                                            .set_index_option(IndexRecordOption::WithFreqsAndPositions)
                                            .set_tokenizer("en_stem"))
                  .set_stored()
                  .set_fast("raw"));
  builder.add_field(FieldEntry::new_u64("id", {.indexed = true, .fieldnorms = true, .fast = true, .coerce = true}));
  builder.add_field(FieldEntry("i", FieldType::i64({.stored = true})));
  builder.add_field(FieldEntry("x", FieldType::f64({.fast = true})));
  builder.add_field(FieldEntry("flag", FieldType::boolean({.indexed = true})));
  builder.add_field(FieldEntry(
      "when", FieldType::date({.indexed = true, .stored = true, .precision = DateTimePrecision::Microseconds})));
  builder.add_field(FieldEntry("tags", FieldType::facet({.stored = true})));
  builder.add_field(FieldEntry("raw", FieldType::bytes({.indexed = true, .fieldnorms = true, .fast = true})));
  JsonObjectOptions attrs = JsonObjectOptions{}.set_indexing_options(
      TextFieldIndexing{}.set_index_option(IndexRecordOption::WithFreqs).set_fieldnorms(false));
  attrs.fast = FastFieldTextOptions::is_enabled(true);
  attrs.expand_dots_enabled = true;
  builder.add_field(FieldEntry("attrs", FieldType::json_object(attrs)));
  builder.add_field(FieldEntry("plain_json", FieldType::json_object({})));
  builder.add_field(FieldEntry("ip \"é\"", FieldType::ip_addr({.fast = true, .indexed = true})));
  return std::move(builder).build();
}

TEST(SchemaJson, CompactText) {
  const std::string expected =
      R"([{"name":"plain","type":"text","options":{"stored":false,"fast":false}},)"
      R"({"name":"body","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"en_stem"},"stored":true,"fast":{"with_tokenizer":"raw"}}},)"
      R"({"name":"id","type":"u64","options":{"indexed":true,"fieldnorms":true,"fast":true,"stored":false,"coerce":true}},)"
      R"({"name":"i","type":"i64","options":{"indexed":false,"fieldnorms":false,"fast":false,"stored":true}},)"
      R"({"name":"x","type":"f64","options":{"indexed":false,"fieldnorms":false,"fast":true,"stored":false}},)"
      R"({"name":"flag","type":"bool","options":{"indexed":true,"fieldnorms":false,"fast":false,"stored":false}},)"
      R"({"name":"when","type":"date","options":{"indexed":true,"fieldnorms":false,"fast":false,"stored":true,"precision":"microseconds"}},)"
      R"({"name":"tags","type":"facet","options":{"stored":true}},)"
      R"({"name":"raw","type":"bytes","options":{"indexed":true,"fieldnorms":true,"fast":true,"stored":false}},)"
      R"({"name":"attrs","type":"json_object","options":{"stored":false,"indexing":{"record":"freq","fieldnorms":false,"tokenizer":"default"},"fast":true,"expand_dots_enabled":true}},)"
      R"({"name":"plain_json","type":"json_object","options":{"stored":false,"indexing":null,"fast":false,"expand_dots_enabled":false}},)"
      R"({"name":"ip \"é\"","type":"ip_addr","options":{"fast":true,"stored":false,"indexed":true,"fieldnorms":false}}])";
  EXPECT_EQ(schema_to_json(all_types()), expected);
  EXPECT_EQ(schema_to_json(Schema()), "[]");
}

TEST(SchemaJson, WriteReadWriteGivesTheSameText) {
  for (auto style : {quarn::json::Style::Compact, quarn::json::Style::Pretty}) {
    const std::string text = schema_to_json(all_types(), style);
    const auto read = schema_from_json(text);
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(*read, all_types());
    EXPECT_EQ(schema_to_json(*read, style), text);
  }
}

TEST(SchemaJson, PythonParsesOurTextsAndReproducesThePrettyLayout) {
  // Python re-dumps the compact text in its own pretty layout; ours must
  // match it byte for byte, and both texts must parse to the same value.
  const std::string compact = schema_to_json(all_types());
  const std::string pretty = schema_to_json(all_types(), quarn::json::Style::Pretty);
  const std::string code =
      "import json,sys\n"
      "compact, pretty = sys.stdin.read().split('\\x00')\n"
      "a = json.loads(compact); b = json.loads(pretty)\n"
      "assert a == b\n"
      "sys.stdout.write(json.dumps(a, indent=2, ensure_ascii=False))\n";
  EXPECT_EQ(quarn::testing::run_python_code(code, compact + '\0' + pretty), pretty);
}

TEST(SchemaJson, ReadsDefaultsAndAlternativeForms) {
  struct Case {
    std::string text;
    FieldType expected;
  };
  const TextFieldIndexing default_indexing;
  const std::vector<Case> cases = {
      {one_field(R"("u64")", R"({"indexed":true,"stored":false})"),
       FieldType::u64({.indexed = true, .fieldnorms = true})},
      {one_field(R"("u64")", R"({"indexed":true,"fieldnorms":null,"stored":false})"),
       FieldType::u64({.indexed = true, .fieldnorms = true})},
      {one_field(R"("i64")", R"({"indexed":false,"stored":true})"), FieldType::i64({.stored = true})},
      {one_field(R"("f64")", R"([true,false,true,true,true])"),
       FieldType::f64({.indexed = true, .fast = true, .stored = true, .coerce = true})},
      {one_field(R"("bool")", R"([true,null,false,true])"),
       FieldType::boolean({.indexed = true, .fieldnorms = true, .stored = true})},
      {one_field(R"("text")", "{}"), FieldType::str({})},
      {one_field(R"("text")", R"({"indexing":{}})"), FieldType::str(TextOptions{}.set_indexing_options({}))},
      {one_field(R"("text")", R"({"indexing":null,"stored":true})"), FieldType::str(TextOptions{}.set_stored())},
      {one_field(R"("text")", R"({"fast":{"with_tokenizer":"raw","other":[1]}})"),
       FieldType::str(TextOptions{}.set_fast("raw"))},
      {one_field(R"("text")", R"([{"record":"freq"},false,true])"),
       FieldType::str(TextOptions{}
                          .set_indexing_options(TextFieldIndexing{}.set_index_option(IndexRecordOption::WithFreqs))
                          .set_fast())},
      {one_field(R"("text")", R"({"indexing":["position",false,"raw"]})"),
       FieldType::str(TextOptions{}.set_indexing_options(TextFieldIndexing{}
                                                             .set_index_option(IndexRecordOption::WithFreqsAndPositions)
                                                             .set_fieldnorms(false)
                                                             .set_tokenizer("raw")))},
      {one_field(R"("text")", R"({"indexing":{"record":{"freq":null}}})"),
       FieldType::str(
           TextOptions{}.set_indexing_options(TextFieldIndexing{}.set_index_option(IndexRecordOption::WithFreqs)))},
      {one_field(R"({"text":{}})", R"({"unknown":{"deep":[1,{"x":null}]}})"), FieldType::str({})},
      {one_field(R"("date")", R"({"indexed":true,"fieldnorms":false,"stored":false})"),
       FieldType::date({.indexed = true})},
      {one_field(R"("date")", R"({"indexed":true,"fieldnorms":false,"stored":false,"precision":"seconds"})"),
       FieldType::date({.indexed = true, .precision = DateTimePrecision::Seconds})},
      {one_field(R"("date")", R"([false,true,false,true,{"nanoseconds":{}}])"),
       FieldType::date({.fieldnorms = true, .stored = true, .precision = DateTimePrecision::Nanoseconds})},
      {one_field(R"("facet")", "[true]"), FieldType::facet({.stored = true})},
      {one_field(R"("bytes")", R"({"indexed":false,"fast":true,"stored":false})"), FieldType::bytes({.fast = true})},
      {one_field(R"("bytes")", R"([true,null,false,false])"),
       FieldType::bytes({.indexed = true, .fieldnorms = true})},
      {one_field(R"("json_object")", R"({"stored":true,"fast":false})"), FieldType::json_object({.stored = true})},
      {one_field(R"("json_object")", R"([false,null,{"with_tokenizer":"lower"}])"),
       FieldType::json_object({.indexing = std::nullopt, .fast = FastFieldTextOptions::with_tokenizer("lower")})},
      {one_field(R"("ip_addr")", R"([true,false,true,false])"), FieldType::ip_addr({.fast = true, .indexed = true})},
      // Members in another order, the options before the type.
      {R"([{"options":{"stored":true},"type":"facet","name":"f"}])", FieldType::facet({.stored = true})},
  };
  for (const Case& c : cases) EXPECT_EQ(read_type(c.text), c.expected) << c.text;
}

TEST(SchemaJson, ReadingFailures) {
  const std::string ten = "one of `text`, `u64`, `i64`, `f64`, `bool`, `date`, `facet`, `bytes`, `json_object`, `ip_addr`";
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"{}", "invalid type: map, expected struct Schema"},
      {"[1]", "invalid type: integer `1`, expected struct FieldEntry"},
      {R"([["f","u64",{}]])", "invalid type: sequence, expected struct FieldEntry"},
      {R"([{"type":"u64","options":{}}])", "missing field `name`"},
      {R"([{"name":"f","options":{}}])", "missing field `type`"},
      {R"([{"name":"f","type":"u64"}])", "missing field `options`"},
      {R"([{"name":"f","name":"g","type":"u64","options":{}}])", "duplicate field `name`"},
      {R"([{"name":1,"type":"u64","options":{}}])", "invalid type: integer `1`, expected a string"},
      {one_field(R"("U64")", "{}"), "unknown variant `U64`, expected " + ten},
      {one_field(R"("text_field")", "{}"), "unknown variant `text_field`, expected " + ten},
      {one_field("7", "{}"), "invalid type: integer `7`, expected string or map"},
      {one_field("{}", "{}"), "invalid value: map, expected map with a single key"},
      {one_field(R"({"u64":null,"i64":null})", "{}"), "invalid value: map, expected map with a single key"},
      {one_field(R"({"u64":1})", "{}"), "invalid type: integer `1`, expected unit"},
      {one_field(R"("text")", R"({"indexing":{"record":"Freq"}})"),
       "unknown variant `Freq`, expected one of `basic`, `freq`, `position`"},
      {one_field(R"("u64")", R"({"stored":false})"), "missing field `indexed`"},
      {one_field(R"("u64")", R"({"indexed":true})"), "missing field `stored`"},
      {one_field(R"("u64")", R"({"indexed":true,"indexed":true,"stored":false})"), "duplicate field `indexed`"},
      {one_field(R"("u64")", R"({"indexed":"yes","stored":false})"),
       R"(invalid type: string "yes", expected a boolean)"},
      {one_field(R"("u64")", "true"), "invalid type: boolean `true`, expected struct NumericOptionsDeser"},
      {one_field(R"("u64")", "[true]"), "invalid length 3, expected struct NumericOptionsDeser with 5 elements"},
      {one_field(R"("u64")", "[true,true,true]"),
       "invalid length 3, expected struct NumericOptionsDeser with 5 elements"},
      {one_field(R"("u64")", "[true,true,true,true,true,true]"),
       "invalid length 6, expected 5 elements in sequence"},
      {one_field(R"("date")", R"({"indexed":true,"stored":false})"), "missing field `fieldnorms`"},
      {one_field(R"("date")", "[true,true]"), "invalid length 3, expected struct DateOptions with 5 elements"},
      {one_field(R"("date")", R"({"indexed":true,"fieldnorms":true,"stored":false,"precision":"Seconds"})"),
       "unknown variant `Seconds`, expected one of `seconds`, `milliseconds`, `microseconds`, `nanoseconds`"},
      {one_field(R"("bytes")", R"({"indexed":true,"stored":false})"), "missing field `fast`"},
      {one_field(R"("bytes")", "[]"), "invalid length 0, expected struct BytesOptionsDeser with 4 elements"},
      {one_field(R"("json_object")", R"({"stored":true})"), "missing field `fast`"},
      {one_field(R"("json_object")", "[true]"), "invalid length 1, expected struct JsonObjectOptions with 4 elements"},
      {one_field(R"("ip_addr")", R"({"stored":true,"indexed":true,"fieldnorms":true})"), "missing field `fast`"},
      {one_field(R"("ip_addr")", R"({"fast":true,"indexed":true,"fieldnorms":true})"), "missing field `stored`"},
      {one_field(R"("ip_addr")", R"({"fast":true,"stored":true,"fieldnorms":true})"), "missing field `indexed`"},
      {one_field(R"("ip_addr")", R"({"fast":true,"stored":true,"indexed":true})"), "missing field `fieldnorms`"},
      {one_field(R"("ip_addr")", "[true,true,true]"),
       "invalid length 3, expected struct IpAddrOptions with 4 elements"},
      {one_field(R"("facet")", "{}"), "missing field `stored`"},
      {one_field(R"("facet")", "[]"), "invalid length 0, expected struct FacetOptions with 1 element"},
      {one_field(R"("facet")", "[true,false]"), "invalid length 2, expected 1 element in sequence"},
      {one_field(R"("text")", R"([null,false,false,false,false])"),
       "invalid length 5, expected 4 elements in sequence"},
      {one_field(R"("text")", R"({"fast":"raw"})"),
       "data did not match any variant of untagged enum FastFieldTextOptions"},
      {one_field(R"("text")", R"({"fast":{}})"),
       "data did not match any variant of untagged enum FastFieldTextOptions"},
      {one_field(R"("text")", R"({"fast":{"with_tokenizer":1}})"),
       "data did not match any variant of untagged enum FastFieldTextOptions"},
      {one_field(R"("text")", R"({"stored":false,"stored":false})"), "duplicate field `stored`"},
      {one_field(R"("text")", R"({"indexing":{"tokenizer":3}})"), "invalid type: integer `3`, expected a string"},
      {one_field(R"("text")", R"({"indexing":true})"), "invalid type: boolean `true`, expected struct TextFieldIndexing"},
      {R"([{"name":"a","type":"u64","options":[true,false]},{"name":"a","type":"text","options":{}}])",
       "invalid length 3, expected struct NumericOptionsDeser with 5 elements"},
      {R"([{"name":"a","type":"facet","options":[true]},{"name":"a","type":"text","options":{}}])",
       "duplicate field name `a` in schema"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
}

TEST(SchemaJson, HeldOptionsReportPositionsInTheWholeText) {
  // The options come first and are read once the type is known; the error
  // still points into the original text.
  const std::string text = R"([{"options":{"indexed":"no","stored":true},"type":"u64","name":"f"}])";
  const auto schema = schema_from_json(text);
  const quarn::json::Error& error = error_of(schema);
  EXPECT_EQ(error.message(), R"(invalid type: string "no", expected a boolean)");
  EXPECT_EQ(text.substr(error.offset(), 1), "\"");
  EXPECT_EQ(text.substr(error.offset() - 3, 4), "\"no\"");
  EXPECT_EQ(error.line(), 1u);
}

TEST(SchemaJson, DeepNestingStaysWithinTheBudget) {
  std::string deep = one_field(R"("text")", "{\"unknown\":" + std::string(100000, '[') + std::string(100000, ']') + "}");
  EXPECT_TRUE(schema_from_json(deep).has_value());
  std::string nested_record;
  for (int i = 0; i < 300; ++i) nested_record += R"({"text":)";
  EXPECT_FALSE(schema_from_json(one_field(nested_record, "{}")).has_value());
}

}  // namespace
}  // namespace orvane
