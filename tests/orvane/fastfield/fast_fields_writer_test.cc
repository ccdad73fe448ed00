#include "orvane/fastfield/fast_fields_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/debug_quote.h"
#include "columnar/columnar/columnar_helpers.h"
#include "orvane/schema/facet.h"

namespace orvane {
namespace {

using columnar_test::open_reader;
using columnar_test::rows_as_text;
using Rows = std::vector<std::vector<std::string>>;

struct ColumnSeen {
  std::string name;
  ColumnType type;
  Rows rows;
  friend bool operator==(const ColumnSeen&, const ColumnSeen&) = default;
};

void PrintTo(const ColumnSeen& column, std::ostream* out) {
  *out << quarn::base::debug_quoted(column.name) << " " << debug(column.type) << " [";
  for (const auto& row : column.rows) {
    *out << "[";
    for (const auto& value : row) *out << value << ",";
    *out << "]";
  }
  *out << "]";
}

// One document per entry, each a list of (field, value).
using Doc = std::vector<std::pair<std::string, OwnedValue>>;

Result<FastFieldsWriter> writer_for(const Schema& schema) {
  return FastFieldsWriter::from_schema_and_tokenizer_manager(schema, TokenizerManager::default_manager());
}

// Every column of the file written for `docs`, in key order.
std::vector<ColumnSeen> columns_after(const Schema& schema, const std::vector<Doc>& docs) {
  auto writer = writer_for(schema);
  EXPECT_TRUE(writer) << writer.error().to_string();
  for (const Doc& values : docs) {
    CompactDoc doc;
    for (const auto& [name, value] : values) doc.add_field_value(schema.get_field(name).value(), value);
    const auto added = writer->add_document(doc);
    EXPECT_TRUE(added) << added.error().to_string();
  }
  EXPECT_EQ(writer->num_docs(), docs.size());
  VecWriter out;
  EXPECT_TRUE(writer->serialize(out));
  const ColumnarReader reader = open_reader(out.take());
  EXPECT_EQ(reader.num_docs(), docs.size());
  std::vector<ColumnSeen> seen;
  const auto columns = reader.iter_columns().value();
  for (const auto& [name, handle] : columns) {
    const DynamicColumn column = handle.open().value();
    seen.push_back({name, handle.column_type(), rows_as_text(column, reader.num_docs())});
  }
  return seen;
}

NumericOptions fast_numeric() { return NumericOptions{.fast = true}; }

Schema json_schema(bool expand_dots) {
  SchemaBuilder builder;
  builder.add_field(FieldEntry("attrs", FieldType::json_object(JsonObjectOptions{
                                            .fast = FastFieldTextOptions::is_enabled(true),
                                            .expand_dots_enabled = expand_dots})));
  return std::move(builder).build();
}

// A value nested `levels` deep below a field's object: {"k": {"k": ... 1}}.
OwnedValue nested(int levels) {
  OwnedValue value = std::uint64_t{1};
  for (int i = 0; i < levels; ++i) value = OwnedValue::Object{{"k", std::move(value)}};
  return value;
}

std::string path(std::initializer_list<std::string_view> segments) {
  std::string joined;
  for (std::string_view segment : segments) {
    if (!joined.empty()) joined.push_back('\x01');
    joined.append(segment);
  }
  return joined;
}

TEST(FastFieldsWriter, DatabaseSchemaGivesTwoFullU64Columns) {
  SchemaBuilder builder;
  builder.add_text_field("body", TextOptions{}.set_indexing_options(TextFieldIndexing{}));
  builder.add_field(FieldEntry::new_u64("entity_id", fast_numeric()));
  builder.add_field(FieldEntry::new_u64("logical_version", fast_numeric()));
  const Schema schema = std::move(builder).build();
  const std::vector<ColumnSeen> seen = columns_after(
      schema, {{{"body", std::string("alpha beta")}, {"entity_id", std::uint64_t{7}}, {"logical_version", std::uint64_t{1}}},
               {{"entity_id", std::uint64_t{9}}, {"body", std::string("gamma")}, {"logical_version", std::uint64_t{2}}}});
  EXPECT_EQ(seen, (std::vector<ColumnSeen>{{"entity_id", ColumnType::U64, {{"7"}, {"9"}}},
                                           {"logical_version", ColumnType::U64, {{"1"}, {"2"}}}}));

  auto writer = writer_for(schema);
  for (const Doc& values : std::vector<Doc>{{{"entity_id", std::uint64_t{7}}, {"logical_version", std::uint64_t{1}}},
                                            {{"entity_id", std::uint64_t{9}}, {"logical_version", std::uint64_t{2}}}}) {
    CompactDoc doc;
    for (const auto& [name, value] : values) doc.add_field_value(schema.get_field(name).value(), value);
    ASSERT_TRUE(writer->add_document(doc));
  }
  VecWriter out;
  ASSERT_TRUE(writer->serialize(out));
  const ColumnarReader reader = open_reader(out.take());
  for (const char* name : {"entity_id", "logical_version"}) {
    const DynamicColumn column = columnar_test::open_column(reader, name, ColumnType::U64);
    EXPECT_EQ(column.column_index().get_cardinality(), Cardinality::Full) << name;
  }
}

TEST(FastFieldsWriter, ValuesOfPlainFields) {
  struct Case {
    const char* label;
    FieldEntry entry;
    std::vector<OwnedValue> values;  // one document each
    std::vector<ColumnSeen> expected;
  };
  const auto date = [](std::int64_t nanos) { return OwnedValue(DateTime::from_timestamp_nanos(nanos)); };
  const std::vector<Case> cases = {
      {"analysed text", FieldEntry("t", FieldType::str(TextOptions{}.set_fast("default"))),
       {std::string("Hello World")},
       {{"t", ColumnType::Str, {{"hello", "world"}}}}},
      {"whole text", FieldEntry("t", FieldType::str(TextOptions{}.set_fast())),
       {std::string("Hello World")},
       {{"t", ColumnType::Str, {{"Hello World"}}}}},
      {"text not fast", FieldEntry("t", FieldType::str(TextOptions{})), {std::string("Hello")}, {}},
      {"milliseconds", FieldEntry("d", FieldType::date(DateOptions{.fast = true, .precision = DateTimePrecision::Milliseconds})),
       {date(1'500'999'999), date(-1'500'999'999)},
       {{"d", ColumnType::DateTime, {{"1500000000"}, {"-1500000000"}}}}},
      {"seconds", FieldEntry("d", FieldType::date(DateOptions{.fast = true})),
       {date(1'999'999'999), date(-1'999'999'999)},
       {{"d", ColumnType::DateTime, {{"1000000000"}, {"-1000000000"}}}}},
      {"microseconds", FieldEntry("d", FieldType::date(DateOptions{.fast = true, .precision = DateTimePrecision::Microseconds})),
       {date(1'999), date(-1'999)},
       {{"d", ColumnType::DateTime, {{"1000"}, {"-1000"}}}}},
      {"nanoseconds", FieldEntry("d", FieldType::date(DateOptions{.fast = true, .precision = DateTimePrecision::Nanoseconds})),
       {date(-1'999)},
       {{"d", ColumnType::DateTime, {{"-1999"}}}}},
      {"date for a u64 field", FieldEntry::new_u64("n", fast_numeric()),
       {date(2'500'000'001)},
       {{"n", ColumnType::U64, {{}}}, {"n", ColumnType::DateTime, {{"2000000000"}}}}},
      {"string for a u64 field", FieldEntry::new_u64("n", fast_numeric()),
       {std::string("x"), std::uint64_t{4}},
       {{"n", ColumnType::U64, {{}, {"4"}}}, {"n", ColumnType::Str, {{"x"}, {}}}}},
      {"i64 column", FieldEntry("n", FieldType::i64(fast_numeric())),
       {std::int64_t{-3}, OwnedValue::Array{std::int64_t{1}, std::int64_t{2}}},
       {{"n", ColumnType::I64, {{"-3"}, {"1", "2"}}}}},
      {"bool", FieldEntry("b", FieldType::boolean(fast_numeric())),
       {true, OwnedValue::Array{false, NullValue{}, true}},
       {{"b", ColumnType::Bool, {{"true"}, {"false", "true"}}}}},
      {"bytes", FieldEntry("y", FieldType::bytes(BytesOptions{.fast = true})),
       {std::vector<std::uint8_t>{'z', 'y'}},
       {{"y", ColumnType::Bytes, {{"zy"}}}}},
      {"pre-tokenized", FieldEntry("t", FieldType::str(TextOptions{}.set_fast("default"))),
       {PreTokenizedString{"ignored", {Token{.text = "Kept"}, Token{.text = "As"}}}},
       {{"t", ColumnType::Str, {{"Kept", "As"}}}}},
      {"facets sorted", FieldEntry("f", FieldType::facet(FacetOptions{})),
       {OwnedValue::Array{Facet::from_encoded(std::string("b\0x", 3)), Facet::from_encoded("a")}},
       {{"f", ColumnType::Str, {{"a", std::string("b\0x", 3)}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SchemaBuilder builder;
    builder.add_field(c.entry);
    const Schema schema = std::move(builder).build();
    std::vector<Doc> docs;
    for (const OwnedValue& value : c.values) docs.push_back({{c.entry.name(), value}});
    EXPECT_EQ(columns_after(schema, docs), c.expected);
  }
}

TEST(FastFieldsWriter, JsonValuesByPath) {
  struct Case {
    const char* label;
    bool expand_dots;
    std::vector<OwnedValue> values;
    std::vector<ColumnSeen> expected;
  };
  const std::vector<Case> cases = {
      {"color and size", false,
       {OwnedValue::Object{{"color", std::string("red")}, {"size", std::uint64_t{3}}}},
       {{path({"attrs", "color"}), ColumnType::Str, {{"red"}}}, {path({"attrs", "size"}), ColumnType::I64, {{"3"}}}}},
      {"dots expanded", true,
       {OwnedValue::Object{{"a.b", true}}},
       {{path({"attrs", "a", "b"}), ColumnType::Bool, {{"true"}}}}},
      {"dots kept", false,
       {OwnedValue::Object{{"a.b", true}}},
       {{path({"attrs", "a.b"}), ColumnType::Bool, {{"true"}}}}},
      {"array under k", false,
       {OwnedValue::Object{{"k", OwnedValue::Array{std::uint64_t{1}, std::uint64_t{2}}}}},
       {{path({"attrs", "k"}), ColumnType::I64, {{"1", "2"}}}}},
      {"depth 20 kept", false, {nested(20)}, {{path({"attrs", "k", "k", "k", "k", "k", "k", "k", "k", "k", "k", "k",
                                                     "k", "k", "k", "k", "k", "k", "k", "k", "k"}),
                                               ColumnType::I64, {{"1"}}}}},
      {"depth 21 dropped", false, {nested(21)}, {}},
      {"array levels count", false,
       {OwnedValue::Object{{"k", OwnedValue::Array{nested(19)}}}},
       {}},
      {"dates untruncated, null nothing", false,
       {OwnedValue::Object{{"d", DateTime::from_timestamp_nanos(1'500'999'999)}, {"n", NullValue{}}}},
       {{path({"attrs", "d"}), ColumnType::DateTime, {{"1500999999"}}}}},
      {"unsupported leaves skipped", false,
       {OwnedValue::Object{{"f", Facet::from_encoded("a")},
                           {"y", std::vector<std::uint8_t>{1}},
                           {"ip", Ipv6Addr::from_u128(1)},
                           {"p", PreTokenizedString{"x", {}}},
                           {"kept", std::int64_t{-1}}}},
       {{path({"attrs", "kept"}), ColumnType::I64, {{"-1"}}}}},
      {"top-level text", false, {std::string("plain")}, {{"attrs", ColumnType::Str, {{"plain"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Schema schema = json_schema(c.expand_dots);
    std::vector<Doc> docs;
    for (const OwnedValue& value : c.values) docs.push_back({{"attrs", value}});
    EXPECT_EQ(columns_after(schema, docs), c.expected);
  }
}

TEST(FastFieldsWriter, JsonTextThroughTheFastAnalyzer) {
  SchemaBuilder builder;
  builder.add_field(FieldEntry("attrs", FieldType::json_object(JsonObjectOptions{
                                            .fast = FastFieldTextOptions::with_tokenizer("default")})));
  const Schema schema = std::move(builder).build();
  EXPECT_EQ(columns_after(schema, {{{"attrs", OwnedValue::Object{{"c", std::string("Dark RED")}}}}}),
            (std::vector<ColumnSeen>{{path({"attrs", "c"}), ColumnType::Str, {{"dark", "red"}}}}));
}

TEST(FastFieldsWriter, UnknownAnalyzerIsRefused) {
  for (bool json : {false, true}) {
    SchemaBuilder builder;
    if (json) {
      builder.add_field(FieldEntry("j", FieldType::json_object(JsonObjectOptions{
                                            .fast = FastFieldTextOptions::with_tokenizer("nope")})));
    } else {
      builder.add_field(FieldEntry("t", FieldType::str(TextOptions{}.set_fast("nope"))));
    }
    const auto writer = writer_for(std::move(builder).build());
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error().kind(), OrvaneError::Kind::InvalidArgument);
    EXPECT_EQ(writer.error().text(), "Tokenizer \"nope\" not found");
  }
}

TEST(FastFieldsWriter, NumberRefusedByForcedColumnFailsTheDocument) {
  SchemaBuilder builder;
  const Field n = builder.add_field(FieldEntry::new_u64("n", fast_numeric()));
  const Schema schema = std::move(builder).build();
  auto writer = writer_for(schema);
  CompactDoc doc;
  doc.add_i64(n, -1);
  const auto added = writer->add_document(doc);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().kind(), OrvaneError::Kind::SchemaError);
  EXPECT_EQ(added.error().text(), "Input type forbidden. This column has been forced to type U64, received I64(-1)");
  EXPECT_EQ(writer->num_docs(), 1u);
}

}  // namespace
}  // namespace orvane
