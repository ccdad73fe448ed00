// Two writers on one database: the newer one fences the older through the
// writer epoch and the WAL fence object, on the in-memory and the
// local-directory stores.
#include "voreldb/db/fence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>

#include "objstore/local_store.h"
#include "objstore/memory_store.h"
#include "support/error_of.h"
#include "writer_fixture.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

using namespace writer_testing;
using quarn::base::Bytes;
using Code = VorelDBError::Code;

std::uint64_t object_size(os::ObjectStore& store, const TableStore& tables, std::uint64_t wal_id) {
  auto object = store.get(tables.path(SsTableId::wal(wal_id)));
  EXPECT_TRUE(object.has_value()) << "WAL object " << wal_id;
  return object ? object->body.size() : 0;
}

enum class StoreKind { Memory, Local };

class FenceTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  void TearDown() override {
    if (!directory_.empty()) std::filesystem::remove_all(directory_);
  }
  std::shared_ptr<os::ObjectStore> fresh_store() {
    if (GetParam() == StoreKind::Memory) return os::InMemoryStore::create();
    if (!directory_.empty()) std::filesystem::remove_all(directory_);
    directory_ = std::filesystem::temp_directory_path() /
                 ("wpath_fence_" + std::to_string(::getpid()) + "_" + std::to_string(++opened_));
    std::filesystem::create_directories(directory_);
    return os::LocalFileSystemStore::open(directory_, {}).value();
  }

  std::filesystem::path directory_;
  int opened_ = 0;
};

TEST_P(FenceTest, TheNewerWriterFencesTheOlderOne) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto store = fresh_store();
    auto a = TestWriter::open(store, ticking()).value();
    ASSERT_TRUE(a->inner().write_with_options(puts({"a1"}), WriteOptions{}).has_value());

    auto b = TestWriter::open(store, ticking()).value();
    const std::uint64_t fence = b->next_wal_id_after_fence - 1;
    EXPECT_EQ(object_size(*store, *b->table_store, fence), 0u);

    auto fenced = a->inner().write_with_options(puts({"a2"}), WriteOptions{});
    EXPECT_EQ(error_of(fenced).code(), Code::Fenced);
    EXPECT_EQ(error_of(fenced).to_string(), "detected newer DB client");
    EXPECT_EQ(a->await_close_reason(), CloseReason::Fenced);
    EXPECT_EQ(error_of(a->inner().write_with_options(puts({"a3"}), WriteOptions{0, false})).code(), Code::Fenced);

    ASSERT_TRUE(b->inner().write_with_options(puts({"b1"}), WriteOptions{}).has_value());
    // B's table lies above its fence; the fence was not overwritten by A.
    EXPECT_EQ(read_wal_table(b->table_store, fence + 1).value().at(0).key, Bytes::from_string("b1"));
    EXPECT_EQ(object_size(*store, *b->table_store, fence), 0u);
    // A's acknowledged table lies below the fence.
    EXPECT_EQ(read_wal_table(b->table_store, fence - 1).value().at(0).key, Bytes::from_string("a1"));
  }
}

TEST_P(FenceTest, AnOlderWriterThatWritesBetweenSearchAndFencePushesTheFenceUp) {
  auto base = fresh_store();
  auto a = TestWriter::open(base, ticking()).value();
  auto hooked = std::make_shared<HookStore>(base);
  std::atomic<bool> raced = false;
  std::optional<std::uint64_t> first_try;
  hooked->set_before_put([&](const os::Path& location, const os::PutOptions&) -> std::optional<os::Error> {
    if (is_wal_path(location) && !raced.exchange(true)) {
      first_try = std::stoull(location.str().substr(std::string("db/wal/").size(), 20));
      // The older writer takes this very id first.
      EXPECT_TRUE(a->inner().write_with_options(puts({"late"}), WriteOptions{}).has_value());
    }
    return std::nullopt;
  });

  auto b = TestWriter::open(hooked, ticking()).value();
  ASSERT_TRUE(first_try.has_value());
  EXPECT_EQ(b->next_wal_id_after_fence, *first_try + 2);  // fence on the next id
  EXPECT_EQ(read_wal_table(b->table_store, *first_try).value().at(0).key, Bytes::from_string("late"));
  EXPECT_EQ(error_of(a->inner().write_with_options(puts({"after"}), WriteOptions{})).code(), Code::Fenced);
  EXPECT_TRUE(b->inner().write_with_options(puts({"b"}), WriteOptions{}).has_value());
}

TEST_P(FenceTest, OfTwoRacingOpenersOnlyTheLaterEpochKeepsWriting) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto store = fresh_store();
    ASSERT_TRUE(TestWriter::open(store, ticking()).has_value());  // the database exists
    auto open = [&] { return TestWriter::open(store, ticking()); };
    auto first = std::async(std::launch::async, open);
    auto second = std::async(std::launch::async, open);
    std::vector<std::unique_ptr<TestWriter>> opened;
    for (auto* pending : {&first, &second}) {
      auto writer = pending->get();
      if (writer) {
        opened.push_back(std::move(*writer));
      } else {
        EXPECT_EQ(writer.error().code(), Code::Fenced);
      }
    }
    ASSERT_FALSE(opened.empty());
    std::sort(opened.begin(), opened.end(),
              [](const auto& x, const auto& y) { return x->manifest->local_epoch() < y->manifest->local_epoch(); });
    EXPECT_TRUE(opened.back()->inner().write_with_options(puts({"newest"}), WriteOptions{}).has_value());
    if (opened.size() == 2) {
      EXPECT_EQ(error_of(opened.front()->manifest->refresh()).code(), Code::Fenced);
      EXPECT_EQ(error_of(opened.front()->inner().write_with_options(puts({"older"}), WriteOptions{})).code(),
                Code::Fenced);
    }
  }
}

TEST_P(FenceTest, TheFenceLoopEndsWhenTheOpenerCancels) {
  auto base = fresh_store();
  ASSERT_TRUE(TestWriter::open(base).has_value());
  auto hooked = std::make_shared<HookStore>(base);
  std::stop_source cancel;
  int refused = 0;
  // Every WAL id looks taken.
  hooked->set_before_put([&](const os::Path& location, const os::PutOptions&) -> std::optional<os::Error> {
    if (!is_wal_path(location)) return std::nullopt;
    if (++refused == 5) cancel.request_stop();
    return os::Error::already_exists("hook", location.str());
  });
  auto opened = TestWriter::open(hooked, ticking(cancel.get_token()));
  EXPECT_EQ(error_of(opened).code(), Code::BackgroundTaskCancelled);
  EXPECT_EQ(refused, 5);
}

INSTANTIATE_TEST_SUITE_P(Stores, FenceTest, ::testing::Values(StoreKind::Memory, StoreKind::Local),
                         [](const auto& info) { return info.param == StoreKind::Memory ? "Memory" : "Local"; });

}  // namespace
}  // namespace voreldb
