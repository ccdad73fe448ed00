#include "voreldb/dispatcher.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/logging.h"
#include "task_test_util.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

using namespace std::chrono_literals;
using quarn::base::ManualClock;
using quarn::runtime::CancellationToken;
using testing::ScriptedHandler;
using testing::TaskLog;
using Strings = std::vector<std::string>;

// One dispatcher on a manual clock, run on its own thread.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    auto [tx, rx] = quarn::runtime::unbounded_channel<std::string>();
    sender_.emplace(std::move(tx));
    receiver_.emplace(std::move(rx));
  }

  void send(const std::string& message) { ASSERT_TRUE(sender_->try_send(message).has_value()); }

  void start(ScriptedHandler::Script script = {}) {
    auto dispatcher = std::make_shared<MessageDispatcher<std::string>>(
        "test_task", std::make_unique<ScriptedHandler>(log_, std::move(script)), *receiver_, clock_, token_,
        closed_);
    receiver_.reset();
    thread_ = std::jthread([this, dispatcher] { result_ = dispatcher->run_lifecycle(); });
  }

  ClosedResult stop() {
    token_.cancel();
    thread_.join();
    return result_;
  }
  ClosedResult join() {
    thread_.join();
    return result_;
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<TaskLog> log_ = std::make_shared<TaskLog>();
  std::shared_ptr<ClosedResultCell> closed_ = std::make_shared<ClosedResultCell>();
  CancellationToken token_;
  std::optional<quarn::runtime::Sender<std::string>> sender_;
  std::optional<quarn::runtime::Receiver<std::string>> receiver_;
  std::jthread thread_;
  ClosedResult result_;
};

TEST_F(DispatcherTest, CancellationWinsOverQueuedMessagesWhichReachCleanup) {
  send("a");
  send("b");
  token_.cancel();
  start();
  EXPECT_TRUE(join().has_value());
  EXPECT_TRUE(log_->handled().empty());
  EXPECT_EQ(log_->leftover(), (Strings{"a", "b"}));
  // A clean stop is recorded as success.
  EXPECT_TRUE(closed_->result_reader().read().value().has_value());
}

TEST_F(DispatcherTest, CancellationBetweenMessagesStopsBeforeTheNextOne) {
  for (const char* m : {"1", "2", "3", "4"}) send(m);
  // Cancelled while "2" is handled: "3" and "4" are left for cleanup.
  start({.on_handle = [this](const std::string& m) {
    if (m == "2") token_.cancel();
  }});
  EXPECT_TRUE(join().has_value());
  EXPECT_EQ(log_->handled(), (Strings{"1", "2"}));
  EXPECT_EQ(log_->leftover(), (Strings{"3", "4"}));
}

TEST_F(DispatcherTest, QueuedMessagesComeBeforeADueTick) {
  send("m1");
  send("m2");
  start({.tickers = {{100ms, "tick"}}});
  log_->wait_for_handled(3);
  EXPECT_TRUE(stop().has_value());
  EXPECT_EQ(log_->handled(), (Strings{"m1", "m2", "tick#1"}));
}

TEST_F(DispatcherTest, TicksFollowTheClockAndMissedTicksAreSkipped) {
  start({.tickers = {{100ms, "a"}, {250ms, "b"}}});
  // Both first ticks are due at once; equal deadlines go in list order.
  log_->wait_for_handled(2);
  clock_->advance(100ms);  // t=100: a
  log_->wait_for_handled(3);
  clock_->advance(100ms);  // t=200: a
  log_->wait_for_handled(4);
  clock_->advance(50ms);  // t=250: b
  log_->wait_for_handled(5);
  clock_->advance(100ms);  // t=350: a (due at 300)
  log_->wait_for_handled(6);
  clock_->advance(200ms);  // t=550: a (due at 450) before b (due at 500)
  log_->wait_for_handled(8);
  clock_->advance(1000ms);  // t=1550: many periods missed, one tick each
  log_->wait_for_handled(10);
  EXPECT_TRUE(stop().has_value());
  EXPECT_EQ(log_->handled(),
            (Strings{"a#1", "b#1", "a#2", "a#3", "b#2", "a#4", "a#5", "b#3", "a#6", "b#4"}));
}

TEST_F(DispatcherTest, AFailingTickerIsNotArmedAgainAndEndsTheTask) {
  start({.fail_on = "t", .tickers = {{100ms, "t"}}});
  const ClosedResult result = join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), VorelDBErrorCode::InvalidDBState);
  EXPECT_EQ(log_->handled(), (Strings{"t#1"}));
}

TEST_F(DispatcherTest, ClosedChannelKeepsTheTaskAliveUntilCancelled) {
  start();
  sender_.reset();  // the last sender is gone: the channel is closed
  clock_->wait_for_waiters(1);
  clock_->advance(std::chrono::hours(2));  // the idle wait only rechecks
  clock_->wait_for_waiters(1);
  EXPECT_EQ(log_->cleanup_closed(), std::nullopt);
  EXPECT_TRUE(stop().has_value());
  EXPECT_TRUE(log_->leftover().empty());
  EXPECT_TRUE(log_->cleanup_closed().value().has_value());
}

TEST_F(DispatcherTest, AnErrorEndsTheTaskAndLeavesTheRestToCleanup) {
  quarn::base::LogCapture logs;
  for (const char* m : {"1", "2", "fail", "4"}) send(m);
  start();
  const ClosedResult result = join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(log_->handled(), (Strings{"1", "2", "fail"}));
  EXPECT_EQ(log_->leftover(), (Strings{"4"}));
  // The error is the closed result and what cleanup received.
  EXPECT_EQ(error_of(closed_->result_reader().read().value()).code(), VorelDBErrorCode::InvalidDBState);
  EXPECT_EQ(error_of(log_->cleanup_closed().value()).code(), VorelDBErrorCode::InvalidDBState);
  EXPECT_TRUE(logs.contains(quarn::base::LogLevel::err, "voreldb::dispatcher",
                            "background task panicked unexpectedly. [task_name=test_task, "
                            "error=InvalidDBState, panic=None]"));
  // Sends after the task stopped report the closed result.
  EXPECT_TRUE(sender_->is_closed());
}

TEST_F(DispatcherTest, AProgramFaultBecomesTheTasksPanic) {
  quarn::base::LogCapture logs;
  send("fault");
  send("after");
  start();
  const ClosedResult result = join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().debug_string(), "BackgroundTaskPanic(\"test_task\")");
  EXPECT_EQ(log_->leftover(), (Strings{"after"}));
  EXPECT_TRUE(logs.contains(quarn::base::LogLevel::err, "voreldb::dispatcher",
                            "error=BackgroundTaskPanic(\"test_task\"), panic=Some(\"boom\")]"));
}

TEST_F(DispatcherTest, CleanupGetsTheFirstFailureOfAnotherTask) {
  closed_->write_result(std::unexpected(VorelDBError(VorelDBErrorCode::Fenced)));
  start();
  clock_->wait_for_waiters(1);
  // This task itself ends with success, but cleans up with the stored error.
  EXPECT_TRUE(stop().has_value());
  EXPECT_EQ(error_of(log_->cleanup_closed().value()).code(), VorelDBErrorCode::Fenced);
}

TEST_F(DispatcherTest, CleanupFailureIsOnlyLogged) {
  quarn::base::LogCapture logs;
  start({.cleanup_fails = true});
  clock_->wait_for_waiters(1);
  EXPECT_TRUE(stop().has_value());
  EXPECT_TRUE(closed_->result_reader().read().value().has_value());
  EXPECT_TRUE(logs.contains(quarn::base::LogLevel::err, "voreldb::dispatcher",
                            "background task failed to clean up on shutdown [name=test_task, "
                            "error=InvalidDeletion, panic=None]"));
}

TEST_F(DispatcherTest, NotificationsComeAfterMessagesAndTicks) {
  auto [counter_tx, counter_rx] = quarn::runtime::watch_channel<int>(0);
  send("m");
  counter_tx.send(1);
  start({.tickers = {{100ms, "t"}}, .notifier = counter_rx});
  log_->wait_for_handled(3);
  counter_tx.send(2);
  log_->wait_for_handled(4);
  EXPECT_TRUE(stop().has_value());
  EXPECT_EQ(log_->handled(), (Strings{"m", "t#1", "notify:1", "notify:2"}));
}

TEST(PanicString, TriesPayloadTypesInOrder) {
  struct Unrelated {};
  struct Case {
    std::exception_ptr payload;
    std::string text;
  };
  const Case cases[] = {
      {std::make_exception_ptr(ClosedResult{}), "ok"},
      {std::make_exception_ptr(ClosedResult(std::unexpected(VorelDBError(VorelDBErrorCode::Closed)))),
       "db is closed"},
      {std::make_exception_ptr(VorelDBError(VorelDBErrorCode::Fenced)), "detected newer DB client"},
      {std::make_exception_ptr(quarn::base::ProgramFault("invariant broken")), "invariant broken"},
      {std::make_exception_ptr(std::string("owned text")), "owned text"},
      {std::make_exception_ptr("static text"), "static text"},
  };
  for (const auto& c : cases) EXPECT_EQ(panic_string(c.payload), c.text);
  EXPECT_TRUE(panic_string(std::make_exception_ptr(Unrelated{}))
                  .starts_with("task panicked with unknown type [type_id=`"));
}

TEST(SplitUnwindResult, APanicBecomesBackgroundTaskPanic) {
  auto [result, payload] =
      split_unwind_result("writer", catch_unwind([]() -> ClosedResult { throw std::string("x"); }));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "background task panicked. name=`writer`");
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(panic_string(*payload), "x");

  auto [ok, none] = split_unwind_result("writer", catch_unwind([] { return ClosedResult{}; }));
  EXPECT_TRUE(ok.has_value());
  EXPECT_FALSE(none.has_value());
}

}  // namespace
}  // namespace voreldb
