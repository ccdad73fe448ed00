#include "orvane/fastfield/fast_field_readers.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "columnar/columnar/columnar_helpers.h"
#include "orvane/fastfield/fast_fields_writer.h"

namespace orvane {
namespace {

using columnar_test::Bytes;
using columnar_test::dictionary_terms;
using columnar_test::doc_values;

const std::string kColor = std::string("attrs\x01") + "color";

// attrs (fast JSON), price (u64, not fast), count (u64, fast), tag (text,
// fast), blob (bytes, fast), ip (fast), slow (JSON, not fast), and
// optionally a fast "_dynamic" JSON field.
Schema reader_schema(bool with_dynamic) {
  SchemaBuilder builder;
  const JsonObjectOptions fast_json{.fast = FastFieldTextOptions::is_enabled(true)};
  builder.add_field(FieldEntry("attrs", FieldType::json_object(fast_json)));
  builder.add_field(FieldEntry::new_u64("price", NumericOptions{.indexed = true}));
  builder.add_field(FieldEntry::new_u64("count", NumericOptions{.fast = true}));
  builder.add_text_field("tag", TextOptions{}.set_fast());
  builder.add_field(FieldEntry("blob", FieldType::bytes(BytesOptions{.fast = true})));
  builder.add_field(FieldEntry("ip", FieldType::ip_addr(IpAddrOptions{.fast = true})));
  builder.add_field(FieldEntry("slow", FieldType::json_object(JsonObjectOptions{})));
  builder.add_field(FieldEntry("dotted", FieldType::json_object(JsonObjectOptions{
                                             .fast = FastFieldTextOptions::is_enabled(true),
                                             .expand_dots_enabled = true})));
  if (with_dynamic) builder.add_field(FieldEntry("_dynamic", FieldType::json_object(fast_json)));
  return std::move(builder).build();
}

// Two documents written through the fast-field writer.
Bytes two_documents(const Schema& schema) {
  auto writer = FastFieldsWriter::from_schema_and_tokenizer_manager(schema, TokenizerManager::default_manager());
  EXPECT_TRUE(writer);
  const auto field = [&](const char* name) { return schema.get_field(name).value(); };
  for (int doc_id = 0; doc_id < 2; ++doc_id) {
    CompactDoc doc;
    doc.add_field_value(field("attrs"), OwnedValue::Object{{"color", std::string(doc_id == 0 ? "red" : "blue")},
                                                           {"n", std::int64_t{-2 + doc_id}}});
    doc.add_u64(field("count"), 10 + doc_id);
    doc.add_text(field("tag"), "t" + std::to_string(doc_id));
    doc.add_bytes(field("blob"), std::vector<std::uint8_t>{static_cast<std::uint8_t>(doc_id)});
    doc.add_ip_addr(field("ip"), Ipv6Addr::from_u128(doc_id + 1));
    doc.add_text(field("price"), "not a number");
    if (schema.get_field("_dynamic")) doc.add_field_value(field("_dynamic"), OwnedValue::Object{{"color", true}});
    EXPECT_TRUE(writer->add_document(doc));
  }
  VecWriter out;
  EXPECT_TRUE(writer->serialize(out));
  return out.take();
}

FastFieldReaders open_readers(const Schema& schema, const Bytes& bytes) {
  auto readers = FastFieldReaders::open(FileSlice(bytes), schema);
  EXPECT_TRUE(readers) << readers.error().message();
  return std::move(*readers);
}

TEST(FastFieldReaders, ResolveField) {
  struct Case {
    const char* name;
    bool with_dynamic;
    std::optional<std::string> column;  // none: resolves to no column
    std::string error = "";
  };
  const std::vector<Case> cases = {
      {"count", false, "count"},
      {"attrs", false, "attrs"},
      {"attrs.color", false, kColor},
      {"attrs.a\\.b", false, std::string("attrs\x01") + "a.b"},
      {"dotted.a\\.b", false, std::string("dotted\x01") + "a\x01" + "b"},
      {"color", false, std::nullopt},
      {"color", true, std::string("_dynamic\x01") + "color"},
      {"count.x", false, std::nullopt},
      {"price.x", false, std::nullopt},
      {"price", false, std::nullopt, "Field \"price\" is not configured as fast field"},
      {"slow.a", false, std::nullopt, "Field \"slow.a\" is not configured as fast field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Schema schema = reader_schema(c.with_dynamic);
    const FastFieldReaders readers = open_readers(schema, two_documents(schema));
    const auto resolved = readers.resolve_field(c.name);
    if (!c.error.empty()) {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error().kind(), OrvaneError::Kind::InvalidArgument);
      EXPECT_EQ(resolved.error().text(), c.error);
      // Every accessor fails the same way.
      EXPECT_EQ(readers.u64(c.name).error().text(), c.error);
      EXPECT_EQ(readers.str(c.name).error().text(), c.error);
      EXPECT_EQ(readers.list_dynamic_column_handles(c.name).error().text(), c.error);
      EXPECT_EQ(readers.u64_lenient_for_type(std::nullopt, c.name).error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(resolved) << resolved.error().to_string();
    EXPECT_EQ(*resolved, c.column);
  }
}

TEST(FastFieldReaders, TypedAccessors) {
  const Schema schema = reader_schema(true);
  const FastFieldReaders readers = open_readers(schema, two_documents(schema));

  auto count = readers.u64("count");
  ASSERT_TRUE(count) << count.error().to_string();
  EXPECT_EQ(count->first(0), 10u);
  EXPECT_EQ(count->first(1), 11u);

  auto tag = readers.str("tag");
  ASSERT_TRUE(tag && *tag);
  const std::vector<std::string> terms = dictionary_terms((*tag)->bytes);
  EXPECT_EQ(terms, (std::vector<std::string>{"t0", "t1"}));
  EXPECT_EQ(doc_values((*tag)->ords(), 1), std::vector<std::uint64_t>{1});

  auto blob = readers.bytes("blob");
  ASSERT_TRUE(blob && *blob);
  EXPECT_EQ((*blob)->num_terms(), 2u);

  auto ip = readers.column_opt<Ipv6Addr>("ip");
  ASSERT_TRUE(ip && *ip);
  EXPECT_EQ((*ip)->first(1), Ipv6Addr::from_u128(2));

  auto color = readers.str("attrs.color");
  ASSERT_TRUE(color && *color);
  EXPECT_EQ(dictionary_terms((*color)->bytes), (std::vector<std::string>{"blue", "red"}));

  // Names of no column, or no column of that type: none.
  EXPECT_EQ(readers.str("count").value(), std::nullopt);
  EXPECT_EQ(readers.bytes("nowhere.x").value(), std::nullopt);
  EXPECT_FALSE(readers.column_opt<Ipv6Addr>("tag").value().has_value());
  EXPECT_FALSE(readers.dynamic_column_handle("count", ColumnType::I64).value().has_value());

  // A string given for the not-fast price made a column, but price is not fast.
  EXPECT_EQ(readers.list_dynamic_column_handles("count.x").value().size(), 0u);
  const auto attrs_n = readers.list_dynamic_column_handles("attrs.n").value();
  ASSERT_EQ(attrs_n.size(), 1u);
  EXPECT_EQ(attrs_n[0].column_type(), ColumnType::I64);
  // "_dynamic" answers names that start with no field.
  const auto dynamic = readers.list_dynamic_column_handles("color").value();
  ASSERT_EQ(dynamic.size(), 1u);
  EXPECT_EQ(dynamic[0].column_type(), ColumnType::Bool);
}

TEST(FastFieldReaders, U64OfAnI64ColumnAndLenientReads) {
  const Schema schema = reader_schema(false);
  const FastFieldReaders readers = open_readers(schema, two_documents(schema));

  const auto strict = readers.u64("attrs.n");
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().kind(), OrvaneError::Kind::SchemaError);
  EXPECT_EQ(strict.error().text(), "Field `attrs.n` is missing or is not configured as a fast field.");
  EXPECT_EQ(readers.u64("unknown").error().text(),
            "Field `unknown` is missing or is not configured as a fast field.");

  // The I64 codes: -2 and -1 with the top bit flipped.
  const auto lenient = readers.u64_lenient_for_type(std::nullopt, "attrs.n");
  ASSERT_TRUE(lenient && *lenient);
  EXPECT_EQ((*lenient)->second, ColumnType::I64);
  EXPECT_EQ((*lenient)->first.first(0), (std::uint64_t{1} << 63) - 2);
  EXPECT_EQ((*lenient)->first.first(1), (std::uint64_t{1} << 63) - 1);

  struct Case {
    const char* name;
    std::vector<ColumnType> allowed;
    std::optional<ColumnType> expected;
  };
  const std::vector<Case> cases = {
      {"attrs.color", {ColumnType::U64}, std::nullopt},
      {"attrs.color", {ColumnType::U64, ColumnType::Str}, ColumnType::Str},
      {"attrs.n", {ColumnType::I64}, ColumnType::I64},
      {"count", {ColumnType::U64}, ColumnType::U64},
      {"nothing.here", {ColumnType::U64}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = readers.u64_lenient_for_type(std::span<const ColumnType>(c.allowed), c.name);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->has_value() ? std::optional((*got)->second) : std::nullopt, c.expected);
  }
}

TEST(FastFieldReaders, OpenRefusesBytesThatAreNoColumnarFile) {
  const Schema schema = reader_schema(false);
  Bytes good = two_documents(schema);
  for (const Bytes& bytes : {Bytes{}, Bytes(3, 0), Bytes(good.begin(), good.end() - 1)}) {
    const auto readers = FastFieldReaders::open(FileSlice(bytes), schema);
    EXPECT_FALSE(readers) << bytes.size();
  }
}

}  // namespace
}  // namespace orvane
