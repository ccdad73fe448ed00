#include "voreldb/tablestore/table_store.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "base/endian.h"
#include "base/logging.h"
#include "base/thread.h"
#include "moto_server.h"
#include "objstore/fault_injecting_store.h"
#include "objstore/local_store.h"
#include "objstore/memory_store.h"
#include "voreldb/cache/memory_db_cache.h"
#include "voreldb/cached_object_store/object_store.h"
#include "voreldb/cached_object_store/storage_fs.h"
#include "voreldb/metrics_testing.h"
#include "../cached_object_store/cache_test_util.h"
#include "recording_store.h"
#include "voreldb/filter/bloom_filter.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

using quarn::base::Bytes;
namespace os = quarn::objstore;

using testing::RecordingStore;

RowEntry row(int i, std::uint64_t seq = 1) {
  RowEntry r{Bytes::from_string(fmt::format("key{:05}", i)),
             ValueDeletable::value(Bytes::from_string(fmt::format("value-{}", i * 7))), seq, {}, {}};
  if (i % 11 == 0) r.value = ValueDeletable::tombstone();
  if (i % 13 == 0) r.value = ValueDeletable::merge(Bytes::from_string("+1"));
  if (i % 5 == 0) r.expire_ts = 1000 + i;
  return r;
}

// Decodes every row of a block of the given format version.
std::vector<RowEntry> rows_of(const Block& block, std::uint16_t version) {
  std::vector<RowEntry> out;
  Bytes cursor = block.data();
  Bytes reference;
  while (!cursor.empty()) {
    if (version == 1) {
      SstRowEntry r = *SstRowCodecV0::decode(cursor);
      Bytes key = *r.restore_full_key(reference.view());
      if (reference.empty()) reference = key;
      out.push_back({key, r.value, r.seq, r.create_ts, r.expire_ts});
    } else {
      SstRowEntryV2 r = *SstRowCodecV2::decode(cursor);
      reference = *r.restore_full_key(reference.view());
      out.push_back({reference, r.value, r.seq, r.create_ts, r.expire_ts});
    }
  }
  return out;
}

const quarn::base::Ulid kUlid = quarn::base::Ulid::from_parts(1700000000000, 0x1234, 0x5678);

struct StoreFixture : ::testing::Test {
  std::shared_ptr<RecordingStore> main = std::make_shared<RecordingStore>(os::InMemoryStore::create());
  std::shared_ptr<RecordingStore> wal = std::make_shared<RecordingStore>(os::InMemoryStore::create());
  std::shared_ptr<MemoryDbCache> cache = MemoryDbCache::new_with_opts({1 << 24, 1});

  std::shared_ptr<TableStore> make(bool with_cache, bool with_wal_store = false, std::size_t block_size = 256,
                                   std::size_t buffer = TableStore::kWriterBufferSize) {
    TableStore::Options options;
    EXPECT_TRUE(options.format.set_block_size(block_size).has_value());
    options.path_resolver = PathResolver(*os::Path::parse("db"));
    options.main_store = main;
    if (with_wal_store) options.wal_store = wal;
    if (with_cache) options.block_cache = cache;
    options.writer_buffer_size = buffer;
    return TableStore::create(std::move(options));
  }

  SsTableHandle write_rows(const TableStore& store, const SsTableId& id, int n) {
    auto writer = store.table_writer(id);
    for (int i = 0; i < n; ++i) EXPECT_TRUE(writer.add(row(i)).has_value());
    return *std::move(writer).close();
  }
};

// ---- Round trips ------------------------------------------------------------------

void expect_round_trip(TableStore& store, const SsTableId& id, int n) {
  SsTableHandle opened = *store.open_sst(id);
  SharedSsTableIndex index = *store.read_index(opened, false);
  auto blocks = *store.read_blocks_using_index(opened, index, 0, index->partitions(), false);
  std::vector<RowEntry> rows;
  for (const auto& block : blocks) {
    for (RowEntry& r : rows_of(*block, opened.format_version)) rows.push_back(std::move(r));
  }
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) EXPECT_EQ(rows[i], row(i)) << i;
  SharedNamedFilters filters = *store.read_filters(opened, false);
  ASSERT_EQ(filters->size(), 1u);
  for (int i = 0; i < n; ++i) {
    EXPECT_TRUE(filters->front().filter->might_match(FilterQuery::key(row(i).key)));
  }
}

TEST_F(StoreFixture, CompactedTableRoundTripInMemory) {
  auto store = make(false);
  const SsTableId id = SsTableId::compacted(kUlid);
  SsTableHandle written = write_rows(*store, id, 500);
  EXPECT_EQ(*store->open_sst(id), written);
  expect_round_trip(*store, id, 500);
  // The writer issued one put; opening made three requests.
  EXPECT_EQ(main->count("put"), 1u);
  EXPECT_EQ(main->count("multipart"), 0u);
}

TEST(TableStore, CompactedAndWalTablesRoundTripInLocalDirectory) {
  const auto dir = std::filesystem::temp_directory_path() / ("table_store_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    TableStore::Options options;
    EXPECT_TRUE(options.format.set_block_size(512).has_value());
    options.format.block_format = 0;  // format-1 blocks
    options.path_resolver = PathResolver(*os::Path::parse("root"));
    options.main_store = *os::LocalFileSystemStore::open(dir);
    auto store = TableStore::create(std::move(options));
    const SsTableId id = SsTableId::compacted(kUlid);
    auto writer = store->table_writer(id);
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(writer.add(row(i)).has_value());
    SsTableHandle handle = *std::move(writer).close();
    EXPECT_EQ(handle.format_version, 1);
    expect_round_trip(*store, id, 300);
    EXPECT_TRUE(std::filesystem::exists(dir / "root" / "compacted" / (kUlid.to_string() + ".sst")));

    // A WAL table written in one put.
    auto wal_builder = store->format().wal_table_builder();
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(wal_builder.add(row(i, 100 + i)).has_value());
    EncodedSsTable wal_table = *std::move(wal_builder).build();
    SsTableHandle wal = *store->write_sst(SsTableId::wal(3), wal_table, false);
    EXPECT_TRUE(std::filesystem::exists(dir / "root" / "wal" / "00000000000000000003.sst"));
    SsTableHandle opened = *store->open_sst(SsTableId::wal(3));
    EXPECT_EQ(opened.info, wal.info);
    SharedSsTableIndex index = *store->read_index(opened, false);
    auto blocks = *store->read_blocks_using_index(opened, index, 0, index->partitions(), false);
    std::vector<RowEntry> rows;
    for (const auto& block : blocks) {
      for (RowEntry& r : rows_of(*block, 2)) rows.push_back(std::move(r));
    }
    ASSERT_EQ(rows.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(rows[i], row(i, 100 + i));
    // No filters in WAL tables.
    EXPECT_TRUE((*store->read_filters(opened, false))->empty());
    // Writing the same WAL id again is fenced.
    EXPECT_EQ(error_of(store->write_sst(SsTableId::wal(3), wal_table, false)).code(), VorelDBError::Code::Fenced);
  }
  std::filesystem::remove_all(dir);
}

TEST_F(StoreFixture, FlippedByteInStoredObjectIsDetected) {
  auto store = make(false);
  const SsTableId id = SsTableId::compacted(kUlid);
  SsTableHandle handle = write_rows(*store, id, 100);
  SharedSsTableIndex index = *store->read_index(handle, false);
  // Every read corrupted: each piece fails twice and names the object.
  main->corrupt_next_reads(1000);
  const std::string path = store->path(id).str();
  auto expect_mismatch = [&](const VorelDBError& e) {
    EXPECT_EQ(e.code(), VorelDBError::Code::ChecksumMismatch) << e.to_string();
    EXPECT_EQ(e.to_string(), "checksum mismatch in " + path);
  };
  expect_mismatch(error_of(store->read_index(handle, false)));
  expect_mismatch(error_of(store->read_filters(handle, false)));
  expect_mismatch(error_of(store->read_blocks_using_index(handle, index, 0, 1, false)));
  expect_mismatch(error_of(store->open_sst(id)));
}

// ---- Access rule and tags ---------------------------------------------------------

TEST_F(StoreFixture, WalTablesUseTheWalStoreAndTag) {
  for (bool with_wal_store : {true, false}) {
    SCOPED_TRACE(with_wal_store);
    main->clear();
    wal->clear();
    auto store = make(false, with_wal_store);
    auto builder = store->format().wal_table_builder();
    ASSERT_TRUE(builder.add(row(1, 7)).has_value());
    ASSERT_TRUE(store->write_sst(SsTableId::wal(9), *std::move(builder).build(), false).has_value());
    ASSERT_TRUE(store->open_sst(SsTableId::wal(9)).has_value());
    RecordingStore& used = with_wal_store ? *wal : *main;
    EXPECT_EQ(used.count("put"), 1u);
    EXPECT_EQ(used.count("head"), 1u);
    EXPECT_EQ(used.count("range"), 2u);
    for (const auto& call : used.calls()) {
      ASSERT_TRUE(call.tag.has_value()) << call.op;
      EXPECT_EQ(*call.tag, (ObjectStoreCallTag{1, 2, 0}));
    }
    EXPECT_EQ(used.calls().front().mode, os::PutMode::Kind::Create);
    if (with_wal_store) {
      EXPECT_TRUE(main->calls().empty());
    }
    ASSERT_TRUE(store->delete_sst(SsTableId::wal(9)).has_value());
    EXPECT_EQ(used.count("delete"), 1u);
    EXPECT_FALSE(store->open_sst(SsTableId::wal(9)).has_value());
  }
}

// ---- Opening ----------------------------------------------------------------------

TEST_F(StoreFixture, OpenFailures) {
  auto store = make(false);
  const SsTableId id = SsTableId::compacted(kUlid);
  const os::Path path = store->path(id);

  ASSERT_TRUE(main->put(path, Bytes(std::vector<std::uint8_t>(10, 0))).has_value());
  main->clear();
  EXPECT_EQ(error_of(store->open_sst(id)).code(), VorelDBError::Code::EmptySSTable);
  EXPECT_EQ(main->calls().size(), 1u);

  std::vector<std::uint8_t> version3(20, 0);
  version3.back() = 3;
  ASSERT_TRUE(main->put(path, Bytes(version3)).has_value());
  main->clear();
  auto bad = store->open_sst(id);
  EXPECT_EQ(error_of(bad).to_string(), "unsupported SST format version. supported_versions=`[1, 2]`, actual_version=`3`");
  EXPECT_EQ(main->calls().size(), 2u);  // size and trailer, not the info

  // Missing object: the store's not-found error, kind Data publicly.
  auto missing = store->open_sst(SsTableId::compacted(quarn::base::Ulid(1, 2)));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), VorelDBError::Code::ObjectStoreError);
  EXPECT_TRUE(has_object_store_not_found(missing.error()));

  // An info that fails its CRC twice: one retry warning, then the mismatch.
  write_rows(*store, id, 10);
  main->corrupt_next_reads(1000);
  quarn::base::LogCapture logs;
  auto corrupt = store->open_sst(id);
  ASSERT_FALSE(corrupt.has_value());
  EXPECT_EQ(corrupt.error().to_string(), "checksum mismatch in " + path.str());
  std::size_t warnings = 0;
  for (const auto& e : logs.entries()) {
    if (e.target == "voreldb::tablestore" && e.message.find("reason=CrcMismatch") != std::string::npos) ++warnings;
  }
  EXPECT_EQ(warnings, 1u);
  main->corrupt_next_reads(0);
}

// A table object put together by hand: `data_len` zero bytes of data blocks,
// an index piece listing `block_offsets`, then `info` (its index piece filled
// in unless given) and the trailer.
Bytes hand_made_table(std::uint64_t data_len, const std::vector<std::uint64_t>& block_offsets, SsTableInfo info,
                      bool keep_index_piece = false) {
  std::vector<std::uint8_t> out(data_len, 0);
  flatbuffers::FlatBufferBuilder builder;
  std::vector<flatbuffers::Offset<fbs::BlockMeta>> metas;
  for (std::size_t i = 0; i < block_offsets.size(); ++i) {
    const std::uint8_t key[] = {static_cast<std::uint8_t>('a' + i)};
    metas.push_back(create_block_meta(builder, block_offsets[i], builder.CreateVector(key, 1)));
  }
  builder.Finish(fbs::CreateSsTableIndex(builder, builder.CreateVector(metas)));
  const std::uint64_t index_offset = out.size();
  const std::uint64_t index_len = compress_and_transform(
                                      out, quarn::base::ByteView(builder.GetBufferPointer(), builder.GetSize()), nullptr)
                                      .value();
  if (!keep_index_piece) {
    info.index_offset = index_offset;
    info.index_len = index_len;
  }
  info.first_entry = Bytes::from_string("a");
  const std::uint64_t info_offset = out.size();
  encode_sst_info(info, out, FlatBufferSsTableInfoCodec());
  std::uint8_t trailer[kSstTrailerLen];
  quarn::base::store_be<std::uint64_t>(trailer, info_offset);
  quarn::base::store_be<std::uint16_t>(trailer + 8, kSstFormatVersion2);
  out.insert(out.end(), trailer, trailer + kSstTrailerLen);
  return Bytes(std::move(out));
}

// Offsets of stored pieces that reach past the table's info section are
// refused as data errors before any read goes past the end of the object (a
// ranged read starting there would be an object-store failure, which the
// retrying layer repeats until shutdown).
TEST_F(StoreFixture, PiecesPastTheInfoSectionAreDataErrors) {
  auto store = make(false);
  const SsTableId id = SsTableId::compacted(kUlid);
  const os::Path path = store->path(id);

  struct Case {
    const char* name;
    std::uint64_t index_offset, index_len, filter_offset, filter_len, stats_offset, stats_len;
  };
  const Case cases[] = {
      {"index past the info", 5000, 10, 16, 0, 0, 0},
      {"index length past the info", 16, 1u << 20, 16, 0, 0, 0},
      {"index length overflowing", 16, ~std::uint64_t{0}, 16, 0, 0, 0},
      {"filters past the info", 0, 0, 5000, 10, 0, 0},
      {"filter offset past the info", 0, 0, 5000, 0, 0, 0},
      {"statistics past the info", 0, 0, 16, 0, 5000, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SsTableInfo info;
    info.filter_offset = c.filter_offset;
    info.filter_len = c.filter_len;
    info.stats_offset = c.stats_offset;
    info.stats_len = c.stats_len;
    const bool keep = c.index_len != 0;
    if (keep) info.index_offset = c.index_offset, info.index_len = c.index_len;
    ASSERT_TRUE(main->put(path, hand_made_table(16, {0}, info, keep)).has_value());
    auto opened = store->open_sst(id);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code(), VorelDBError::Code::EmptyBlockMeta);
  }

  // A well-formed hand-made table opens and reads its index.
  SsTableInfo info;
  info.filter_offset = 16;
  ASSERT_TRUE(main->put(path, hand_made_table(16, {0, 9000, 9500}, info)).has_value());
  const SsTableHandle handle = *store->open_sst(id);
  const SharedSsTableIndex index = *store->read_index(handle, false);
  ASSERT_EQ(index->partitions(), 3u);
  // Block offsets past the data blocks: no range read is made for them.
  main->clear();
  for (const auto& [start, end] : {std::pair{1, 2}, std::pair{0, 2}, std::pair{1, 3}}) {
    auto blocks = store->read_blocks_using_index(handle, index, start, end, false);
    ASSERT_FALSE(blocks.has_value());
    EXPECT_EQ(blocks.error().code(), VorelDBError::Code::EmptyBlock);
  }
  for (const auto& call : main->calls()) EXPECT_LE(call.start, 16u) << call.op;
}

// ---- Index and filters through the cache ------------------------------------------

TEST_F(StoreFixture, ReadIndexThroughTheCache) {
  auto store = make(true);
  const SsTableId id = SsTableId::compacted(kUlid);
  SsTableHandle handle = write_rows(*store, id, 50);
  main->clear();
  ASSERT_TRUE(store->read_index(handle, false).has_value());
  ASSERT_TRUE(store->read_index(handle, false).has_value());
  EXPECT_EQ(main->count("range"), 2u);  // nothing kept without cache_blocks

  ASSERT_TRUE(store->read_index(handle, true).has_value());
  ASSERT_TRUE(store->read_index(handle, true).has_value());
  ASSERT_TRUE(store->read_index(handle, false).has_value());
  EXPECT_EQ(main->count("range"), 3u);

  // An entry of another kind under the index key is a miss and stays.
  cache->insert(CachedKey{0, id, handle.info.index_offset}, CachedEntry::stats(std::make_shared<const SstStats>()));
  main->clear();
  ASSERT_TRUE(store->read_index(handle, false).has_value());
  EXPECT_EQ(main->count("range"), 1u);
  EXPECT_EQ((*cache->get_index(CachedKey{0, id, handle.info.index_offset}))->kind(), CachedEntry::Kind::SstStats);
}

TEST_F(StoreFixture, ReadFiltersThroughTheCache) {
  auto store = make(true);
  const SsTableId id = SsTableId::compacted(kUlid);
  SsTableHandle handle = write_rows(*store, id, 50);
  const CachedKey key{0, id, handle.info.filter_offset};
  // close() put the filters into the cache.
  ASSERT_TRUE(cache->get_filter(key)->has_value());
  main->clear();
  EXPECT_EQ((*store->read_filters(handle, true))->size(), 1u);
  EXPECT_TRUE(main->calls().empty());

  // An encoded entry with an unknown policy: decoded, refreshed, one warning.
  std::vector<std::uint8_t> bloom;
  (*store->read_filters(handle, false))->front().filter->encode(bloom);
  cache->insert(key, CachedEntry::encoded_filters(std::make_shared<const std::vector<EncodedCachedFilter>>(
                         std::vector<EncodedCachedFilter>{{"_bf", Bytes(bloom)}, {"other", Bytes(bloom)}})));
  quarn::base::LogCapture logs;
  SharedNamedFilters filters = *store->read_filters(handle, false);
  ASSERT_EQ(filters->size(), 1u);
  EXPECT_EQ(filters->front().name, "_bf");
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "voreldb::tablestore", "unknown filter policy 'other' in cached filter, skipping"));
  EXPECT_EQ((*cache->get_filter(key))->kind(), CachedEntry::Kind::Filters);

  // A table without a filter section: no request and no cache access.
  TableStore::Options options;
  options.main_store = main;
  options.block_cache = cache;
  options.format.filter_policies.clear();
  auto no_filters = TableStore::create(std::move(options));
  main->clear();
  EXPECT_TRUE((*no_filters->read_filters(handle, true))->empty());
  EXPECT_TRUE(main->calls().empty());
}

// ---- Data blocks ------------------------------------------------------------------

TEST_F(StoreFixture, BlockReadsMergeCacheHitsAndRuns) {
  auto store = make(true, false, 64);
  const SsTableId id = SsTableId::compacted(kUlid);
  SsTableHandle handle = write_rows(*store, id, 40);
  SharedSsTableIndex index = *store->read_index(handle, false);
  ASSERT_GE(index->partitions(), 15u);
  auto all = *store->read_blocks_using_index(handle, index, 0, index->partitions(), false);

  // Blocks 10 and 13 cached; 11, 12 and 14 missing.
  cache->insert(CachedKey{0, id, index->block_offset(10)}, CachedEntry::block(all[10]));
  cache->insert(CachedKey{0, id, index->block_offset(13)}, CachedEntry::block(all[13]));
  main->clear();
  auto blocks = *store->read_blocks_using_index(handle, index, 10, 15, true);
  ASSERT_EQ(blocks.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(*blocks[i], *all[10 + i]) << i;
  EXPECT_EQ(blocks[0], all[10]);  // the cached object itself
  const auto calls = main->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].start, index->block_offset(11));
  EXPECT_EQ(calls[0].end, index->block_offset(13));
  EXPECT_EQ(calls[1].start, index->block_offset(14));
  for (std::size_t b : {11, 12, 14}) {
    EXPECT_TRUE(cache->get_block(CachedKey{0, id, index->block_offset(b)})->has_value()) << b;
  }

  // Now covered completely: no request.
  main->clear();
  ASSERT_EQ(store->read_blocks_using_index(handle, index, 10, 15, true)->size(), 5u);
  EXPECT_TRUE(main->calls().empty());
  // Empty range: nothing at all.
  EXPECT_TRUE(store->read_blocks_using_index(handle, index, 3, 3, true)->empty());
  EXPECT_TRUE(main->calls().empty());
  // cache_fetched unset: lookups happen, nothing is inserted.
  EXPECT_FALSE(cache->get_block(CachedKey{0, id, index->block_offset(2)})->has_value());
  ASSERT_EQ(store->read_blocks_using_index(handle, index, 2, 3, false)->size(), 1u);
  EXPECT_FALSE(cache->get_block(CachedKey{0, id, index->block_offset(2)})->has_value());
  // A one-block read with cache_fetched goes through fetch_block and caches.
  ASSERT_EQ(store->read_blocks_using_index(handle, index, 2, 3, true)->size(), 1u);
  EXPECT_TRUE(cache->get_block(CachedKey{0, id, index->block_offset(2)})->has_value());
}

// A cache whose fetches always fail, keeping the stop tokens they were
// given; lookups and inserts work.
class FailingFetchCache final : public DbCache {
 public:
  explicit FailingFetchCache(SharedDbCache inner) : inner_(std::move(inner)) {}
  CacheLookup get_block(const CachedKey& k) const override { return inner_->get_block(k); }
  CacheLookup get_index(const CachedKey& k) const override { return inner_->get_index(k); }
  CacheLookup get_filter(const CachedKey& k) const override { return inner_->get_filter(k); }
  CacheLookup get_stats(const CachedKey& k) const override { return inner_->get_stats(k); }
  void insert(CachedKey k, CachedEntry e) const override { inner_->insert(std::move(k), std::move(e)); }
  void remove(const CachedKey& k) const override { inner_->remove(k); }
  std::uint64_t entry_count() const override { return 0; }
  CacheFetch fetch_block(CachedKey, CacheLoader, std::stop_token s) const override { return fail(s); }
  CacheFetch fetch_index(CachedKey, CacheLoader, std::stop_token s) const override { return fail(s); }
  CacheFetch fetch_filter(CachedKey, CacheLoader, std::stop_token s) const override { return fail(s); }
  CacheFetch fetch_stats(CachedKey, CacheLoader, std::stop_token s) const override { return fail(s); }

  mutable std::vector<std::stop_token> stops;

 private:
  CacheFetch fail(std::stop_token stop) const {
    stops.push_back(std::move(stop));
    return std::unexpected(Error("cache failed", ErrorKind::unavailable()));
  }
  SharedDbCache inner_;
};

TEST_F(StoreFixture, CacheFailuresFallBackToTheObjectStore) {
  TableStore::Options options;
  EXPECT_TRUE(options.format.set_block_size(64).has_value());
  options.main_store = main;
  auto failing = std::make_shared<FailingFetchCache>(cache);
  options.block_cache = failing;
  std::stop_source shutdown;
  options.stop = shutdown.get_token();
  auto store = TableStore::create(std::move(options));
  const SsTableId id = SsTableId::compacted(kUlid);
  SsTableHandle handle = write_rows(*store, id, 40);
  SharedSsTableIndex index = *store->read_index(handle, true);
  EXPECT_EQ((*store->read_filters(handle, true))->size(), 1u);
  // An entry of another kind under the block's key is a miss; the fetched
  // block replaces it.
  const CachedKey block_key{0, id, index->block_offset(1)};
  cache->insert(block_key, CachedEntry::stats(std::make_shared<const SstStats>()));
  ASSERT_EQ(store->read_blocks_using_index(handle, index, 1, 2, true)->size(), 1u);
  EXPECT_EQ((*cache->get_block(block_key))->kind(), CachedEntry::Kind::Block);
  // Every fetch carried the table store's stop token.
  ASSERT_EQ(failing->stops.size(), 3u);
  for (const std::stop_token& stop : failing->stops) EXPECT_TRUE(stop == shutdown.get_token());
}

TEST_F(StoreFixture, BlockReadsWithoutCacheUseOneRequest) {
  auto store = make(false, false, 64);
  const SsTableId id = SsTableId::compacted(kUlid);
  SsTableHandle handle = write_rows(*store, id, 40);
  SharedSsTableIndex index = *store->read_index(handle, false);
  main->clear();
  ASSERT_EQ(store->read_blocks_using_index(handle, index, 0, index->partitions(), true)->size(), index->partitions());
  EXPECT_EQ(main->calls().size(), 1u);
}

TEST_F(StoreFixture, BlockReadIsRetriedOnceAfterAChecksumFailure) {
  auto store = make(false, false, 64);
  const SsTableId id = SsTableId::compacted(kUlid);
  SsTableHandle handle = write_rows(*store, id, 40);
  SharedSsTableIndex index = *store->read_index(handle, false);
  quarn::base::LogCapture logs;
  main->corrupt_next_reads(1);
  main->clear();
  ASSERT_TRUE(store->read_blocks_using_index(handle, index, 0, 3, false).has_value());
  EXPECT_EQ(main->count("range"), 2u);
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "voreldb::tablestore",
                            "retrying SST read after validation failure [reason=CrcMismatch, error=checksum mismatch in "));
}

// A damaged part in the local object cache fails the checksum; the retry
// reads past the local copy, succeeds and replaces the file.
TEST_F(StoreFixture, DamagedCachedPartIsRefetchedOnTheRetry) {
  testing::TempFolder folder;
  auto recorder = std::make_shared<RecordingMetricsRecorder>();
  auto stats = std::make_shared<CachedObjectStoreStats>(MetricsRecorderHelper(recorder, MetricLevel::Debug));
  auto storage = FsCacheStorage::create(folder.path(), std::nullopt, std::nullopt, stats,
                                        std::make_shared<quarn::base::ManualClock>(), std::make_shared<DbRand>(1), 16);
  ASSERT_TRUE(storage.has_value());
  auto cached = CachedObjectStore::create(main, *storage, 1024, false, stats);
  ASSERT_TRUE(cached.has_value());
  TableStore::Options options;
  ASSERT_TRUE(options.format.set_block_size(64).has_value());
  options.path_resolver = PathResolver(*os::Path::parse("db"));
  options.main_store = *cached;
  options.component = ObjectStoreComponent::Reader;
  auto store = TableStore::create(std::move(options));
  const SsTableId id = SsTableId::compacted(kUlid);
  SsTableHandle handle = write_rows(*store, id, 200);
  SharedSsTableIndex index = *store->read_index(handle, false);
  ASSERT_TRUE(store->read_blocks_using_index(handle, index, 0, index->partitions(), false).has_value());

  std::filesystem::path part;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder.path())) {
    if (item.path().filename() == "_part1kb-000000000") part = item.path();
  }
  ASSERT_FALSE(part.empty());
  const std::string original = testing::read_file(part);
  std::string damaged = original;
  for (char& c : damaged) c = static_cast<char>(c ^ 0x5a);
  testing::write_file(part, damaged);

  quarn::base::LogCapture logs;
  auto blocks = store->read_blocks_using_index(handle, index, 0, index->partitions(), false);
  ASSERT_TRUE(blocks.has_value());
  std::vector<RowEntry> rows;
  for (const auto& block : *blocks) {
    for (RowEntry& r : rows_of(*block, handle.format_version)) rows.push_back(std::move(r));
  }
  ASSERT_EQ(rows.size(), 200u);
  EXPECT_EQ(rows.front(), row(0));
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "voreldb::tablestore", "retrying SST read after validation failure"));
  EXPECT_EQ(testing::read_file(part), original);
}

TEST_F(StoreFixture, Loaders) {
  auto store = make(false);
  auto builder = store->format().wal_table_builder();
  ASSERT_TRUE(builder.add(row(1, 7)).has_value());
  SsTableHandle wal = *store->write_sst(SsTableId::wal(1), *std::move(builder).build(), false);
  main->clear();
  auto stats = store->read_loader(wal, CacheTarget::stats())();
  ASSERT_FALSE(stats.has_value());
  EXPECT_EQ(stats.error().to_string(), "Data error: stats_len > 0 but read_stats returned no stats");
  auto filters = store->read_loader(wal, CacheTarget::filter())();
  ASSERT_TRUE(filters.has_value());
  EXPECT_TRUE(filters->filters()->empty());
  EXPECT_TRUE(main->calls().empty());

  const SsTableId id = SsTableId::compacted(kUlid);
  SsTableHandle handle = write_rows(*store, id, 20);
  EXPECT_EQ(store->read_loader(handle, CacheTarget::stats())()->stats()->num_puts +
                store->read_loader(handle, CacheTarget::stats())()->stats()->num_deletes +
                store->read_loader(handle, CacheTarget::stats())()->stats()->num_merges,
            20u);
  SharedSsTableIndex index = *store->read_index(handle, false);
  EXPECT_TRUE(store->block_loader(handle, index, 0)()->block() != nullptr);
}

// ---- Writers ----------------------------------------------------------------------

TEST_F(StoreFixture, SmallTableIsOnePutOfTheWholeEncoding) {
  auto store = make(false);
  const SsTableId id = SsTableId::compacted(kUlid);
  auto builder = store->format().table_builder();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(builder.add(row(i)).has_value());
  const Bytes expected = (*std::move(builder).build()).remaining_as_bytes();
  write_rows(*store, id, 100);
  EXPECT_EQ(main->count("put"), 1u);
  EXPECT_EQ(main->get(store->path(id))->body, expected);
}

TEST_F(StoreFixture, LargeTableUsesMultipartAndAppearsAtClose) {
  auto store = make(false, false, 256, 1024);  // 1 KiB buffer: parts of 1 KiB
  const SsTableId id = SsTableId::compacted(kUlid);
  auto writer = store->table_writer(id);
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(writer.add(row(i)).has_value());
  EXPECT_EQ(main->count("multipart"), 1u);
  EXPECT_FALSE(main->head(store->path(id)).has_value());
  ASSERT_TRUE(std::move(writer).close().has_value());
  EXPECT_EQ(main->count("put"), 0u);
  expect_round_trip(*store, id, 200);
}

// Each size the writer reports is one finished data block: the reports,
// in order, are the gaps between consecutive block offsets of the index,
// and the last block (finished by close) is never reported.
TEST_F(StoreFixture, WriterReportsTheSizeOfEveryBlockARowCompletes) {
  auto store = make(false, false, 256);
  const SsTableId id = SsTableId::compacted(kUlid);
  auto writer = store->table_writer(id);
  std::vector<std::uint64_t> reported;
  for (int i = 0; i < 200; ++i) {
    auto added = writer.add(row(i));
    ASSERT_TRUE(added.has_value()) << added.error();
    if (*added) reported.push_back(**added);
  }
  auto handle = std::move(writer).close();
  ASSERT_TRUE(handle.has_value()) << handle.error();
  auto index = store->read_index(*handle, false);
  ASSERT_TRUE(index.has_value()) << index.error();
  const std::size_t blocks = (*index)->partitions();
  ASSERT_GT(blocks, 2u);
  ASSERT_EQ(reported.size(), blocks - 1);
  for (std::size_t i = 0; i + 1 < blocks; ++i) {
    EXPECT_EQ(reported[i], (*index)->block_offset(i + 1) - (*index)->block_offset(i)) << "block " << i;
  }
  EXPECT_LT((*index)->block_offset(blocks - 1), handle->info.filter_offset);
}

// The object-store error behind an I/O error.
std::string cause_of(const VorelDBError& error) {
  auto source = error.source();
  return source ? source->to_string() : error.to_string();
}

// On S3 the parts of an upload stay stored, invisible to listings, until it
// is completed or aborted: a writer whose part or completion fails leaves
// none of them, even while the writer is still held.
TEST(TableStore, FailedMultipartWriteLeavesNoUploadOnS3) {
  struct Case {
    const char* name;
    std::optional<os::FaultRule> fault;
    const char* message_part;
  };
  const Case cases[] = {
      {"second part fails",
       os::FaultRule{os::Operation::PutPart, "*", 2, 2,
                     os::Fault::fail_before(os::Error::generic("fault", "injected part failure"))},
       "injected part failure"},
      // Parts of 1 KiB: S3 refuses to join parts below 5 MiB.
      {"completion refused", std::nullopt, "EntityTooSmall"},
  };
  auto& moto = os::testing::MotoServer::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bucket = moto.create_bucket();
    auto s3 = moto.store_for(bucket);
    auto faulty = os::FaultInjectingStore::create(s3);
    if (c.fault) faulty->add_rule(*c.fault);
    TableStore::Options options;
    EXPECT_TRUE(options.format.set_block_size(256).has_value());
    options.path_resolver = PathResolver(*os::Path::parse("db"));
    options.main_store = faulty;
    options.writer_buffer_size = 1024;
    auto store = TableStore::create(std::move(options));
    const SsTableId id = SsTableId::compacted(kUlid);

    auto writer = store->table_writer(id);
    std::optional<VorelDBError> error;
    for (int i = 0; i < 200 && !error; ++i) {
      if (auto added = writer.add(row(i)); !added) error = std::move(added).error();
    }
    if (!error) {
      auto closed = std::move(writer).close();
      ASSERT_FALSE(closed.has_value());
      error = std::move(closed).error();
    } else {
      // The writer keeps its first error: later parts must not start an
      // upload missing the earlier ones.
      auto again = std::move(writer).close();
      ASSERT_FALSE(again.has_value());
      EXPECT_NE(cause_of(again.error()).find(c.message_part), std::string::npos) << cause_of(again.error());
    }
    EXPECT_NE(cause_of(*error).find(c.message_part), std::string::npos) << cause_of(*error);
    EXPECT_EQ(moto.unfinished_uploads(bucket), std::vector<std::string>{});
    auto head = s3->head(store->path(id));
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().kind(), os::ErrorKind::NotFound);
  }
}

TEST_F(StoreFixture, WalFence) {
  auto store = make(false);
  ASSERT_TRUE(store->write_wal_fence(4).has_value());
  EXPECT_EQ(main->get(store->path(SsTableId::wal(4)))->body.size(), 0u);
  EXPECT_EQ(error_of(store->write_wal_fence(4)).code(), VorelDBError::Code::Fenced);
}

// ---- WAL ids ----------------------------------------------------------------------

struct WalCase {
  const char* name;
  std::vector<std::uint64_t> present;  // offsets after start
  std::uint64_t expected_offset;
  std::vector<std::uint64_t> checked;  // offsets checked, in order of reading (batches sorted)
};

TEST_F(StoreFixture, LastSeenWalIdWithoutListing) {
  const std::uint64_t start = 100;
  const std::vector<std::uint64_t> first_batch = {1, 2, 4, 8, 16, 32, 64, 128};
  const WalCase cases[] = {
      {"run of five", {1, 2, 3, 4, 5}, 5, {1, 2, 4, 8, 16, 32, 64, 128, 6, 5}},
      {"none", {}, 0, first_batch},
      {"hole", {2}, 0, first_batch},
      {"exactly one", {1}, 1, first_batch},
  };
  for (const WalCase& c : cases) {
    SCOPED_TRACE(c.name);
    main = std::make_shared<RecordingStore>(os::InMemoryStore::create());
    auto store = make(false);
    for (std::uint64_t offset : c.present) ASSERT_TRUE(store->write_wal_fence(start + offset).has_value());
    main->clear();
    EXPECT_EQ(*store->last_seen_wal_id(start), start + c.expected_offset);
    std::vector<std::uint64_t> checked;
    for (const auto& call : main->calls()) {
      EXPECT_EQ(call.op, "head");
      EXPECT_FALSE(call.tag.has_value());
      checked.push_back(std::stoull(call.path.substr(call.path.find("wal/") + 4, 20)) - start);
    }
    // The eight checks of a batch run concurrently: compare them as a set.
    std::vector<std::uint64_t> batch(checked.begin(), checked.begin() + std::min<std::size_t>(8, checked.size()));
    std::sort(batch.begin(), batch.end());
    std::copy(batch.begin(), batch.end(), checked.begin());
    EXPECT_EQ(checked, c.checked);
    EXPECT_EQ(*store->next_wal_sst_id(start), start + c.expected_offset + 1);
  }
}

TEST_F(StoreFixture, LastSeenWalIdReportsAThreadThatCannotStart) {
  auto store = make(false);
  ASSERT_TRUE(store->write_wal_fence(101).has_value());
  auto& points = quarn::base::process_failpoints();
  points.return_error(quarn::base::kThreadStartFailPoint, "injected");
  auto last = store->last_seen_wal_id(100);
  auto next = store->next_wal_sst_id(100);
  points.disable(quarn::base::kThreadStartFailPoint);
  ASSERT_FALSE(last.has_value());
  EXPECT_EQ(last.error().code(), VorelDBError::Code::IoError);
  const std::string refused = std::make_error_code(std::errc::resource_unavailable_try_again).message();
  EXPECT_EQ(last.error().source()->to_string(), "could not start a WAL id check: " + refused);
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().code(), VorelDBError::Code::IoError);
  EXPECT_EQ(*store->last_seen_wal_id(100), 101u);
}

// ---- Estimates --------------------------------------------------------------------

TEST(TableStore, EstimateEncodedSize) {
  TableStore::Options options;
  options.main_store = os::InMemoryStore::create();
  options.format.filter_policies.clear();
  auto plain = TableStore::create(options);
  EXPECT_EQ(plain->estimate_encoded_size_compacted(0, 12345), 0u);
  EXPECT_EQ(plain->estimate_encoded_size_compacted(1, 100), 272u);
  // s + 9n = 8192 + 9 * 100 = 9092 -> 3 blocks.
  EXPECT_EQ(plain->estimate_encoded_size_compacted(100, 8192), 8192u + 1100 + 72 + 137);

  options.format.filter_policies = default_filter_policies();
  options.format.min_filter_keys = 2;
  auto filtered = TableStore::create(options);
  EXPECT_EQ(filtered->estimate_encoded_size_compacted(1, 100), 272u);  // below min_filter_keys
  // 1000 keys: filter 6 + 3 ("_bf") + 1252 + 10.
  const std::uint64_t blocks = (100000 + 9000 + 4095) / 4096;
  EXPECT_EQ(filtered->estimate_encoded_size_compacted(1000, 100000), 100000u + 11000 + 24 * blocks + 1271 + 137);
}

TEST(TableStore, TablePaths) {
  TableStore::Options options;
  options.main_store = os::InMemoryStore::create();
  options.path_resolver = PathResolver(*os::Path::parse("tenant/db"));
  auto store = TableStore::create(options);
  EXPECT_EQ(store->path(SsTableId::wal(42)).str(), "tenant/db/wal/00000000000000000042.sst");
  EXPECT_EQ(store->path(SsTableId::compacted(kUlid)).str(), "tenant/db/compacted/" + kUlid.to_string() + ".sst");
}

}  // namespace
}  // namespace voreldb
