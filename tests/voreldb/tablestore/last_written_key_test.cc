#include "voreldb/tablestore/last_written_key.h"

#include <gtest/gtest.h>

#include "objstore/memory_store.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

using quarn::base::Bytes;

RowEntry put(std::string key, std::uint64_t seq) {
  return RowEntry{Bytes::from_string(key), ValueDeletable::value(Bytes::from_string("v")), seq, {}, {}};
}

std::shared_ptr<TableStore> make_store(std::optional<std::uint8_t> block_format) {
  TableStore::Options options;
  options.main_store = quarn::objstore::InMemoryStore::create();
  EXPECT_TRUE(options.format.set_block_size(64).has_value());
  options.format.block_format = block_format;
  return TableStore::create(std::move(options));
}

TEST(LastWrittenKey, LastRowOfTheLastBlock) {
  for (auto block_format : {std::optional<std::uint8_t>{0}, std::optional<std::uint8_t>{}}) {
    SCOPED_TRACE(block_format.has_value());
    auto store = make_store(block_format);
    const SsTableId id = SsTableId::compacted(quarn::base::Ulid(1, 1));
    auto writer = store->table_writer(id);
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(writer.add(put(fmt::format("k{:03}", i), 100 + i)).has_value());
    // Two versions of the last key: the one stored last wins.
    ASSERT_TRUE(writer.add(put("zz", 9)).has_value());
    ASSERT_TRUE(writer.add(put("zz", 8)).has_value());
    SsTableHandle handle = *std::move(writer).close();
    auto last = *last_written_key_and_seq(*store, handle);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->first, Bytes::from_string("zz"));
    EXPECT_EQ(last->second, 8u);
  }
}

TEST(LastWrittenKey, BlockOfThreeKeys) {
  for (std::uint16_t version : {1, 2}) {
    BlockBuilder builder = version == 1 ? BlockBuilder(BlockBuilderV1(4096)) : BlockBuilder(BlockBuilderV2(4096, 16));
    ASSERT_TRUE(*builder.add(put("a", 1)));
    ASSERT_TRUE(*builder.add(put("b", 2)));
    ASSERT_TRUE(*builder.add(put("c", 3)));
    Block block = *std::move(builder).build();
    auto last = *last_row_of_block(block, version);
    EXPECT_EQ(last->first, Bytes::from_string("c"));
    EXPECT_EQ(last->second, 3u);
    auto bad = last_row_of_block(block, 3);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().code(), VorelDBError::Code::InvalidVersion);
  }
}

TEST(LastWrittenKey, EmptyTableAndUnknownVersion) {
  auto store = make_store(std::nullopt);
  const SsTableId id = SsTableId::compacted(quarn::base::Ulid(1, 2));
  SsTableHandle empty = *store->table_writer(id).close();
  EXPECT_EQ(*last_written_key_and_seq(*store, empty), std::nullopt);

  const SsTableId other = SsTableId::compacted(quarn::base::Ulid(1, 3));
  auto writer = store->table_writer(other);
  ASSERT_TRUE(writer.add(put("a", 1)).has_value());
  SsTableHandle handle = *std::move(writer).close();
  handle.format_version = 3;
  EXPECT_EQ(error_of(last_written_key_and_seq(*store, handle)).code(), VorelDBError::Code::InvalidVersion);
}

}  // namespace
}  // namespace voreldb
