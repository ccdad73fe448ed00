// A small fixed table checked byte for byte against an independent build of
// its layout in Python's standard library (sst_layout_oracle.py: `struct`,
// `zlib.crc32`): data blocks, the filter section, the framing and checksums
// of every piece, the offsets in the info and the trailer.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "voreldb/format/sst_format.h"
#include "voreldb/sst/sst_builder.h"

namespace voreldb {
namespace {

using quarn::base::Bytes;
using quarn::base::ByteView;

std::string hex(ByteView bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::filesystem::path oracle_path() { return std::filesystem::path(__FILE__).parent_path() / "sst_layout_oracle.py"; }

// Runs the oracle on `input`; its "name value" lines, or a failure naming
// how it ended. A missing interpreter fails the test.
std::map<std::string, std::string> run_oracle(const std::string& input) {
  const auto dir = std::filesystem::temp_directory_path() / ("sst_layout_oracle_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream out(dir / "input.json");
    out << input;
  }
  const std::string command = "PYTHONHASHSEED=0 python3 " + oracle_path().string() + " " +
                              (dir / "input.json").string() + " > " + (dir / "output.txt").string();
  const int status = std::system(command.c_str());
  std::map<std::string, std::string> fields;
  std::ifstream in(dir / "output.txt");
  std::string name, value;
  while (in >> name >> value) fields[name] = value;
  std::filesystem::remove_all(dir);
  EXPECT_EQ(status, 0) << "the Python oracle did not run: " << command;
  return fields;
}

std::string row_json(const RowEntry& row) {
  auto optional = [](const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : std::string("null"); };
  return fmt::format(R"({{"key": "{}", "value": {}, "merge": {}, "seq": {}, "expire_ts": {}, "create_ts": {}}})",
                     hex(row.key.view()), row.value.is_tombstone() ? "null" : "\"" + hex(row.value.bytes().view()) + "\"",
                     row.value.kind() == ValueDeletable::Kind::Merge, row.seq, optional(row.expire_ts),
                     optional(row.create_ts));
}

TEST(SsTableLayout, SmallTableMatchesPythonBuild) {
  auto value = [](std::string_view text) { return ValueDeletable::value(Bytes::from_string(text)); };
  const std::vector<RowEntry> rows = {
      {Bytes::from_string("apple"), value("red"), 9, {}, {}},
      {Bytes::from_string("apricot"), ValueDeletable::tombstone(), 8, {}, {}},
      {Bytes::from_string("apricot"), value("orange"), 7, {}, {}},
      {Bytes::from_string("banana"), ValueDeletable::merge(Bytes::from_string("+1")), 6, {}, 1000},
      {Bytes::from_string("blueberry"), value("blue"), 5, 1'700'000'000'000, -5},
      {Bytes::from_string("cherry"), value("a longer value that fills a block"), 4, {}, {}},
      {Bytes::from_string("cherry2"), value(""), 3, {}, {}},
  };
  SsTableFormat format;
  ASSERT_TRUE(format.set_block_size(64).has_value());
  auto builder = format.table_builder();
  for (const RowEntry& row : rows) ASSERT_TRUE(builder.add(row).has_value());
  const EncodedSsTable table = *std::move(builder).build();
  const Bytes object = table.remaining_as_bytes();
  const SsTableInfo& info = table.info;
  ASSERT_GT(table.index->partitions(), 2u);

  // The FlatBuffers payloads are taken from the object as they are; the
  // oracle places them and frames them itself.
  auto payload = [&](std::uint64_t offset, std::uint64_t len) { return hex(object.view().subspan(offset, len - 4)); };
  const std::uint64_t info_start = info.stats_offset + info.stats_len;
  std::string input = fmt::format(R"({{"block_size": 64, "index": "{}", "stats": "{}", "info": "{}", "rows": [)",
                                  payload(info.index_offset, info.index_len), payload(info.stats_offset, info.stats_len),
                                  payload(info_start, object.size() - 10 - info_start));
  for (std::size_t i = 0; i < rows.size(); ++i) input += (i == 0 ? "" : ", ") + row_json(rows[i]);
  input += "]}";

  auto expected = run_oracle(input);
  ASSERT_FALSE(expected["object"].empty());
  EXPECT_EQ(hex(object.view()), expected["object"]);
  EXPECT_EQ(std::to_string(info.filter_offset), expected["filter_offset"]);
  EXPECT_EQ(std::to_string(info.filter_len), expected["filter_len"]);
  EXPECT_EQ(std::to_string(info.index_offset), expected["index_offset"]);
  EXPECT_EQ(std::to_string(info.index_len), expected["index_len"]);
  EXPECT_EQ(std::to_string(info.stats_offset), expected["stats_offset"]);
  EXPECT_EQ(std::to_string(info.stats_len), expected["stats_len"]);
  EXPECT_EQ(std::to_string(info_start), expected["info_offset"]);
  std::string offsets;
  for (std::size_t i = 0; i < table.index->partitions(); ++i) {
    offsets += (i == 0 ? "" : ",") + std::to_string(table.index->block_offset(i));
  }
  EXPECT_EQ(offsets, expected["block_offsets"]);
}

}  // namespace
}  // namespace voreldb
