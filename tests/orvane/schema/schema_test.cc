#include "orvane/schema/schema.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/program_fault.h"
#include "schema/schema_helpers.h"
#include "orvane/schema/json_path.h"
#include "support/error_of.h"

namespace orvane {
namespace {

using schema_testing::fault_text;

using quarn::testing_support::error_of;

NumericOptions indexed_fast() { return NumericOptions{.indexed = true, .fast = true}; }

TEST(Schema, FieldsAreNumberedInTheOrderAdded) {
  SchemaBuilder builder = Schema::builder();
  EXPECT_EQ(builder.add_field(FieldEntry::new_u64("entity_id", indexed_fast())), Field::from_field_id(0));
  EXPECT_EQ(builder.add_field(FieldEntry::new_u64("logical_version", indexed_fast())), Field::from_field_id(1));
  EXPECT_EQ(builder.add_text_field("body", TextOptions{}), Field::from_field_id(2));
  const Schema schema = std::move(builder).build();
  ASSERT_EQ(schema.num_fields(), 3u);
  std::vector<std::string> names;
  for (auto [field, entry] : schema.fields()) {
    EXPECT_EQ(schema.get_field(entry.name()).value(), field);
    names.push_back(entry.name());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"entity_id", "logical_version", "body"}));
  EXPECT_EQ(schema.field_entry(Field::from_field_id(2)).field_type().value_type(), Type::Str);
  const Schema copy = schema;
  EXPECT_EQ(&copy.entries(), &schema.entries());
}

TEST(Schema, ValidFieldNames) {
  for (const char* name : {"a", "a.b", "my field", "a-", "\\"}) EXPECT_TRUE(is_valid_field_name(name)) << name;
  for (const char* name : {"", "-a", "-"}) {
    EXPECT_FALSE(is_valid_field_name(name)) << name;
    EXPECT_EQ(fault_text([&] { (void)FieldEntry::new_u64(name, {}); }),
              "assertion failed: is_valid_field_name(&field_name)");
    EXPECT_EQ(fault_text([&] { (void)FieldEntry::new_text(name, {}); }),
              "assertion failed: is_valid_field_name(&field_name)");
  }
}

TEST(Schema, AddingANameTwiceIsAProgramFault) {
  SchemaBuilder builder;
  builder.add_text_field("a", {});
  EXPECT_EQ(fault_text([&] { builder.add_field(FieldEntry::new_u64("a", {})); }), "Field already exists in schema a");
}

TEST(Schema, GetFieldIsExactAndCaseSensitive) {
  SchemaBuilder builder;
  builder.add_text_field("a", {});
  const Schema schema = std::move(builder).build();
  const Result<Field> result = schema.get_field("A");
  const OrvaneError& error = error_of(result);
  EXPECT_EQ(error.kind(), OrvaneError::Kind::FieldNotFound);
  EXPECT_EQ(error.to_string(), "The field does not exist: 'A'");
}

TEST(Schema, FindField) {
  struct Case {
    std::vector<std::string> fields;
    std::string path;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  const std::vector<Case> cases = {
      {{"a", "a.b"}, "a.b.c", std::pair{"a.b", "c"}},
      {{"a", "a.b"}, "a.x", std::pair{"a", "x"}},
      {{"a", "a.b"}, "a.b", std::pair{"a.b", ""}},
      {{"a.b"}, "a\\.b.c", std::pair{"a.b", "c"}},
      {{"a.b"}, "a\\.b", std::nullopt},
      {{"a"}, "a", std::pair{"a", ""}},
      {{"a"}, "a.", std::pair{"a", ""}},
      {{"a"}, "a.b\\.c", std::pair{"a", "b\\.c"}},
      {{"a"}, "", std::nullopt},
      {{"a"}, "b.c", std::nullopt},
      // A dot after two backslashes splits: the first escapes the second.
      {{"a\\"}, "a\\\\.x", std::pair{"a\\", "x"}},
      {{"a.b.c", "a"}, "a\\.b\\.c.d.e", std::pair{"a.b.c", "d.e"}},
  };
  for (const Case& c : cases) {
    SchemaBuilder builder;
    for (const std::string& name : c.fields) builder.add_field(FieldEntry(name, FieldType::u64({})));
    const Schema schema = std::move(builder).build();
    const auto found = schema.find_field(c.path);
    if (!c.expected) {
      EXPECT_FALSE(found.has_value()) << c.path;
      continue;
    }
    ASSERT_TRUE(found.has_value()) << c.path;
    EXPECT_EQ(schema.field_entry(found->first).name(), c.expected->first) << c.path;
    EXPECT_EQ(found->second, c.expected->second) << c.path;
  }
}

TEST(Schema, EmptyPathFindsAFieldWithTheEmptyName) {
  SchemaBuilder builder;
  builder.add_field(FieldEntry("", FieldType::u64({})));
  const auto found = std::move(builder).build().find_field("");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->first, Field::from_field_id(0));
}

TEST(Schema, SplitJsonPath) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {""}},
      {"a.b", {"a", "b"}},
      {"a..b", {"a", "", "b"}},
      {"a\\.b.c", {"a.b", "c"}},
      {"a\\\\.b", {"a\\", "b"}},
      {"a\\", {"a"}},
      {".", {"", ""}},
  };
  for (const auto& [text, segments] : cases) EXPECT_EQ(split_json_path(text), segments) << text;
}

TEST(FieldEntry, PerTypeRules) {
  struct Case {
    FieldType type;
    bool indexed, fieldnorms, fast, stored;
  };
  const TextFieldIndexing norms;
  const TextFieldIndexing no_norms = TextFieldIndexing{}.set_fieldnorms(false);
  const std::vector<Case> cases = {
      {FieldType::str({}), false, false, false, false},
      {FieldType::str(TextOptions{}.set_indexing_options(norms).set_stored()), true, true, false, true},
      {FieldType::str(TextOptions{}.set_indexing_options(no_norms).set_fast("raw")), true, false, true, false},
      {FieldType::str(TextOptions{}.set_fast()), false, false, true, false},
      {FieldType::u64({.indexed = true, .fieldnorms = true}), true, true, false, false},
      {FieldType::u64({.indexed = false, .fieldnorms = true}), false, false, false, false},
      {FieldType::i64({.indexed = true, .fast = true, .stored = true}), true, false, true, true},
      {FieldType::f64({.fieldnorms = true, .stored = true}), false, false, false, true},
      {FieldType::boolean({.indexed = true, .fieldnorms = true, .fast = true}), true, true, true, false},
      {FieldType::date({.indexed = false, .fieldnorms = true}), false, false, false, false},
      {FieldType::date({.indexed = true, .fieldnorms = true, .stored = true}), true, true, false, true},
      {FieldType::facet({}), true, false, true, false},
      {FieldType::facet({.stored = true}), true, false, true, true},
      {FieldType::bytes({.indexed = false, .fieldnorms = true}), false, true, false, false},
      {FieldType::bytes({.indexed = true, .fast = true, .stored = true}), true, false, true, true},
      {FieldType::json_object(JsonObjectOptions{}.set_indexing_options(norms)), true, false, false, false},
      {FieldType::json_object({.stored = true, .indexing = std::nullopt, .fast = FastFieldTextOptions::is_enabled(true)}), false, false, true,
       true},
      {FieldType::ip_addr({.indexed = false, .fieldnorms = true}), false, true, false, false},
      {FieldType::ip_addr({.fast = true, .stored = true, .indexed = true}), true, false, true, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const FieldEntry entry("f", cases[i].type);
    EXPECT_EQ(entry.is_indexed(), cases[i].indexed) << i;
    EXPECT_EQ(entry.has_fieldnorms(), cases[i].fieldnorms) << i;
    EXPECT_EQ(entry.is_fast(), cases[i].fast) << i;
    EXPECT_EQ(entry.is_stored(), cases[i].stored) << i;
  }
}

TEST(FieldEntry, ValueTypesAndIndexRecordOption) {
  const std::vector<std::pair<FieldType, Type>> types = {
      {FieldType::str({}), Type::Str},          {FieldType::u64({}), Type::U64},
      {FieldType::i64({}), Type::I64},          {FieldType::f64({}), Type::F64},
      {FieldType::boolean({}), Type::Bool},     {FieldType::date({}), Type::Date},
      {FieldType::facet({}), Type::Facet},      {FieldType::bytes({}), Type::Bytes},
      {FieldType::json_object({}), Type::Json}, {FieldType::ip_addr({}), Type::IpAddr},
  };
  for (const auto& [type, value_type] : types) EXPECT_EQ(type.value_type(), value_type) << type.json_name();
  const auto positions = TextFieldIndexing{}.set_index_option(IndexRecordOption::WithFreqsAndPositions);
  EXPECT_EQ(FieldEntry("b", FieldType::str(TextOptions{}.set_indexing_options(positions))).index_record_option(),
            IndexRecordOption::WithFreqsAndPositions);
  EXPECT_EQ(FieldEntry("f", FieldType::facet({})).index_record_option(), IndexRecordOption::Basic);
  EXPECT_EQ(FieldEntry("b", FieldType::str({})).index_record_option(), std::nullopt);
}

TEST(FieldOptions, DefaultsAndSetters) {
  const TextFieldIndexing indexing;
  EXPECT_EQ(indexing.record, IndexRecordOption::Basic);
  EXPECT_TRUE(indexing.fieldnorms);
  EXPECT_EQ(indexing.tokenizer.name(), "default");
  const TextFieldIndexing named =
      TextFieldIndexing{}.set_index_option(IndexRecordOption::WithFreqs).set_fieldnorms(false).set_tokenizer("en");
  EXPECT_EQ(named.record, IndexRecordOption::WithFreqs);
  EXPECT_FALSE(named.fieldnorms);
  EXPECT_EQ(named.tokenizer.name(), "en");
  // A fixed default and an owned copy of the same text are equal names.
  EXPECT_EQ(TextFieldIndexing{}, TextFieldIndexing{}.set_tokenizer(std::string("default")));

  EXPECT_FALSE(FastFieldTextOptions::is_enabled(false).is_enabled());
  EXPECT_TRUE(FastFieldTextOptions::is_enabled(true).is_enabled());
  EXPECT_TRUE(FastFieldTextOptions::with_tokenizer("").is_enabled());
  EXPECT_FALSE(FastFieldTextOptions{}.is_enabled());

  const TextOptions replaced = TextOptions{}.set_indexing_options(named).set_indexing_options(indexing);
  EXPECT_EQ(replaced.indexing, indexing);
  const JsonObjectOptions json = JsonObjectOptions{}.set_indexing_options(named);
  EXPECT_EQ(json.indexing, named);
  EXPECT_FALSE(json.expand_dots_enabled);
}

TEST(Schema, Equality) {
  auto build = [](bool swapped, bool coerce) {
    SchemaBuilder builder;
    FieldEntry a = FieldEntry::new_u64("a", {.indexed = true, .coerce = coerce});
    FieldEntry b = FieldEntry::new_text("b", TextOptions{}.set_stored());
    if (swapped) std::swap(a, b);
    builder.add_field(std::move(a));
    builder.add_field(std::move(b));
    return std::move(builder).build();
  };
  EXPECT_EQ(build(false, false), build(false, false));
  EXPECT_NE(build(false, false), build(true, false));
  EXPECT_NE(build(false, false), build(false, true));
  EXPECT_NE(build(false, false), Schema());
  EXPECT_EQ(Schema(), std::move(SchemaBuilder()).build());
  // The same options under another numeric type are a different field.
  EXPECT_NE(FieldType::u64({}), FieldType::i64({}));
}

}  // namespace
}  // namespace orvane
