// Durability through an assembled writer: a failing WAL put and the writers
// awaiting it, and many writer threads awaiting durability at once, with
// every WAL table read back through the table store and the table iterator.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "objstore/fault_injecting_store.h"
#include "objstore/memory_store.h"
#include "support/error_of.h"
#include "writer_fixture.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

using namespace writer_testing;
using quarn::base::Bytes;
using Code = VorelDBError::Code;

// The rows of the WAL tables from `first` up to the first missing id, in
// table order; fence objects (empty) hold none.
std::vector<RowEntry> wal_rows(os::ObjectStore& store, const std::shared_ptr<const TableStore>& tables,
                               std::uint64_t first) {
  std::vector<RowEntry> rows;
  for (std::uint64_t id = first;; ++id) {
    auto object = store.get(tables->path(SsTableId::wal(id)));
    if (!object) break;
    if (object->body.size() == 0) continue;
    auto table = read_wal_table(tables, id);
    EXPECT_TRUE(table.has_value()) << table.error().to_string();
    if (table) rows.insert(rows.end(), table->begin(), table->end());
  }
  return rows;
}

TEST(Durability, AFailingWalPutFailsEveryWaiterAndClosesTheDatabase) {
  auto objects = os::FaultInjectingStore::create(os::InMemoryStore::create());
  auto writer = TestWriter::open(objects, ticking()).value();
  DbInner& inner = writer->inner();
  auto acknowledged = inner.write_with_options(puts({"a"}, "1"), WriteOptions{});
  ASSERT_TRUE(acknowledged.has_value());

  objects->add_rule(os::FaultRule{os::Operation::Put, "db/wal/*", 1, UINT64_MAX,
                                  os::Fault::fail_before(os::Error::generic("test", "disk on fire"))});
  constexpr int kWriters = 6;
  std::vector<std::expected<WriteHandle, VorelDBError>> results(kWriters, std::unexpected(VorelDBError(Code::Closed)));
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kWriters; ++t) {
      threads.emplace_back([&, t] { results[t] = inner.write_with_options(puts({"w" + std::to_string(t)}, "x"), {}); });
    }
  }
  for (const auto& result : results) EXPECT_EQ(error_of(result).code(), Code::ObjectStoreError);
  EXPECT_EQ(error_of(inner.check_closed()).code(), Code::ObjectStoreError);
  EXPECT_EQ(error_of(inner.write_with_options(puts({"later"}, "x"), WriteOptions{0, false})).code(),
            Code::ObjectStoreError);
  EXPECT_EQ(writer->await_close_reason(), CloseReason::Panic);

  // Only the acknowledged row was ever written.
  const std::vector<RowEntry> stored = wal_rows(*objects, writer->table_store, 1);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].key, Bytes::from_string("a"));
  EXPECT_EQ(stored[0].seq, acknowledged->seq);
}

TEST(Durability, ManyWritersAwaitingDurabilityGetContiguousNumbersAndTheirRowsAreStored) {
  auto objects = os::InMemoryStore::create();
  auto writer = TestWriter::open(objects, ticking()).value();
  DbInner& inner = writer->inner();
  const std::uint64_t start = inner.oracle->last_seq();

  constexpr int kThreads = 8;
  constexpr int kWrites = 40;
  std::mutex mutex;
  std::map<std::uint64_t, std::pair<std::string, WriteHandle>> acknowledged;  // by seq
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kWrites; ++i) {
          const std::string key = std::to_string(t) + "-" + std::to_string(i);
          auto handle = inner.write_with_options(puts({key + "/x", key + "/y"}, key), WriteOptions{});
          ASSERT_TRUE(handle.has_value()) << handle.error().to_string();
          std::lock_guard lock(mutex);
          EXPECT_TRUE(acknowledged.emplace(handle->seq, std::pair{key, *handle}).second);
        }
      });
    }
  }
  ASSERT_EQ(acknowledged.size(), std::size_t{kThreads * kWrites});
  EXPECT_EQ(acknowledged.begin()->first, start + 1);
  EXPECT_EQ(acknowledged.rbegin()->first, start + kThreads * kWrites);  // no gap
  EXPECT_GE(inner.oracle->last_remote_persisted_seq(), start + kThreads * kWrites);

  const std::vector<RowEntry> stored = wal_rows(*objects, writer->table_store, 1);
  ASSERT_EQ(stored.size(), acknowledged.size() * 2);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const auto& [key, handle] = acknowledged.at(start + 1 + i / 2);
    SCOPED_TRACE(key);
    EXPECT_EQ(stored[i].seq, handle.seq);
    EXPECT_EQ(stored[i].create_ts, handle.create_ts);
    EXPECT_EQ(stored[i].key, Bytes::from_string(key + (i % 2 == 0 ? "/x" : "/y")));
    EXPECT_EQ(stored[i].value, ValueDeletable::value(Bytes::from_string(key)));
  }
}

}  // namespace
}  // namespace voreldb
