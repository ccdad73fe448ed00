#include "voreldb/last_written_key.h"

#include <gtest/gtest.h>

#include "objstore/memory_store.h"
#include "voreldb/public_error.h"

namespace voreldb {
namespace {

using quarn::base::Bytes;

RowEntry row(std::string_view key, std::uint64_t seq) {
  return RowEntry{Bytes::from_string(key), ValueDeletable::value(Bytes::from_string("v")), seq, {}, {}};
}

class LastWrittenKeyTest : public ::testing::TestWithParam<std::uint8_t> {
 protected:
  std::shared_ptr<TableStore> make_store() {
    TableStore::Options options;
    options.format.block_size = 64;  // several blocks for a few rows
    options.format.block_format = GetParam();
    options.path_resolver = PathResolver(quarn::objstore::Path::parse("db").value());
    options.main_store = quarn::objstore::InMemoryStore::create();
    return TableStore::create(std::move(options));
  }
};

TEST_P(LastWrittenKeyTest, FindsTheLastRowOfTheLastBlock) {
  auto store = make_store();
  auto writer = store->table_writer(SsTableId::compacted(quarn::base::Ulid(1, 1)));
  // Rows in key order, the newest version of a key first.
  const std::vector<RowEntry> rows = {row("a", 1), row("aa", 2), row("b", 3),
                                      row("bb", 4), row("c", 9), row("c", 5)};
  for (int copy = 0; copy < 4; ++copy) {
    for (const auto& r : rows) {
      RowEntry prefixed = r;
      prefixed.key = Bytes::from_string(std::string(1, static_cast<char>('0' + copy)) +
                                        std::string(r.key.as_string_view()));
      ASSERT_TRUE(writer.add(prefixed).has_value());
    }
  }
  const SsTableHandle handle = std::move(writer).close().value();
  ASSERT_EQ(handle.format_version, GetParam() == 0 ? 1 : 2);
  auto last = last_written_key_and_seq(*store, handle);
  ASSERT_TRUE(last.has_value()) << last.error().to_string();
  ASSERT_TRUE(last->has_value());
  // Of the two versions of the largest key, the one stored last.
  EXPECT_EQ((*last)->key.as_string_view(), "3c");
  EXPECT_EQ((*last)->seq, 5u);
}

TEST_P(LastWrittenKeyTest, UnknownFormatVersionFails) {
  auto store = make_store();
  auto writer = store->table_writer(SsTableId::compacted(quarn::base::Ulid(1, 2)));
  ASSERT_TRUE(writer.add(row("a", 1)).has_value());
  SsTableHandle handle = std::move(writer).close().value();
  handle.format_version = 3;
  auto last = last_written_key_and_seq(*store, handle);
  ASSERT_FALSE(last.has_value());
  EXPECT_EQ(last.error().to_string(),
            "unsupported SST format version. supported_versions=`[1, 2]`, actual_version=`3`");
}

// Block format 0 makes format-1 tables, 1 format-2 tables.
INSTANTIATE_TEST_SUITE_P(BlockFormats, LastWrittenKeyTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<std::uint8_t>& info) {
                           return info.param == 0 ? std::string("FormatVersion1") : std::string("FormatVersion2");
                         });

TEST(LastRowOfBlock, EmptyBlockHasNoRowAndGarbageIsADataError) {
  EXPECT_EQ(last_row_of_block(Block(), 2).value(), std::nullopt);
  const Block garbage(Bytes(std::vector<std::uint8_t>{0xff, 0xff, 0xff}), {0});
  for (std::uint16_t version : {1, 2}) {
    auto last = last_row_of_block(garbage, version);
    ASSERT_FALSE(last.has_value());
    EXPECT_EQ(public_kind(last.error()), ErrorKind::data());
  }
  const Block offset_past_end(Bytes::from_string("ab"), {5});
  EXPECT_FALSE(last_row_of_block(offset_past_end, 1).has_value());
}

}  // namespace
}  // namespace voreldb
