#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "directory/ram_directory.h"
#include "orvane/fieldnorm/fieldnorm_reader.h"
#include "orvane/fieldnorm/fieldnorm_table.h"
#include "orvane/fieldnorm/fieldnorm_writer.h"
#include "orvane/schema/schema.h"
#include "schema/schema_helpers.h"

namespace orvane {
namespace {

using Bytes = std::vector<std::uint8_t>;
using schema_testing::fault_text;

Bytes bytes(std::optional<std::span<const std::uint8_t>> field) {
  EXPECT_TRUE(field.has_value());
  return field ? Bytes(field->begin(), field->end()) : Bytes{};
}

TEST(FieldNormTable, TellingRows) {
  struct Row {
    std::uint8_t id;
    std::uint32_t length;
  };
  for (const Row& r : {Row{0, 0}, Row{23, 23}, Row{24, 24}, Row{39, 39}, Row{40, 40}, Row{41, 42}, Row{47, 54},
                       Row{48, 56}, Row{55, 84}, Row{56, 88}, Row{63, 144}, Row{64, 152}, Row{100, 3096},
                       Row{128, 32792}, Row{200, 16777240}, Row{254, 1879048216}, Row{255, 2013265944}}) {
    EXPECT_EQ(id_to_fieldnorm(r.id), r.length) << int(r.id);
    EXPECT_EQ(fieldnorm_to_id(r.length), r.id) << r.length;
  }
  for (std::size_t i = 1; i < kFieldNormTable.size(); ++i) EXPECT_LT(kFieldNormTable[i - 1], kFieldNormTable[i]);
}

TEST(FieldNormTable, LengthToId) {
  struct Case {
    std::uint32_t length;
    std::uint8_t id;
  };
  for (const Case& c : {Case{0, 0}, Case{39, 39}, Case{40, 40}, Case{41, 40}, Case{42, 41}, Case{43, 41},
                        Case{152, 64}, Case{153, 64}, Case{2013265943, 254}, Case{2013265944, 255},
                        Case{4'000'000'000u, 255}, Case{0xFFFFFFFFu, 255}}) {
    EXPECT_EQ(fieldnorm_to_id(c.length), c.id) << c.length;
  }
}

// Fields: 0 text with norms, 1 text without norms, 2 stored only, 3 u64
// indexed with norms.
Schema norms_schema() {
  SchemaBuilder builder;
  builder.add_text_field("title", TextOptions{}.set_indexing_options(TextFieldIndexing{}));
  builder.add_text_field("tags", TextOptions{}.set_indexing_options(TextFieldIndexing{}.set_fieldnorms(false)));
  builder.add_text_field("raw", TextOptions{}.set_stored());
  builder.add_field(FieldEntry::new_u64("n", {.indexed = true, .fieldnorms = true}));
  return std::move(builder).build();
}

const Field kTitle = Field::from_field_id(0);
const Field kTags = Field::from_field_id(1);
const Field kRaw = Field::from_field_id(2);
const Field kNum = Field::from_field_id(3);

TEST(FieldNormsWriter, BuffersPaddingAndSerializedFile) {
  const Schema schema = norms_schema();
  EXPECT_EQ(FieldNormsWriter::fields_with_fieldnorm(schema), (std::vector<Field>{kTitle, kNum}));
  FieldNormsWriter writer = FieldNormsWriter::for_schema(schema);
  writer.record(0, kTitle, 41);
  writer.record(3, kTitle, 152);
  writer.record(1, kNum, 1);
  writer.record(0, kTags, 5);                      // no norms: ignored
  writer.record(0, Field::from_field_id(40), 5);  // not in the schema: ignored
  EXPECT_EQ(bytes(writer.get_field(kTitle)), (Bytes{40, 0, 0, 64}));
  EXPECT_FALSE(writer.get_field(kTags));
  EXPECT_FALSE(writer.get_field(kRaw));
  EXPECT_GE(writer.mem_usage(), 2 * FieldNormsWriter::kInitialCapacity);

  writer.fill_up_to_max_doc(6);
  EXPECT_EQ(bytes(writer.get_field(kTitle)), (Bytes{40, 0, 0, 64, 0, 0}));
  EXPECT_EQ(bytes(writer.get_field(kNum)), (Bytes{0, 1, 0, 0, 0, 0}));

  testing::RamDirectory directory;
  auto write = directory.open_write("s.fieldnorm");
  ASSERT_TRUE(write);
  ASSERT_TRUE(std::move(writer).serialize(FieldNormsSerializer::from_write(std::move(*write))));
  const Bytes payload = directory.atomic_read("s.fieldnorm").value();

  auto readers = FieldNormReaders::open(FileSlice(payload));
  ASSERT_TRUE(readers);
  auto title = readers->get_field(kTitle);
  ASSERT_TRUE(title && title->has_value());
  EXPECT_EQ((*title)->num_docs(), 6u);
  EXPECT_EQ((*title)->fieldnorm_id(0), 40);
  EXPECT_EQ((*title)->fieldnorm(0), 40u);
  EXPECT_EQ((*title)->fieldnorm(3), 152u);
  EXPECT_EQ((*title)->fieldnorm(5), 0u);
  auto tags = readers->get_field(kTags);
  ASSERT_TRUE(tags);
  EXPECT_FALSE(tags->has_value());
  auto num = readers->get_field(kNum);
  ASSERT_TRUE(num && num->has_value());
  EXPECT_EQ((*num)->fieldnorm_id(1), 1);
}

TEST(FieldNormsWriter, RecordingTwiceOrBackwardsStops) {
  FieldNormsWriter writer = FieldNormsWriter::for_schema(norms_schema());
  writer.record(5, kTitle, 3);
  EXPECT_EQ(fault_text([&] { writer.record(2, kTitle, 3); }), "Cannot register a given fieldnorm twice");
  EXPECT_EQ(fault_text([&] { writer.record(5, kTitle, 3); }), "Cannot register a given fieldnorm twice");
  EXPECT_EQ(fault_text([&] { writer.record(6, kTitle, 3); }), "no fault");
}

TEST(FieldNormsWriter, SchemaWithoutNormsWritesAnEmptyComposite) {
  SchemaBuilder builder;
  builder.add_text_field("raw", TextOptions{}.set_stored());
  const Schema schema = std::move(builder).build();
  testing::RamDirectory directory;
  auto write = directory.open_write("s.fieldnorm");
  ASSERT_TRUE(write);
  ASSERT_TRUE(FieldNormsWriter::for_schema(schema).serialize(FieldNormsSerializer::from_write(std::move(*write))));
  auto readers = FieldNormReaders::open(FileSlice(directory.atomic_read("s.fieldnorm").value()));
  ASSERT_TRUE(readers);
  for (std::uint32_t f = 0; f < 3; ++f) {
    auto reader = readers->get_field(Field::from_field_id(f));
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->has_value());
  }
}

TEST(FieldNormReaders, RefusesBytesThatAreNoCompositeFile) {
  for (const Bytes& bad : {Bytes{}, Bytes{1, 2}, Bytes{0x80, 0x01, 9, 0, 0}, Bytes{0xFF, 0xFF, 0xFF, 0xFF}}) {
    EXPECT_FALSE(FieldNormReaders::open(FileSlice(bad))) << bad.size();
  }
}

TEST(FieldNormReader, ConstantReader) {
  const FieldNormReader reader = FieldNormReader::constant(10, 1);
  EXPECT_EQ(reader.num_docs(), 10u);
  for (std::uint32_t doc = 0; doc < 10; ++doc) {
    EXPECT_EQ(reader.fieldnorm(doc), 1u);
    EXPECT_EQ(reader.fieldnorm_id(doc), 1);
  }
  // A length between table rows answers the row's length.
  EXPECT_EQ(FieldNormReader::constant(3, 43).fieldnorm(0), 42u);
}

}  // namespace
}  // namespace orvane
