#include <gtest/gtest.h>

#include <sstream>

#include "base/endian.h"
#include "columnar/columnar/columnar_helpers.h"
#include "orvane/columnar/column/serialize.h"
#include "orvane/columnar/columnar/format.h"
#include "orvane/common/binary.h"
#include "support/error_of.h"
#include "support/python_oracle.h"

namespace orvane {
namespace {

using columnar_test::all_values;
using columnar_test::Bytes;
using columnar_test::doc_values;
using columnar_test::key_text;
using columnar_test::open_column;
using columnar_test::open_reader;
using columnar_test::write_file;
using quarn::testing_support::error_of;
using U64s = std::vector<std::uint64_t>;
using Rows = std::vector<std::uint32_t>;
constexpr std::uint64_t kHigh = std::uint64_t{1} << 63;

struct RawEntry {
  std::string key;
  ByteRange range;
};

// A file assembled by hand: column data, a directory of the given entries,
// then the footer fields.
Bytes raw_file(const Bytes& data, const std::vector<RawEntry>& entries, std::uint32_t rows, std::uint32_t version = 2,
               std::array<std::uint8_t, 4> magic = kColumnarMagic) {
  VecWriter directory_out;
  {
    sstable::Writer<sstable::RangeValueWriter> directory(std::make_unique<WriteRef>(directory_out));
    for (const RawEntry& entry : entries) {
      EXPECT_TRUE(directory.insert({reinterpret_cast<const std::uint8_t*>(entry.key.data()), entry.key.size()},
                                   entry.range));
    }
    EXPECT_TRUE(std::move(directory).finish());
  }
  Bytes file = data;
  const Bytes& dir = directory_out.bytes();
  file.insert(file.end(), dir.begin(), dir.end());
  std::uint8_t tail[16];
  quarn::base::store_le<std::uint64_t>(tail, dir.size());
  quarn::base::store_le<std::uint32_t>(tail + 8, rows);
  quarn::base::store_le<std::uint32_t>(tail + 12, version);
  file.insert(file.end(), tail, tail + 16);
  file.insert(file.end(), magic.begin(), magic.end());
  return file;
}

std::vector<std::string> keys_of(const ColumnarReader& reader) {
  std::vector<std::string> keys;
  auto columns = reader.iter_columns();
  EXPECT_TRUE(columns);
  for (const auto& [name, handle] : columns.value_or(decltype(columns)::value_type{})) {
    keys.push_back(key_text(name, handle.column_type()));
  }
  return keys;
}

TEST(ColumnarFooter, BytesOfTheExampleAndOfARealFile) {
  const auto version_footer = footer();
  EXPECT_EQ(Bytes(version_footer.begin(), version_footer.end()),
            (Bytes{0x02, 0x00, 0x00, 0x00, 0x02, 0x71, 0x77, 0x42}));
  Bytes example = serialize_to_vec(std::uint64_t{1000});
  const Bytes rows = serialize_to_vec(std::uint32_t{5});
  example.insert(example.end(), rows.begin(), rows.end());
  example.insert(example.end(), version_footer.begin(), version_footer.end());
  EXPECT_EQ(example, (Bytes{0xE8, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
                            0x00, 0x02, 0x71, 0x77, 0x42}));

  // Python's struct reads the footer of a written file; the directory is the
  // R bytes before it.
  ColumnarWriter writer;
  writer.record_bool(0, "flag", true);
  const Bytes file = write_file(writer, 5);
  std::ostringstream hex;
  for (std::uint8_t b : file) hex << std::hex << (b >> 4) << (b & 15);
  const std::string code = R"PY(
import struct, sys
data = bytes.fromhex(sys.stdin.read())
r, rows, version, magic = struct.unpack("<QII4s", data[-20:])
print(r, rows, version, magic.hex(), len(data) - 20 - r)
)PY";
  const std::string python = quarn::testing::python_with({"struct"});
  const std::string answer = quarn::testing::run_python(python, {"-c", code}, hex.str());
  const auto r = quarn::base::load_le<std::uint64_t>(file.data() + file.size() - 20);
  EXPECT_EQ(answer, std::to_string(r) + " 5 2 02717742 " + std::to_string(file.size() - 20 - r) + "\n");
}

TEST(ColumnarReader, FooterChecks) {
  const Bytes good = raw_file({}, {}, 7);
  EXPECT_EQ(open_reader(good).num_docs(), 7u);
  EXPECT_EQ(open_reader(good).format_version(), FormatVersion::V2);
  EXPECT_EQ(open_reader(raw_file({}, {}, 7, 1)).format_version(), FormatVersion::V1);
  Bytes long_directory = good;
  quarn::base::store_le<std::uint64_t>(long_directory.data() + long_directory.size() - 20, long_directory.size());
  struct Case {
    const char* name;
    Bytes bytes;
    std::string message;
  };
  const Case cases[] = {
      {"bad magic", raw_file({}, {}, 7, 2, {0x03, 0x71, 0x77, 0x42}), "Invalid data"},
      {"version 3", raw_file({}, {}, 7, 3), "Invalid data"},
      {"version 0", raw_file({}, {}, 7, 0), "Invalid data"},
      {"under 20 bytes", Bytes(19, 0), "columnar file of 19 bytes is shorter than its 20-byte footer"},
      {"directory longer than the file", long_directory,
       "column directory of " + std::to_string(good.size()) + " bytes exceeds the " + std::to_string(good.size() - 20) +
           " bytes before the footer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opened = ColumnarReader::open_inner(FileSlice(c.bytes));
    const IoError& error = error_of(opened);
    EXPECT_EQ(error.kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(error.message(), c.message);
  }
}

TEST(ColumnarReader, BadDirectoryEntries) {
  struct Case {
    const char* name;
    std::vector<RawEntry> entries;
    std::string message;
  };
  const Case cases[] = {
      {"empty key", {{"", {0, 4}}}, "Empty column name."},
      {"type code 8", {{std::string("a\0\x08", 3), {0, 4}}}, "Unknown column code `8`"},
      {"range past the data", {{std::string("a\0\x01", 3), {0, 5}}}, "column range 0..5 lies outside the 4 bytes of column data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ColumnarReader reader = open_reader(raw_file(Bytes(4, 0), c.entries, 1));
    const auto listed = reader.iter_columns();
    EXPECT_EQ(error_of(listed).message(), c.message);
    EXPECT_EQ(error_of(listed).kind(), IoErrorKind::InvalidData);
  }
  const ColumnarReader one_byte = open_reader(raw_file(Bytes(4, 0), {{std::string("\x01", 1), {0, 4}}}, 1));
  EXPECT_EQ(error_of(one_byte.iter_columns()).message(), "column key of one byte has no name");
  const ColumnarReader type_8 = open_reader(raw_file(Bytes(4, 0), {{std::string("a\0\x08", 3), {0, 4}}}, 1));
  EXPECT_EQ(error_of(type_8.read_columns("a")).message(), "Unknown column code `8`");
}

TEST(ColumnarReader, FileWithoutColumnsOrRows) {
  ColumnarWriter writer;
  const ColumnarReader empty = open_reader(write_file(writer, 12));
  EXPECT_EQ(empty.num_docs(), 12u);
  EXPECT_EQ(empty.num_columns(), 0u);
  EXPECT_TRUE(keys_of(empty).empty());
  EXPECT_EQ(open_reader(write_file(writer, 0)).num_docs(), 0u);
}

TEST(ColumnarReader, LookupsByNameAndKeyOrder) {
  ColumnarWriter writer;
  writer.record_bool(0, "a.b", true);
  writer.record_str(0, "a", "text");
  EXPECT_TRUE(writer.record_numerical(0, "a", NumericalValue::u64(1)));
  EXPECT_TRUE(writer.record_numerical(0, "ab", NumericalValue::u64(2)));
  writer.record_bool(0, std::string_view("a\0b", 3), true);
  writer.record_datetime(0, "a", DateTime::from_timestamp_nanos(5));
  const ColumnarReader reader = open_reader(write_file(writer, 1));
  EXPECT_EQ(keys_of(reader), (std::vector<std::string>{key_text("a", ColumnType::I64), key_text("a", ColumnType::Str),
                                                       key_text("a", ColumnType::DateTime),
                                                       key_text("a.b", ColumnType::Bool),
                                                       key_text("ab", ColumnType::I64)}));
  const auto handles = reader.read_columns("a");
  ASSERT_TRUE(handles);
  ASSERT_EQ(handles->size(), 3u);
  EXPECT_EQ((*handles)[0].column_type(), ColumnType::I64);
  EXPECT_EQ((*handles)[1].column_type(), ColumnType::Str);
  EXPECT_EQ((*handles)[2].column_type(), ColumnType::DateTime);
  EXPECT_EQ(reader.read_columns("zzz")->size(), 0u);
  EXPECT_EQ(reader.read_columns_async("ab")->size(), 1u);
  EXPECT_EQ(column_dictionary_prefix_for_column_name("a.b"), std::string("a.b\0", 4));
}

TEST(ColumnarReader, ListedNamesAreDecodedWithInvalidBytesReplaced) {
  ColumnarWriter writer;
  writer.record_bool(0, "caf\xC3\xA9", true);
  writer.record_bool(0, "bad\xFF", false);
  const ColumnarReader reader = open_reader(write_file(writer, 1));
  const auto columns = reader.iter_columns();
  ASSERT_TRUE(columns);
  ASSERT_EQ(columns->size(), 2u);
  EXPECT_EQ((*columns)[0].first, "bad\xEF\xBF\xBD");
  EXPECT_EQ((*columns)[1].first, "caf\xC3\xA9");
  EXPECT_EQ(reader.read_columns("bad\xFF")->size(), 1u);
}

TEST(ColumnarReader, CorruptRegionsAreInvalidData) {
  ColumnarWriter writer;
  EXPECT_TRUE(writer.record_numerical(1, "n", NumericalValue::u64(1)));
  Bytes file = write_file(writer, 3);
  const ColumnarReader reader = open_reader(file);
  const auto handles = reader.read_columns("n");
  ASSERT_TRUE(handles);
  const ByteRange range = (*handles)[0].file_slice().range();
  struct Case {
    const char* name;
    Bytes region;
    std::string message;
  };
  Bytes region(file.begin() + static_cast<std::ptrdiff_t>(range.start), file.begin() + static_cast<std::ptrdiff_t>(range.end));
  Bytes long_index = region;
  quarn::base::store_le<std::uint32_t>(long_index.data() + long_index.size() - 4, 1000);
  const Case cases[] = {
      {"three bytes", {1, 2, 3}, "column region of 3 bytes is shorter than its column index length"},
      {"index longer than the region", long_index,
       "column index of 1000 bytes exceeds the " + std::to_string(region.size() - 4) + " bytes before its length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DynamicColumnHandle handle(FileSlice(c.region), FormatVersion::V2, ColumnType::U64);
    EXPECT_EQ(error_of(handle.open()).message(), c.message);
    EXPECT_EQ(error_of(handle.open_u64_lenient()).message(), c.message);
  }
  const DynamicColumnHandle bytes_handle(FileSlice(Bytes{0, 0, 0}), FormatVersion::V2, ColumnType::Str);
  EXPECT_EQ(error_of(bytes_handle.open()).message(), "column region of 3 bytes is shorter than its term dictionary length");
}

TEST(ColumnarReader, ValueRowsNeverPassTheValues) {
  // An optional index promising two non-null rows over one value.
  const Rows rows = {0, 1};
  const U32Iterable iter(rows);
  const U64s one = {9};
  VecWriter out;
  ASSERT_TRUE(serialize_column_mappable_to_u64(SerializableColumnIndex::optional({&iter, 2}), U64Iterable(one), out));
  const auto opened = open_column_u64<std::uint64_t>(OwnedBytes(out.take()), FormatVersion::V2);
  EXPECT_EQ(error_of(opened).message(), "optional column has 2 non-null rows but 1 values");

  const Rows docs = {0};
  const Rows starts = {0, 3};
  const U32Iterable doc_iter(docs);
  const U32Iterable start_iter(starts);
  VecWriter multi_out;
  ASSERT_TRUE(serialize_column_mappable_to_u64(SerializableColumnIndex::multivalued({{&doc_iter, 1}, &start_iter}),
                                               U64Iterable(one), multi_out));
  const auto multi = open_column_u64<std::uint64_t>(OwnedBytes(multi_out.take()), FormatVersion::V2);
  EXPECT_EQ(error_of(multi).message(), "multivalued column ends at value row 3 but has 1 values");

  // A full column over fewer values than documents: the rows past the values
  // read as no value.
  VecWriter full_out;
  ASSERT_TRUE(serialize_column_mappable_to_u64(SerializableColumnIndex::full(), U64Iterable(one), full_out));
  auto full = open_column_u64<std::uint64_t>(OwnedBytes(full_out.take()), FormatVersion::V2);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->first(0), 9u);
  EXPECT_EQ(full->first(1), std::nullopt);
  EXPECT_TRUE(doc_values(*full, 5).empty());
}

}  // namespace
}  // namespace orvane
