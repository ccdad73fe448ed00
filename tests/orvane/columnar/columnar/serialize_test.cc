#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "columnar/columnar/columnar_helpers.h"
#include "orvane/columnar/column_values/monotonic_mapping.h"
#include "orvane/sstable/streamer.h"

namespace orvane {
namespace {

using columnar_test::all_values;
using columnar_test::doc_values;
using columnar_test::open_column;
using columnar_test::open_reader;
using columnar_test::write_file;
using U64s = std::vector<std::uint64_t>;
using Rows = std::vector<std::uint32_t>;
constexpr std::uint64_t kHigh = std::uint64_t{1} << 63;

std::vector<std::string> terms_of(const BytesColumn& column) {
  std::vector<std::string> terms;
  auto stream = sstable::StreamerBuilder<sstable::VoidValueReader>(*column.dictionary).into_stream();
  EXPECT_TRUE(stream);
  while (stream && stream->advance().value_or(false)) {
    terms.emplace_back(reinterpret_cast<const char*>(stream->key().data()), stream->key().size());
  }
  return terms;
}

Column<std::uint64_t> lenient(const ColumnarReader& reader, const std::string& name, ColumnType type) {
  const std::vector<DynamicColumnHandle> handles = reader.read_columns(name).value();
  for (const DynamicColumnHandle& handle : handles) {
    if (handle.column_type() == type) return handle.open_u64_lenient().value().value();
  }
  throw std::logic_error("no such column");
}

Rows non_null_rows(const ColumnIndex& index) {
  return index.as_optional() == nullptr ? Rows{} : index.as_optional()->iter_non_null_docs();
}

TEST(ColumnarSerialize, ColumnsWithoutValues) {
  for (std::uint32_t num_rows : {5u, 0u}) {
    ColumnarWriter writer;
    writer.record_column_type("unused", ColumnType::U64, false);
    const ColumnarReader reader = open_reader(write_file(writer, num_rows));
    auto column = std::move(open_column(reader, "unused", ColumnType::U64)).into_u64();
    ASSERT_TRUE(column);
    EXPECT_EQ(column->get_cardinality(), num_rows == 0 ? Cardinality::Full : Cardinality::Optional);
    EXPECT_EQ(column->num_vals(), 0u);
    EXPECT_TRUE(non_null_rows(column->index).empty());
    for (std::uint32_t doc = 0; doc < num_rows; ++doc) EXPECT_EQ(column->first(doc), std::nullopt);
  }
}

TEST(ColumnarSerialize, FullOrOptionalByTheLastRow) {
  struct Case {
    std::uint32_t last_row;
    Cardinality cardinality;
  };
  for (const Case& c : {Case{4, Cardinality::Full}, Case{3, Cardinality::Optional}}) {
    ColumnarWriter writer;
    for (std::uint32_t row = 0; row <= c.last_row; ++row) {
      EXPECT_TRUE(writer.record_numerical(row, "n", NumericalValue::u64(kHigh + row)));
    }
    const ColumnarReader reader = open_reader(write_file(writer, 5));
    auto column = std::move(open_column(reader, "n", ColumnType::U64)).into_u64();
    ASSERT_TRUE(column);
    EXPECT_EQ(column->get_cardinality(), c.cardinality);
    if (c.cardinality == Cardinality::Optional) {
      EXPECT_EQ(non_null_rows(column->index), (Rows{0, 1, 2, 3}));
    }
    for (std::uint32_t doc = 0; doc < 5; ++doc) {
      EXPECT_EQ(column->first(doc), doc <= c.last_row ? std::optional(kHigh + doc) : std::nullopt);
    }
  }
}

TEST(ColumnarSerialize, TermsGetOrdinalsInByteOrder) {
  ColumnarWriter writer;
  writer.record_str(0, "s", "b");
  writer.record_str(1, "s", "a");
  writer.record_column_type("sorted", ColumnType::Str, true);
  for (const char* text : {"b", "a", "b"}) writer.record_str(0, "sorted", text);
  writer.record_str(1, "sorted", "a");
  for (const char* text : {"b", "a", "b"}) writer.record_str(0, "unsorted", text);
  const std::uint8_t raw[] = {0xFF, 0x00};
  writer.record_bytes(0, "s", raw);
  const ColumnarReader reader = open_reader(write_file(writer, 2));

  auto s = std::move(open_column(reader, "s", ColumnType::Str)).into_str();
  ASSERT_TRUE(s);
  EXPECT_EQ(terms_of(s->bytes), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(all_values(s->ords()), (U64s{1, 0}));
  EXPECT_EQ(all_values(lenient(reader, "s", ColumnType::Str)), (U64s{1, 0}));
  auto sorted = std::move(open_column(reader, "sorted", ColumnType::Str)).into_str();
  ASSERT_TRUE(sorted);
  EXPECT_EQ(sorted->ords().get_cardinality(), Cardinality::Multivalued);
  EXPECT_EQ(doc_values(sorted->ords(), 0), (U64s{0, 1, 1}));
  EXPECT_EQ(doc_values(sorted->ords(), 1), (U64s{0}));
  auto unsorted = std::move(open_column(reader, "unsorted", ColumnType::Str)).into_str();
  ASSERT_TRUE(unsorted);
  EXPECT_EQ(doc_values(unsorted->ords(), 0), (U64s{1, 0, 1}));
  auto bytes = std::move(open_column(reader, "s", ColumnType::Bytes)).into_bytes();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(terms_of(*bytes), (std::vector<std::string>{std::string("\xFF\0", 2)}));
  EXPECT_EQ(bytes->ords().get_cardinality(), Cardinality::Optional);
}

TEST(ColumnarSerialize, NumericalCodesByColumnType) {
  ColumnarWriter writer;
  EXPECT_TRUE(writer.record_numerical(0, "mixed", NumericalValue::i64(-1)));
  EXPECT_TRUE(writer.record_numerical(1, "mixed", NumericalValue::u64(5)));
  EXPECT_TRUE(writer.record_numerical(0, "float", NumericalValue::u64(3)));
  EXPECT_TRUE(writer.record_numerical(1, "float", NumericalValue::f64(-0.5)));
  writer.record_column_type("forced", ColumnType::U64, false);
  EXPECT_TRUE(writer.record_numerical(0, "forced", NumericalValue::u64(kHigh + 1)));
  writer.record_bool(0, "flag", true);
  writer.record_bool(1, "flag", false);
  writer.record_datetime(1, "date", DateTime::from_timestamp_nanos(-7));
  const ColumnarReader reader = open_reader(write_file(writer, 2));

  EXPECT_EQ(all_values(lenient(reader, "mixed", ColumnType::I64)), (U64s{kHigh - 1, kHigh + 5}));
  EXPECT_EQ(all_values(lenient(reader, "float", ColumnType::F64)), (U64s{f64_to_u64(3.0), f64_to_u64(-0.5)}));
  EXPECT_EQ(all_values(lenient(reader, "forced", ColumnType::U64)), (U64s{kHigh + 1}));
  const Column<std::uint64_t> flag = lenient(reader, "flag", ColumnType::Bool);
  EXPECT_EQ(flag.get_cardinality(), Cardinality::Full);
  EXPECT_EQ(all_values(flag), (U64s{1, 0}));
  EXPECT_EQ(all_values(lenient(reader, "date", ColumnType::DateTime)), (U64s{kHigh - 7}));

  auto mixed = std::get<Column<std::int64_t>>(open_column(reader, "mixed", ColumnType::I64).kind());
  EXPECT_EQ(all_values(mixed), (std::vector<std::int64_t>{-1, 5}));
  auto dates = std::get<Column<DateTime>>(open_column(reader, "date", ColumnType::DateTime).kind());
  EXPECT_EQ(dates.first(1), DateTime::from_timestamp_nanos(-7));
  EXPECT_EQ(dates.first(0), std::nullopt);
}

TEST(ColumnarSerialize, AddressColumnsAndTheirCompactCodes) {
  Ipv6Addr low;
  low.octets[15] = 1;
  Ipv6Addr high;
  high.octets[0] = 0xFE;
  ColumnarWriter writer;
  writer.record_ip_addr(0, "ip", high);
  writer.record_ip_addr(0, "ip", low);
  writer.record_ip_addr(2, "ip", low);
  const ColumnarReader reader = open_reader(write_file(writer, 3));
  auto column = std::move(open_column(reader, "ip", ColumnType::IpAddr)).into_ip_addr();
  ASSERT_TRUE(column);
  EXPECT_EQ(column->get_cardinality(), Cardinality::Multivalued);
  EXPECT_EQ(doc_values(*column, 0), (std::vector<Ipv6Addr>{high, low}));
  EXPECT_EQ(column->first(1), std::nullopt);
  EXPECT_EQ(column->first(2), low);
  const Column<std::uint64_t> codes = lenient(reader, "ip", ColumnType::IpAddr);
  const U64s compact = all_values(codes);
  ASSERT_EQ(compact.size(), 3u);
  EXPECT_GT(compact[0], compact[1]);
  EXPECT_EQ(compact[1], compact[2]);
}

TEST(DynamicColumn, CoercionTable) {
  constexpr std::uint64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    ColumnType stored;
    std::vector<NumericalValue> values;
    NumericalType target;
    std::optional<ColumnType> result;
  };
  const Case cases[] = {
      {"u64 max 2^63-1 to i64", ColumnType::U64, {NumericalValue::u64(kMaxI64)}, NumericalType::I64, ColumnType::I64},
      {"u64 max 2^63 to i64", ColumnType::U64, {NumericalValue::u64(kHigh)}, NumericalType::I64, std::nullopt},
      {"u64 to f64", ColumnType::U64, {NumericalValue::u64(kHigh)}, NumericalType::F64, ColumnType::F64},
      {"u64 to u64", ColumnType::U64, {NumericalValue::u64(3)}, NumericalType::U64, ColumnType::U64},
      {"i64 min -1 to u64", ColumnType::I64, {NumericalValue::i64(-1), NumericalValue::i64(4)}, NumericalType::U64,
       std::nullopt},
      {"i64 min 0 to u64", ColumnType::I64, {NumericalValue::i64(0), NumericalValue::i64(4)}, NumericalType::U64,
       ColumnType::U64},
      {"i64 to f64", ColumnType::I64, {NumericalValue::i64(-3)}, NumericalType::F64, ColumnType::F64},
      {"i64 to i64", ColumnType::I64, {NumericalValue::i64(-3)}, NumericalType::I64, ColumnType::I64},
      {"f64 to f64", ColumnType::F64, {NumericalValue::f64(0.5)}, NumericalType::F64, ColumnType::F64},
      {"f64 to i64", ColumnType::F64, {NumericalValue::f64(0.5)}, NumericalType::I64, std::nullopt},
      {"f64 to u64", ColumnType::F64, {NumericalValue::f64(0.5)}, NumericalType::U64, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColumnarWriter writer;
    writer.record_column_type("n", c.stored, false);
    for (std::uint32_t row = 0; row < c.values.size(); ++row) EXPECT_TRUE(writer.record_numerical(row, "n", c.values[row]));
    const ColumnarReader reader = open_reader(write_file(writer, static_cast<std::uint32_t>(c.values.size())));
    std::optional<DynamicColumn> coerced = open_column(reader, "n", c.stored).coerce_numerical(c.target);
    ASSERT_EQ(coerced.has_value(), c.result.has_value());
    if (!coerced) continue;
    EXPECT_EQ(coerced->column_type(), *c.result);
    EXPECT_EQ(coerced->column_index().get_cardinality(), Cardinality::Full);
  }
  ColumnarWriter writer;
  EXPECT_TRUE(writer.record_numerical(0, "i", NumericalValue::i64(-2)));
  EXPECT_TRUE(writer.record_numerical(1, "i", NumericalValue::i64(6)));
  writer.record_bool(0, "b", true);
  writer.record_datetime(0, "d", DateTime::from_timestamp_nanos(1));
  const ColumnarReader reader = open_reader(write_file(writer, 2));
  auto as_f64 = open_column(reader, "i", ColumnType::I64).coerce_numerical(NumericalType::F64);
  ASSERT_TRUE(as_f64);
  const auto& floats = std::get<Column<double>>(as_f64->kind());
  EXPECT_EQ(all_values(floats), (std::vector<double>{-2.0, 6.0}));
  EXPECT_EQ(floats.min_value(), -2.0);
  for (NumericalType target : {NumericalType::I64, NumericalType::U64, NumericalType::F64}) {
    EXPECT_FALSE(open_column(reader, "b", ColumnType::Bool).coerce_numerical(target));
    EXPECT_FALSE(open_column(reader, "d", ColumnType::DateTime).coerce_numerical(target));
  }
  EXPECT_FALSE(open_column(reader, "i", ColumnType::I64).into_u64());
  EXPECT_FALSE(open_column(reader, "i", ColumnType::I64).into_str());
  EXPECT_FALSE(open_column(reader, "b", ColumnType::Bool).into_ip_addr());
  // Lenient opening keeps the order of the stored codes: -2 < 6.
  const U64s codes = all_values(lenient(reader, "i", ColumnType::I64));
  EXPECT_LT(codes[0], codes[1]);
}

TEST(Column, FirstValuesAndCodeSpace) {
  ColumnarWriter writer;
  EXPECT_TRUE(writer.record_numerical(0, "f", NumericalValue::f64(0.0)));
  EXPECT_TRUE(writer.record_numerical(1, "f", NumericalValue::f64(-0.0)));
  EXPECT_TRUE(writer.record_numerical(0, "i", NumericalValue::i64(-1)));
  EXPECT_TRUE(writer.record_numerical(0, "i", NumericalValue::i64(8)));
  EXPECT_TRUE(writer.record_numerical(2, "i", NumericalValue::i64(3)));
  writer.record_bool(1, "b", true);
  writer.record_column_type("u", ColumnType::U64, false);
  EXPECT_TRUE(writer.record_numerical(0, "u", NumericalValue::u64(11)));
  EXPECT_TRUE(writer.record_numerical(1, "u", NumericalValue::u64(12)));
  EXPECT_TRUE(writer.record_numerical(2, "u", NumericalValue::u64(13)));
  const ColumnarReader reader = open_reader(write_file(writer, 3));

  auto floats = std::get<Column<double>>(open_column(reader, "f", ColumnType::F64).kind());
  auto ints = std::get<Column<std::int64_t>>(open_column(reader, "i", ColumnType::I64).kind());
  auto bools = std::get<Column<bool>>(open_column(reader, "b", ColumnType::Bool).kind());
  auto u64s = std::get<Column<std::uint64_t>>(open_column(reader, "u", ColumnType::U64).kind());

  EXPECT_EQ(ints.first(0), -1);
  EXPECT_EQ(doc_values(ints, 0), (std::vector<std::int64_t>{-1, 8}));
  EXPECT_EQ(ints.first(1), std::nullopt);
  EXPECT_TRUE(doc_values(ints, 1).empty());
  EXPECT_EQ(bools.first(0), std::nullopt);
  EXPECT_EQ(bools.first(1), true);
  for (std::uint32_t doc = 0; doc < 3; ++doc) EXPECT_TRUE(u64s.first(doc).has_value());

  std::vector<RowRange> before;
  for (std::uint32_t doc = 0; doc < 4; ++doc) before.push_back(ints.index.value_row_ids(doc));
  const Column<std::uint64_t> int_codes = std::move(ints).to_u64_monotonic();
  EXPECT_EQ(int_codes.first(0), 0x7FFFFFFFFFFFFFFFull);
  for (std::uint32_t doc = 0; doc < 4; ++doc) {
    EXPECT_EQ(int_codes.index.value_row_ids(doc).start, before[doc].start);
    EXPECT_EQ(int_codes.index.value_row_ids(doc).end, before[doc].end);
  }
  EXPECT_EQ(int_codes.min_value(), 0x7FFFFFFFFFFFFFFFull);
  std::vector<std::uint32_t> hits;
  int_codes.values->get_row_ids_for_value_range({kHigh, kHigh + 5}, {0, 3}, hits);
  EXPECT_EQ(hits, (std::vector<std::uint32_t>{2}));

  const Column<std::uint64_t> float_codes = std::move(floats).to_u64_monotonic();
  EXPECT_EQ(float_codes.first(0), 0x8000000000000000ull);
  EXPECT_EQ(float_codes.first(1), 0x7FFFFFFFFFFFFFFFull);
  EXPECT_EQ(std::move(bools).to_u64_monotonic().first(1), 1u);
  EXPECT_EQ(all_values(std::move(u64s).to_u64_monotonic()), (U64s{11, 12, 13}));
}

}  // namespace
}  // namespace orvane
