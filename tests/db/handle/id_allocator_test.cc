#include "db/handle/id_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/failpoint.h"
#include "objstore/memory_store.h"
#include "support/error_of.h"
#include "voreldb/batch/write_batch.h"
#include "voreldb/db/batch_write.h"
#include "voreldb/db/builder.h"

namespace quarn::db {
namespace {

using testing_support::error_of;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The watermark key bytes, written out independently of the key encoder.
base::Bytes row_key(std::string_view name) {
  std::string key(1, '\xFF');
  key += name;
  return base::Bytes::from_string(key);
}

base::Bytes big_endian(std::uint64_t value) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i, value >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
  return base::Bytes::from_string(out);
}

// A writer over an in-memory store that survives restarts of the writer.
class IdAllocatorTest : public ::testing::Test {
 protected:
  IdAllocatorTest() : objects_(objstore::InMemoryStore::create()) { open(); }
  ~IdAllocatorTest() override {
    if (db_) (void)db_->close();
  }

  void open() {
    voreldb::Settings settings;
    // Durable puts return after one short WAL flush instead of the default
    // period.
    settings.flush_interval = voreldb::WideDuration::millis(1);
    auto opened = voreldb::DbBuilder::create("db", objects_).with_settings(settings).build();
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    db_.emplace(std::move(*opened));
  }
  void restart() {
    ASSERT_TRUE(db_->close().has_value());
    db_.reset();
    open();
  }

  std::optional<std::uint64_t> row(std::string_view name) {
    auto value = db_->get(row_key(name).view());
    EXPECT_TRUE(value.has_value());
    if (!value || !*value) return std::nullopt;
    EXPECT_EQ((*value)->size(), 8u);
    std::uint64_t out = 0;
    for (const std::uint8_t byte : (*value)->view()) out = (out << 8) | byte;
    return out;
  }
  void put_row(std::string_view name, const base::Bytes& value) {
    voreldb::WriteBatch batch;
    ASSERT_TRUE(batch.put_with_options(row_key(name).view(), value.view()).has_value());
    ASSERT_TRUE(db_->write_with_options(std::move(batch), voreldb::WriteOptions{}).has_value());
  }

  std::shared_ptr<objstore::ObjectStore> objects_;
  std::optional<voreldb::Db> db_;
  std::shared_ptr<base::FailPointRegistry> failpoints_ = std::make_shared<base::FailPointRegistry>();
};

TEST_F(IdAllocatorTest, WorkedExampleLeasesAndRestart) {
  {
    NodeIdAllocator nodes(*db_, 1000, failpoints_);
    EXPECT_EQ(nodes.inner().metadata_key(), row_key("next_node_id"));
    EXPECT_EQ(nodes.allocate(), 0u);
    EXPECT_EQ(row("next_node_id"), 1000u);
    // Ids 1 to 999 come from the fast path: any watermark put would fail.
    failpoints_->return_error(kPersistWatermarkFailPoint, "no write expected");
    for (std::uint64_t id = 1; id < 1000; ++id) ASSERT_EQ(nodes.allocate(), id);
    failpoints_->disable(kPersistWatermarkFailPoint);
    EXPECT_EQ(row("next_node_id"), 1000u);
    EXPECT_EQ(nodes.allocate(), 1000u);
    EXPECT_EQ(row("next_node_id"), 2000u);
    EXPECT_EQ(row("next_edge_id"), std::nullopt);
  }
  restart();
  NodeIdAllocator nodes(*db_, 1000);
  EXPECT_EQ(nodes.allocate(), 2000u);
  EXPECT_EQ(row("next_node_id"), 3000u);
}

TEST_F(IdAllocatorTest, BatchesPersistTheRoundedCeiling) {
  struct Case {
    std::string name;
    std::uint64_t first_batch;   // taken one id at a time before `batch`
    std::uint64_t batch;
    execution::IdRange range;
    std::uint64_t row;
  };
  const std::vector<Case> cases = {
      {"first batch of 2500", 0, 2500, {0, 2500}, 3000},
      {"batch crossing the ceiling from 999", 999, 5, {999, 1004}, 2000},
      {"claim ending exactly at the ceiling", 1, 999, {1, 1000}, 1000},
      {"batch of one lease from zero", 0, 1000, {0, 1000}, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "case_" + std::to_string(&c - cases.data());
    IdAllocator ids(*db_, row_key(name), 1000, "edge ID");
    for (std::uint64_t i = 0; i < c.first_batch; ++i) ASSERT_EQ(ids.allocate(), i);
    EXPECT_EQ(ids.allocate_batch(c.batch), c.range);
    EXPECT_EQ(row(name), c.row);
    EXPECT_EQ(ids.leased_ceiling(), c.row);
  }
}

TEST_F(IdAllocatorTest, EdgeBatchesAreIndependentOfNodeIds) {
  NodeIdAllocator nodes(*db_, 1000);
  EdgeIdAllocator edges(*db_, 1000);
  EXPECT_EQ(nodes.allocate(), 0u);
  EXPECT_EQ(edges.allocate_batch(3), (execution::IdRange{0, 3}));
  EXPECT_EQ(edges.allocate_batch(2), (execution::IdRange{3, 5}));
  EXPECT_EQ(row("next_node_id"), 1000u);
  EXPECT_EQ(row("next_edge_id"), 1000u);
}

TEST_F(IdAllocatorTest, EmptyBatchTouchesNothing) {
  EdgeIdAllocator edges(*db_, 1000);
  ASSERT_TRUE(db_->close().has_value());
  EXPECT_EQ(edges.allocate_batch(0), (execution::IdRange{0, 0}));
  EXPECT_EQ(edges.inner().leased_ceiling(), 0u);
  // The load on a closed store fails, and the allocator stays unloaded.
  const QuarnDbError error = error_of(edges.allocate_batch(1));
  EXPECT_EQ(error.kind(), QuarnDbError::Kind::Storage);
  EXPECT_TRUE(error.to_string().starts_with("Storage error: ")) << error.to_string();
  EXPECT_EQ(edges.inner().leased_ceiling(), 0u);
  db_.reset();
  open();
}

TEST_F(IdAllocatorTest, WatermarkOfWrongLengthFailsEveryAllocation) {
  for (const std::size_t length : {std::size_t{0}, std::size_t{7}, std::size_t{9}}) {
    SCOPED_TRACE(length);
    put_row("next_node_id", base::Bytes::from_string(std::string(length, '\x01')));
    NodeIdAllocator nodes(*db_, 1000);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const QuarnDbError error = error_of(nodes.allocate());
      EXPECT_EQ(error.kind(), QuarnDbError::Kind::Encoding);
      EXPECT_EQ(error.to_string(), "Encoding error: Invalid key: ID allocation watermark must be 8 bytes, got " +
                                       std::to_string(length));
    }
    EXPECT_EQ(nodes.inner().leased_ceiling(), 0u);
  }
}

TEST_F(IdAllocatorTest, FailedExtensionNeverHandsOutItsIds) {
  NodeIdAllocator nodes(*db_, 10, failpoints_);
  for (std::uint64_t id = 0; id < 10; ++id) ASSERT_EQ(nodes.allocate(), id);
  failpoints_->return_error(kPersistWatermarkFailPoint, "put refused", 1);
  const QuarnDbError error = error_of(nodes.allocate());
  EXPECT_EQ(error.kind(), QuarnDbError::Kind::Storage);
  EXPECT_NE(error.to_string().find("put refused"), std::string::npos) << error.to_string();
  EXPECT_EQ(nodes.inner().leased_ceiling(), 10u);
  EXPECT_EQ(row("next_node_id"), 10u);
  // Id 10 was claimed by the failed call; the next extension covers and
  // skips it.
  EXPECT_EQ(nodes.allocate(), 11u);
  EXPECT_EQ(row("next_node_id"), 20u);
}

TEST_F(IdAllocatorTest, FailedFirstExtensionLeavesTheAllocatorUnloaded) {
  put_row("next_node_id", big_endian(500));
  NodeIdAllocator nodes(*db_, 1000, failpoints_);
  failpoints_->return_error(kPersistWatermarkFailPoint, "put refused", 1);
  EXPECT_EQ(error_of(nodes.allocate()).kind(), QuarnDbError::Kind::Storage);
  EXPECT_EQ(nodes.inner().leased_ceiling(), 0u);
  // The next call loads the unchanged row again; no id was returned yet.
  EXPECT_EQ(nodes.allocate(), 500u);
  EXPECT_EQ(row("next_node_id"), 1000u);
}

TEST_F(IdAllocatorTest, IdSpaceExhaustsBelowTheLastId) {
  put_row("next_node_id", big_endian(kMax - 1000));
  {
    NodeIdAllocator nodes(*db_, 1000);
    // A batch whose end would pass 2^64 - 1 claims nothing.
    EXPECT_EQ(error_of(nodes.inner().allocate_batch(1001)).to_string(), "Identifier exhausted: node ID");
    EXPECT_EQ(nodes.inner().leased_ceiling(), 0u);
    std::uint64_t expected = kMax - 1000;
    while (true) {
      auto id = nodes.allocate();
      if (!id) {
        EXPECT_EQ(id.error().kind(), QuarnDbError::Kind::IdentifierExhausted);
        EXPECT_EQ(id.error().to_string(), "Identifier exhausted: node ID");
        break;
      }
      ASSERT_EQ(*id, expected++);
    }
    // Every id up to 2^64 - 2 was handed out, 2^64 - 1 never.
    EXPECT_EQ(expected, kMax);
    EXPECT_EQ(nodes.inner().next_id(), kMax);
    EXPECT_EQ(row("next_node_id"), kMax);
    EXPECT_EQ(error_of(nodes.inner().allocate_batch(1)).kind(), QuarnDbError::Kind::IdentifierExhausted);
  }
  restart();
  EdgeIdAllocator edges(*db_, 1000);
  put_row("next_edge_id", big_endian(kMax));
  NodeIdAllocator nodes(*db_, 1000);
  EXPECT_EQ(error_of(nodes.allocate()).to_string(), "Identifier exhausted: node ID");
  EXPECT_EQ(error_of(edges.allocate_batch(1)).to_string(), "Identifier exhausted: edge ID");
  EXPECT_EQ(error_of(edges.allocate_batch(kMax)).to_string(), "Identifier exhausted: edge ID");
}

TEST_F(IdAllocatorTest, CeilingSaturatesAtTheEndOfTheIdSpace) {
  // 2^64 - 1 - 999 rounded up to a lease of 1000 would wrap.
  put_row("next_edge_id", big_endian(kMax - 999));
  EdgeIdAllocator edges(*db_, 1000);
  EXPECT_EQ(edges.allocate_batch(999), (execution::IdRange{kMax - 999, kMax}));
  EXPECT_EQ(row("next_edge_id"), kMax);
}

// Threads that cross the ceiling together and a failing put now and then:
// every id is handed out once, each thread's ids ascend, and every returned
// id lies below the stored watermark, also after a restart.
TEST_F(IdAllocatorTest, ConcurrentClaimsNeverRepeat) {
  constexpr int kThreads = 16;
  constexpr std::uint64_t kPerThread = 100'000;
  constexpr std::uint64_t kRearmEvery = 10'000;
  std::vector<std::vector<std::uint64_t>> taken(kThreads);
  std::atomic<std::uint64_t> failures{0};
  {
    auto nodes = std::make_shared<NodeIdAllocator>(*db_, 1000, failpoints_);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        auto& mine = taken[static_cast<std::size_t>(t)];
        mine.reserve(kPerThread);
        std::uint64_t next_rearm = 0;
        while (mine.size() < kPerThread) {
          // About one watermark put in ten fails: 160 armed failures over
          // about 1,600 puts.
          if (mine.size() >= next_rearm) {
            failpoints_->return_error(kPersistWatermarkFailPoint, "injected put failure", 1);
            next_rearm += kRearmEvery;
          }
          auto id = nodes->allocate();
          if (id) {
            mine.push_back(*id);
          } else {
            EXPECT_EQ(id.error().kind(), QuarnDbError::Kind::Storage);
            failures.fetch_add(1, std::memory_order_relaxed);
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    failpoints_->disable(kPersistWatermarkFailPoint);
    EXPECT_GT(failures.load(), 0u);

    std::vector<std::uint64_t> all;
    for (const auto& mine : taken) {
      EXPECT_TRUE(std::ranges::is_sorted(mine));
      EXPECT_EQ(std::ranges::adjacent_find(mine), mine.end());
      all.insert(all.end(), mine.begin(), mine.end());
    }
    std::ranges::sort(all);
    EXPECT_EQ(std::ranges::adjacent_find(all), all.end());
    ASSERT_EQ(all.size(), kThreads * kPerThread);
    const auto stored = row("next_node_id");
    ASSERT_TRUE(stored.has_value());
    EXPECT_LT(all.back(), *stored);
  }
  const std::uint64_t highest = std::ranges::max(taken, {}, [](const auto& v) { return v.back(); }).back();
  restart();
  NodeIdAllocator nodes(*db_, 1000);
  const auto next = nodes.allocate();
  ASSERT_TRUE(next.has_value());
  EXPECT_GT(*next, highest);
}

}  // namespace
}  // namespace quarn::db
