#include <gtest/gtest.h>

#include <limits>

#include "base/program_fault.h"
#include "columnar/columnar/columnar_helpers.h"
#include "orvane/columnar/columnar/column_writers.h"

namespace orvane {
namespace {

using columnar_test::Bytes;
using columnar_test::open_column;
using columnar_test::open_reader;
using columnar_test::write_file;
constexpr std::uint64_t kHigh = std::uint64_t{1} << 63;

template <typename V>
Bytes operation_list(const std::vector<std::pair<std::uint32_t, V>>& records, Cardinality* cardinality = nullptr) {
  MemoryArena arena;
  ColumnWriter writer;
  for (const auto& [row, value] : records) writer.record(row, value, arena);
  if (cardinality != nullptr) *cardinality = writer.cardinality;
  Bytes out;
  writer.operation_bytes(arena, out);
  return out;
}

template <typename V>
std::vector<ColumnOperation<V>> decode_all(const Bytes& bytes) {
  std::vector<ColumnOperation<V>> out;
  quarn::base::ByteView cursor(bytes);
  while (auto op = deserialize_operation<V>(cursor)) out.push_back(*op);
  return out;
}

TEST(ColumnOperation, BytesOfEachValueKind) {
  Cardinality cardinality = Cardinality::Multivalued;
  EXPECT_EQ(operation_list<NumericalValue>({{0, NumericalValue::u64(5)}, {1, NumericalValue::u64(300)}}, &cardinality),
            (Bytes{0x00, 0x42, 0x01, 0x05, 0x01, 0x01, 0x43, 0x01, 0x2C, 0x01}));
  EXPECT_EQ(cardinality, Cardinality::Full);
  EXPECT_EQ(operation_list<NumericalValue>({{0, NumericalValue::i64(0)}}), (Bytes{0x00, 0x41, 0x00}));
  EXPECT_EQ(operation_list<NumericalValue>({{0, NumericalValue::i64(-1)}}), (Bytes{0x00, 0x42, 0x00, 0x01}));
  EXPECT_EQ(operation_list<NumericalValue>({{0, NumericalValue::f64(1.5)}}),
            (Bytes{0x00, 0x49, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F}));
  EXPECT_EQ(operation_list<bool>({{0, true}}), (Bytes{0x00, 0x41, 0x01}));
  EXPECT_EQ(operation_list<UnorderedId>({{0, UnorderedId{0}}}), (Bytes{0x00, 0x40}));
  EXPECT_EQ(operation_list<UnorderedId>({{70000, UnorderedId{256}}}),
            (Bytes{0x03, 0x70, 0x11, 0x01, 0x42, 0x00, 0x01}));
  Ipv6Addr addr;
  addr.octets[15] = 1;
  Bytes ip = {0x00, 0x50};
  ip.insert(ip.end(), addr.octets.begin(), addr.octets.end());
  EXPECT_EQ(operation_list<Ipv6Addr>({{0, addr}}), ip);
}

TEST(ColumnOperation, DecodingGivesBackWhatWasRecorded) {
  const std::vector<std::pair<std::uint32_t, NumericalValue>> records = {
      {0, NumericalValue::i64(std::numeric_limits<std::int64_t>::min())},
      {0, NumericalValue::i64(std::numeric_limits<std::int64_t>::max())},
      {7, NumericalValue::u64(~std::uint64_t{0})},
      {0xFFFFFFFF, NumericalValue::f64(-0.0)},
      {0xFFFFFFFF, NumericalValue::u64(0)},
  };
  const auto ops = decode_all<NumericalValue>(operation_list(records));
  const std::vector<ColumnOperation<NumericalValue>> expected = {
      NewDoc{0}, records[0].second, records[1].second, NewDoc{7}, records[2].second, NewDoc{0xFFFFFFFF},
      records[3].second, records[4].second};
  ASSERT_EQ(ops.size(), expected.size());
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (const auto* value = std::get_if<NumericalValue>(&expected[i]); value != nullptr && value->numerical_type() == NumericalType::F64) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(std::get<double>(std::get<NumericalValue>(ops[i]).value)),
                std::bit_cast<std::uint64_t>(std::get<double>(value->value)));
    } else {
      EXPECT_EQ(ops[i], expected[i]) << i;
    }
  }
}

TEST(ColumnOperation, CorruptListsAreProgramFaults) {
  const Bytes cases[] = {{0x80}, {0xC0}, {0x42, 0x01}, {0x41, 0x03}, {0x05, 0x01, 0x02, 0x03, 0x04, 0x05}};
  for (const Bytes& bytes : cases) {
    quarn::base::ByteView cursor(bytes);
    EXPECT_THROW(deserialize_operation<NumericalValue>(cursor), quarn::base::ProgramFault);
  }
  try {
    const Bytes bad = {0xC0};
    quarn::base::ByteView cursor(bad);
    deserialize_operation<bool>(cursor);
  } catch (const quarn::base::ProgramFault& fault) {
    EXPECT_STREQ(fault.what(), "Invalid op metadata byte");
  }
}

TEST(ColumnWriter, CardinalityRules) {
  struct Case {
    std::vector<std::uint32_t> rows;
    std::uint32_t num_rows;
    Cardinality recorded;
    Cardinality written;
  };
  const Case cases[] = {
      {{0, 1, 2}, 3, Cardinality::Full, Cardinality::Full},
      {{0, 2}, 3, Cardinality::Optional, Cardinality::Optional},
      {{1}, 2, Cardinality::Optional, Cardinality::Optional},
      {{0, 0}, 1, Cardinality::Multivalued, Cardinality::Multivalued},
      {{0, 2, 2}, 3, Cardinality::Multivalued, Cardinality::Multivalued},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 20, Cardinality::Full, Cardinality::Optional},
      {{}, 5, Cardinality::Full, Cardinality::Optional},
      {{}, 0, Cardinality::Full, Cardinality::Full},
  };
  for (const Case& c : cases) {
    MemoryArena arena;
    ColumnWriter writer;
    for (std::uint32_t row : c.rows) writer.record(row, true, arena);
    EXPECT_EQ(writer.cardinality, c.recorded);
    EXPECT_EQ(writer.get_cardinality(c.num_rows), c.written);
  }
}

TEST(NumericalColumnWriter, TypeOfDynamicAndForcedColumns) {
  constexpr std::uint64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::optional<NumericalType> forced;
    std::vector<NumericalValue> values;
    NumericalType type;
  };
  const Case cases[] = {
      {"small u64", {}, {NumericalValue::u64(1), NumericalValue::u64(2)}, NumericalType::I64},
      {"u64 at 2^63", {}, {NumericalValue::u64(1), NumericalValue::u64(kHigh)}, NumericalType::U64},
      {"the largest i64 as u64", {}, {NumericalValue::u64(kMaxI64)}, NumericalType::U64},
      {"negative and 2^63", {}, {NumericalValue::i64(-1), NumericalValue::u64(kHigh)}, NumericalType::F64},
      {"any f64", {}, {NumericalValue::i64(1), NumericalValue::f64(2.0)}, NumericalType::F64},
      {"no value", {}, {}, NumericalType::I64},
      {"negative", {}, {NumericalValue::i64(-5)}, NumericalType::I64},
      {"forced u64", NumericalType::U64, {NumericalValue::u64(1), NumericalValue::u64(2)}, NumericalType::U64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryArena arena;
    NumericalColumnWriter writer;
    if (c.forced) writer.force_numerical_type(*c.forced);
    for (const NumericalValue& value : c.values) EXPECT_TRUE(writer.record_numerical_value(0, value, arena));
    EXPECT_EQ(writer.compatible_numerical_types.to_numerical_type(), c.type);
  }
}

TEST(ColumnarWriter, ForcedColumnRefusesOtherTypesAndRecordsNothing) {
  ColumnarWriter writer;
  writer.record_column_type("n", ColumnType::U64, false);
  EXPECT_TRUE(writer.record_numerical(0, "n", NumericalValue::u64(7)));
  const auto refused = writer.record_numerical(1, "n", NumericalValue::i64(-1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), IoErrorKind::InvalidInput);
  EXPECT_EQ(refused.error().message(), "Input type forbidden. This column has been forced to type U64, received I64(-1)");
  EXPECT_EQ(forbidden_input_type_message(NumericalType::I64, NumericalValue::f64(1.5)),
            "Input type forbidden. This column has been forced to type I64, received F64(1.5)");
  const ColumnarReader reader = open_reader(write_file(writer, 1));
  auto column = open_column(reader, "n", ColumnType::U64);
  auto u64 = std::move(column).into_u64();
  ASSERT_TRUE(u64);
  EXPECT_EQ(u64->get_cardinality(), Cardinality::Full);
  EXPECT_EQ(columnar_test::all_values(*u64), std::vector<std::uint64_t>{7});
}

TEST(ColumnarWriter, ProgramFaultsOfBrokenCallerRules) {
  ColumnarWriter writer;
  try {
    writer.record_column_type("b", ColumnType::Bool, true);
    ADD_FAILURE() << "sort_values_within_row accepted for Bool";
  } catch (const quarn::base::ProgramFault& fault) {
    EXPECT_STREQ(fault.what(), "sort_values_within_row is only allowed for Bytes and Str columns");
  }
  EXPECT_TRUE(writer.record_numerical(0, "n", NumericalValue::i64(-1)));
  EXPECT_THROW(writer.record_column_type("n", ColumnType::U64, false), quarn::base::ProgramFault);
}

TEST(DictionaryBuilder, IdsInOrderOfFirstAppearance) {
  MemoryArena arena;
  DictionaryBuilder dictionary;
  auto id = [&](std::string_view term) {
    return dictionary.get_or_allocate_id({reinterpret_cast<const std::uint8_t*>(term.data()), term.size()}, arena).id;
  };
  EXPECT_EQ(id("zebra"), 0u);
  EXPECT_EQ(id("apple"), 1u);
  EXPECT_EQ(id("zebra"), 0u);
  EXPECT_EQ(id("mango"), 2u);
  EXPECT_EQ(id(""), 3u);
  EXPECT_EQ(dictionary.num_terms(), 4u);
  VecWriter out;
  const auto ordinals = dictionary.serialize(arena, out);
  ASSERT_TRUE(ordinals);
  EXPECT_EQ(*ordinals, (std::vector<std::uint32_t>{3, 1, 2, 0}));
}

TEST(ColumnarWriter, MemoryUseOfAFreshWriterAndGrowth) {
  ColumnarWriter writer;
  EXPECT_EQ(writer.mem_usage(), 7340224u);
  writer.record_str(0, "s", "x");
  // One dictionary table of four slots more.
  EXPECT_EQ(writer.mem_usage(), 7340224u + 32);
}

}  // namespace
}  // namespace orvane
