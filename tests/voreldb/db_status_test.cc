#include "voreldb/db_status.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/program_fault.h"

namespace voreldb {
namespace {

using quarn::base::Bytes;
using Code = VorelDBErrorCode;

struct FakeManifest {
  std::uint64_t id = 0;
  std::string content;
  friend bool operator==(const FakeManifest&, const FakeManifest&) = default;
};
using StatusManager = BasicDbStatusManager<FakeManifest>;

ClosedResult failed(VorelDBError error) { return std::unexpected(std::move(error)); }

TEST(WatchableOnceCell, FirstWriteWins) {
  WatchableOnceCell<ClosedResult> cell;
  auto reader = cell.reader();
  EXPECT_EQ(reader.read(), std::nullopt);
  EXPECT_TRUE(cell.write(ClosedResult{}));
  EXPECT_FALSE(cell.write(failed(VorelDBError(Code::Fenced))));
  ASSERT_TRUE(reader.read().has_value());
  EXPECT_TRUE(reader.read()->has_value());
  // A value stored before the call returns at once.
  EXPECT_TRUE(reader.await_value()->has_value());
}

TEST(WatchableOnceCell, AwaitWakesOnTheWrite) {
  WatchableOnceCell<int> cell;
  auto reader = cell.reader();
  std::optional<int> got;
  std::jthread waiter([&] { got = reader.await_value(); });
  cell.write(7);
  waiter.join();
  EXPECT_EQ(got, 7);
}

TEST(WatchableOnceCell, AwaitGivesUpOnStop) {
  WatchableOnceCell<int> cell;
  auto reader = cell.reader();
  std::stop_source stop;
  std::optional<int> got = 1;
  std::jthread waiter([&] { got = reader.await_value(stop.get_token()); });
  stop.request_stop();
  waiter.join();
  EXPECT_EQ(got, std::nullopt);
}

TEST(WatchableOnceCell, DroppedWhileEmptyIsABrokenProtocol) {
  auto cell = std::make_unique<WatchableOnceCell<int>>();
  auto reader = cell->reader();
  cell.reset();
  EXPECT_THROW((void)reader.await_value(), quarn::base::ProgramFault);
}

TEST(SafeSender, SendIntoAStoppedTaskReturnsTheClosedResult) {
  struct Case {
    const char* name;
    ClosedResult closed;
    std::string expected_debug;
  };
  const Case cases[] = {
      {"failed task", failed(error_data::BackgroundTaskPanic{"writer"}), "BackgroundTaskPanic(\"writer\")"},
      {"clean close", ClosedResult{}, "Closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClosedResultCell closed;
    auto [sender, receiver] = SafeSender<int>::unbounded_channel(closed.result_reader());
    ASSERT_TRUE(sender.send(1).has_value());
    EXPECT_EQ(receiver.try_recv().value(), 1);
    closed.write_result(c.closed);
    receiver.close();
    auto sent = sender.send(2);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().debug_string(), c.expected_debug);
    EXPECT_EQ(receiver.size(), 0u);  // the message was dropped
  }
}

TEST(SafeSender, ClosedChannelWithoutAClosedResultIsABrokenProtocol) {
  ClosedResultCell closed;
  auto [sender, receiver] = SafeSender<int>::unbounded_channel(closed.result_reader());
  receiver.close();
  try {
    (void)sender.send(1);
    FAIL() << "expected a program fault";
  } catch (const quarn::base::ProgramFault& fault) {
    EXPECT_STREQ(fault.what(), "Failed to send message to unbounded channel: sending into a closed channel");
  }
}

TEST(DbStatusManager, FirstClosedResultDecidesTheCloseReason) {
  struct Case {
    const char* name;
    std::vector<ClosedResult> writes;
    CloseReason reason;
  };
  const Case cases[] = {
      {"clean", {ClosedResult{}}, CloseReason::Clean},
      {"fenced", {failed(VorelDBError(Code::Fenced))}, CloseReason::Fenced},
      {"task panic", {failed(error_data::BackgroundTaskPanic{"compactor"})}, CloseReason::Panic},
      {"other kind", {failed(VorelDBError(Code::InvalidDBState))}, CloseReason::Panic},
      {"closed error", {failed(VorelDBError(Code::Closed))}, CloseReason::Clean},
      {"error after success", {ClosedResult{}, failed(VorelDBError(Code::Fenced))}, CloseReason::Clean},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatusManager manager(0, FakeManifest{1, "m"}, {});
    EXPECT_EQ(manager.status().close_reason, std::nullopt);
    for (const auto& write : c.writes) manager.write_result(write);
    EXPECT_EQ(manager.status().close_reason, c.reason);
    const auto stored = manager.result_reader().read();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->has_value(), c.writes.front().has_value());
  }
}

TEST(DbStatusManager, ReportsChangeTheStatusOnlyWhenTheyChangeAField) {
  StatusManager manager(5, FakeManifest{3, "a"}, {Bytes::from_string("s1")});
  auto watcher = manager.subscribe();
  const auto changes = [&] { return watcher.version(); };
  const std::uint64_t start = changes();

  manager.report_durable_seq(5);  // equal: nothing
  manager.report_durable_seq(4);  // smaller: nothing
  manager.report_manifest(FakeManifest{3, "a"});  // same id, equal manifest
  manager.report_manifest(FakeManifest{2, "z"});  // smaller id
  manager.add_memtable_segments({Bytes::from_string("s1")});  // all present
  manager.report_memtable_segments({Bytes::from_string("s1")});
  EXPECT_EQ(changes(), start);

  manager.report_durable_seq(9);
  EXPECT_EQ(manager.status().durable_seq, 9u);
  manager.report_manifest(FakeManifest{3, "b"});  // same id, different manifest
  EXPECT_EQ(manager.status().current_manifest.content, "b");
  manager.report_manifest(FakeManifest{4, "c"});
  EXPECT_EQ(manager.status().current_manifest.id, 4u);
  manager.add_memtable_segments({Bytes::from_string("s1"), Bytes::from_string("s2")});
  EXPECT_EQ(manager.status().memtable_segments.size(), 2u);
  manager.report_manifest_and_memtable_segments(FakeManifest{4, "c"}, {Bytes::from_string("s3")});
  EXPECT_EQ(manager.status().memtable_segments, std::set<Bytes>{Bytes::from_string("s3")});
  EXPECT_EQ(changes(), start + 5);
}

}  // namespace
}  // namespace voreldb
