#include "orvane/schema/compact_doc.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/program_fault.h"
#include "fst/fst_helpers.h"
#include "schema/schema_helpers.h"
#include "orvane/schema/binary_value.h"
#include "orvane/schema/schema.h"

namespace orvane {
namespace {

using schema_testing::hex;

using Bytes = std::vector<std::uint8_t>;

const Field kField0 = Field::from_field_id(0);

// The tree a value gives, rebuilt as an owned value.
template <Value V>
OwnedValue to_owned(const V& value) {
  auto view = value.as_value();
  if (auto* leaf = std::get_if<0>(&view)) {
    return std::visit(
        [](const auto& v) -> OwnedValue {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string_view>) return std::string(v);
          else if constexpr (std::is_same_v<T, FacetStr>) return Facet::from_encoded(std::string(v.encoded));
          else if constexpr (std::is_same_v<T, BytesView>) return Bytes(v.bytes.begin(), v.bytes.end());
          else return v;
        },
        *leaf);
  }
  if (auto* array = std::get_if<1>(&view)) {
    OwnedValue::Array out;
    while (auto element = array->next()) out.push_back(to_owned(*element));
    return out;
  }
  OwnedValue::Object out;
  while (auto entry = std::get<2>(view).next()) out.emplace_back(std::string(entry->first), to_owned(entry->second));
  return out;
}

TEST(CompactDoc, NewDocumentIsEmpty) {
  const CompactDoc doc;
  EXPECT_EQ(doc.len(), 0u);
  EXPECT_TRUE(doc.node_data().empty());
  EXPECT_GE(doc.node_data().capacity(), 1024u);
  EXPECT_GE(CompactDoc::with_capacity(10).node_data().capacity(), 10u);
}

TEST(CompactDoc, LeafBytesAndAddresses) {
  CompactDoc doc;
  doc.add_u64(kField0, 12345);
  EXPECT_EQ(std::uint32_t{doc.field_value_addrs().back().addr}, 0u);
  EXPECT_EQ(hex(doc.node_data()), "3930000000000000");
  doc.add_text(Field::from_field_id(1), "abc");
  EXPECT_EQ(std::uint32_t{doc.field_value_addrs().back().addr}, 8u);
  EXPECT_EQ(hex(std::span(doc.node_data()).subspan(8)), "83616263");
  const std::size_t before = doc.node_data().size();
  doc.add_leaf(kField0, NullValue{});
  doc.add_bool(kField0, true);
  EXPECT_EQ(doc.node_data().size(), before);
  EXPECT_EQ(std::uint32_t{doc.field_value_addrs().back().addr}, 1u);
  Ipv6Addr loopback;
  loopback.octets[15] = 1;
  doc.add_ip_addr(kField0, loopback);
  EXPECT_EQ(hex(std::span(doc.node_data()).subspan(before)), "01000000000000000000000000000000");
  EXPECT_EQ(sizeof(FieldValueAddr), 7u);
}

TEST(CompactDoc, ValuesReadBackInOrder) {
  PreTokenizedString pre{"hello world", {Token{.offset_from = 0, .offset_to = 5, .position = 0, .text = "hello"}}};
  const std::vector<OwnedValue> values = {
      OwnedValue(NullValue{}),
      OwnedValue(std::string("tëxt")),
      OwnedValue(std::uint64_t{7}),
      OwnedValue(std::int64_t{-7}),
      OwnedValue(-0.5),
      OwnedValue(DateTime::from_timestamp_nanos(-1'500'000'000)),
      OwnedValue(Facet::from_encoded(std::string("a\0b", 3))),
      OwnedValue(Bytes{0, 1, 255}),
      OwnedValue(Ipv6Addr::from_u128((static_cast<unsigned __int128>(0x20010db8'00000000ULL) << 64) | 1)),
      OwnedValue(false),
      OwnedValue(pre),
      OwnedValue(OwnedValue::Object{{"k", OwnedValue(true)}, {"nested", OwnedValue(OwnedValue::Array{})}}),
      OwnedValue(OwnedValue::Array{OwnedValue(std::uint64_t{1}), OwnedValue(NullValue{}),
                                   OwnedValue(OwnedValue::Object{{"x", OwnedValue(std::string("y"))}})}),
  };
  CompactDoc doc;
  for (std::size_t i = 0; i < values.size(); ++i) doc.add_field_value(Field::from_field_id(i % 3), values[i]);
  ASSERT_EQ(doc.len(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto [field, value] = doc.field_value(i);
    EXPECT_EQ(field, Field::from_field_id(i % 3));
    EXPECT_EQ(value.type_id(), values[i].variant().index()) << i;
    EXPECT_EQ(to_owned(value), values[i]) << i;
    EXPECT_EQ(to_owned(OwnedValueRef{&values[i]}), values[i]) << i;
  }
}

TEST(CompactDoc, IteratorsEndQuietlyAtAMalformedElement) {
  CompactDoc doc;
  doc.add_u64(kField0, 1);
  // Element bytes: a good address, then a type id above 12.
  const Bytes array_payload = {0x85, 0x02, 0x80, 0x0d, 0x80, 0x00};
  const Bytes& data = doc.node_data();
  Bytes node = data;
  node.insert(node.end(), array_payload.begin(), array_payload.end());
  CompactDocArrayIter bad_type(node, std::span(node).subspan(9, 5));
  ASSERT_TRUE(bad_type.next().has_value());
  EXPECT_FALSE(bad_type.next().has_value());
  EXPECT_FALSE(bad_type.next().has_value());
  // A VInt address running past the end of the element bytes.
  const Bytes cut = {0x02, 0x00};
  CompactDocArrayIter cut_vint(node, cut);
  EXPECT_FALSE(cut_vint.next().has_value());
  // An object whose value address is missing.
  const Bytes half_entry = {0x01, 0x80};
  CompactDocObjectIter half(node, half_entry);
  EXPECT_FALSE(half.next().has_value());
}

TEST(CompactDoc, LargeFieldIdsAreProgramFaults) {
  CompactDoc doc;
  doc.add_u64(Field::from_field_id(65535), 1);
  EXPECT_THROW(doc.add_u64(Field::from_field_id(65536), 1), quarn::base::ProgramFault);
  try {
    doc.add_text(Field::from_field_id(70000), "x");
  } catch (const quarn::base::ProgramFault& fault) {
    EXPECT_STREQ(fault.what(), "support only up to u16::MAX field ids");
  }
  EXPECT_EQ(doc.len(), 1u);
}

std::string serialized(const OwnedValue& value) {
  VecWriter out;
  BinaryValueSerializer serializer(out);
  EXPECT_TRUE(serializer.serialize_value(value).has_value());
  return hex(out.bytes());
}

TEST(BinaryValue, ValueForms) {
  const std::vector<std::pair<OwnedValue, std::string>> cases = {
      {OwnedValue(1.0), "06000000000000f0bf"},
      {OwnedValue(-1.0), "06ffffffffffff0f40"},
      {OwnedValue(OwnedValue::Object{{"k", OwnedValue(true)}}), "0d8200816b0901"},
      {OwnedValue(OwnedValue::Array{}), "0c80"},
      {OwnedValue(std::string("ab")), "00826162"},
      {OwnedValue(std::uint64_t{5}), "010500000000000000"},
      {OwnedValue(std::int64_t{-2}), "02feffffffffffffff"},
      {OwnedValue(Facet::from_encoded(std::string("a\0b", 3))), "0383610062"},
      {OwnedValue(Bytes{9, 8}), "04820908"},
      {OwnedValue(DateTime::from_timestamp_nanos(1)), "050100000000000000"},
      {OwnedValue(false), "0900"},
      {OwnedValue(Ipv6Addr::from_u128(1)), "0a01000000000000000000000000000000"},
      {OwnedValue(NullValue{}), "0b"},
      {OwnedValue(OwnedValue::Array{OwnedValue(NullValue{}), OwnedValue(OwnedValue::Array{})}), "0c820b0c80"},
  };
  for (const auto& [value, bytes] : cases) EXPECT_EQ(serialized(value), bytes);
  // A pre-tokenized value inside a tree keeps its tokens: extended code 0.
  const PreTokenizedString pre{"ab", {}};
  VecWriter json;
  ASSERT_TRUE(BinarySerializable<PreTokenizedString>::serialize(pre, json).has_value());
  EXPECT_EQ(serialized(OwnedValue(pre)), "0700" + hex(json.bytes()));
}

Schema stored_schema() {
  SchemaBuilder builder;
  builder.add_field(FieldEntry::new_u64("id", {.indexed = true}));
  builder.add_field(FieldEntry::new_u64("stored", {.stored = true}));
  builder.add_text_field("body", TextOptions{}.set_stored());
  return std::move(builder).build();
}

TEST(BinaryValue, DocumentRecords) {
  const Schema schema = stored_schema();
  auto record = [&](const CompactDoc& doc) {
    VecWriter out;
    EXPECT_TRUE(serialize_document(schema, doc, out).has_value());
    return hex(out.bytes());
  };
  CompactDoc none;
  none.add_u64(kField0, 3);
  EXPECT_EQ(record(none), "80");
  CompactDoc one;
  one.add_u64(kField0, 3);
  one.add_u64(Field::from_field_id(1), 5);
  EXPECT_EQ(record(one), "81" "01000000" "01" "0500000000000000");
  CompactDoc pre;
  pre.add_pre_tokenized_text(Field::from_field_id(2),
                             PreTokenizedString{"ab", {Token{.offset_from = 0, .offset_to = 2, .text = "ab"}}});
  EXPECT_EQ(record(pre), "81" "02000000" "00826162");
}

TEST(BinaryValue, WriterErrorsPassThroughAndCountsAreChecked) {
  CompactDoc doc;
  doc.add_text(Field::from_field_id(2), "some text");
  fst::testing::FailingWriter writer(6);
  const auto result = serialize_document(stored_schema(), doc, writer);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "disk full");
  const IoError count = unexpected_entry_count(3, 2);
  EXPECT_EQ(count.kind(), IoErrorKind::Other);
  EXPECT_EQ(count.message(), "Unexpected number of entries written to serializer, expected 3 entries, got 2 entries");
  VecWriter out;
  BinaryValueSerializer serializer(out);
  auto array = BinaryArraySerializer::begin(serializer, 2);
  ASSERT_TRUE(array.has_value());
  ASSERT_TRUE(array->serialize_element(OwnedValue(true)).has_value());
  EXPECT_EQ(array->end().error().message(), unexpected_entry_count(2, 1).message());
  auto object = BinaryObjectSerializer::begin(serializer, 0);
  ASSERT_TRUE(object.has_value());
  ASSERT_TRUE(object->serialize_entry("k", OwnedValue(true)).has_value());
  EXPECT_EQ(object->end().error().message(), unexpected_entry_count(0, 1).message());
}

}  // namespace
}  // namespace orvane
