#include "voreldb/executor.h"

#include <gtest/gtest.h>

#include "base/logging.h"
#include "task_test_util.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

using namespace std::chrono_literals;
using quarn::base::ManualClock;
using testing::ScriptedHandler;
using testing::TaskLog;
using Strings = std::vector<std::string>;
using Code = VorelDBErrorCode;

using StatusManager = BasicDbStatusManager<testing::FakeManifest>;
using testing::FakeManifest;

// A task's channel and what its handler saw.
struct Task {
  std::shared_ptr<TaskLog> log = std::make_shared<TaskLog>();
  SafeSender<std::string> sender;
  quarn::runtime::Receiver<std::string> receiver;

  static Task make(const ClosedResultWriter& closed) {
    auto [tx, rx] = SafeSender<std::string>::unbounded_channel(closed.result_reader());
    return Task{std::make_shared<TaskLog>(), std::move(tx), std::move(rx)};
  }
  std::unique_ptr<MessageHandler<std::string>> handler(ScriptedHandler::Script script = {}) const {
    return std::make_unique<ScriptedHandler>(log, std::move(script));
  }
};

class ExecutorTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<StatusManager> status_ = std::make_shared<StatusManager>(0, FakeManifest{1}, std::set<quarn::base::Bytes>{});
  MessageHandlerExecutor executor_{status_, clock_};
};

TEST_F(ExecutorTest, UnknownOrUnstartedNamesJoinAtOnce) {
  EXPECT_TRUE(executor_.shutdown_task("never_registered").has_value());
  Task task = Task::make(*status_);
  ASSERT_TRUE(executor_.add_handler("writer", task.handler(), task.receiver).has_value());
  EXPECT_TRUE(executor_.shutdown_task("writer").has_value());  // not started yet
}

TEST_F(ExecutorTest, RegistrationRules) {
  Task first = Task::make(*status_);
  Task second = Task::make(*status_);
  ASSERT_TRUE(executor_.add_handler("writer", first.handler(), first.receiver).has_value());
  auto duplicate = executor_.add_handler("writer", second.handler(), second.receiver);
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().to_string(), "background task exists. name=`writer`");

  // Cancelling before the start has no effect.
  executor_.cancel_task("writer");
  ASSERT_TRUE(executor_.monitor_on().has_value());

  Task late = Task::make(*status_);
  auto after_start = executor_.add_handler("late", late.handler(), late.receiver);
  ASSERT_FALSE(after_start.has_value());
  EXPECT_EQ(after_start.error().code(), Code::BackgroundTaskExecutorStarted);
  EXPECT_EQ(error_of(executor_.monitor_on()).code(), Code::BackgroundTaskExecutorStarted);

  // The first registration runs and handles messages.
  ASSERT_TRUE(first.sender.send("hello").has_value());
  first.log->wait_for_handled(1);
  EXPECT_TRUE(executor_.shutdown_task("writer").has_value());
  EXPECT_EQ(first.log->handled(), Strings{"hello"});
  EXPECT_TRUE(second.log->handled().empty());
  EXPECT_TRUE(late.log->handled().empty());
}

TEST_F(ExecutorTest, AFailingTaskClosesTheDatabaseAndStopsTheOthers) {
  quarn::base::LogCapture logs;
  Task a = Task::make(*status_);
  Task b = Task::make(*status_);
  ASSERT_TRUE(executor_.add_handler("a", a.handler({.failure = VorelDBError(Code::Fenced)}), a.receiver));
  ASSERT_TRUE(executor_.add_handler("b", b.handler(), b.receiver));
  auto monitor = executor_.monitor_on();
  ASSERT_TRUE(monitor.has_value());

  ASSERT_TRUE(a.sender.send("fail").has_value());
  // A's failure is returned to A's caller and closes the database.
  EXPECT_EQ(error_of(executor_.join_task("a")).code(), Code::Fenced);
  EXPECT_TRUE(executor_.join_task("b").has_value());  // B was cancelled by the monitor
  EXPECT_EQ(error_of(b.log->cleanup_closed().value()).code(), Code::Fenced);
  EXPECT_EQ(status_->status().close_reason, CloseReason::Fenced);

  // Every later send and shutdown returns the first failure.
  EXPECT_EQ(error_of(b.sender.send("late")).code(), Code::Fenced);
  EXPECT_EQ(error_of(executor_.shutdown_task("a")).code(), Code::Fenced);
  EXPECT_EQ(error_of(executor_.shutdown_task("a")).code(), Code::Fenced);
  EXPECT_TRUE(executor_.shutdown_task("b").has_value());

  EXPECT_TRUE(monitor->join());
  EXPECT_TRUE(logs.contains(quarn::base::LogLevel::err, "voreldb::dispatcher",
                            "background task failed [name=a, error=Fenced, panic=None]"));
}

TEST_F(ExecutorTest, AProgramFaultInATaskClosesTheDatabaseWithAPanic) {
  Task task = Task::make(*status_);
  ASSERT_TRUE(executor_.add_handler("compactor", task.handler(), task.receiver));
  ASSERT_TRUE(executor_.monitor_on().has_value());
  ASSERT_TRUE(task.sender.send("fault").has_value());
  const ClosedResult result = executor_.join_task("compactor");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "background task panicked. name=`compactor`");
  EXPECT_EQ(status_->status().close_reason, CloseReason::Panic);
  const Error public_error = error_of(status_->result_reader().read().value());
  EXPECT_EQ(public_error.to_string(), "Closed error: background task panicked. name=`compactor`");
}

TEST_F(ExecutorTest, GroupResultIsTheFirstErrorOfItsMembers) {
  Task uploads = Task::make(*status_);
  std::vector<std::unique_ptr<MessageHandler<std::string>>> handlers;
  for (int i = 0; i < 3; ++i) handlers.push_back(uploads.handler());
  ASSERT_TRUE(executor_.add_handlers("l0_sst_uploader", std::move(handlers), uploads.receiver));
  ASSERT_TRUE(executor_.monitor_on().has_value());
  // Whichever member takes it fails; the monitor then stops the others,
  // which end with success.
  ASSERT_TRUE(uploads.sender.send("fail").has_value());
  EXPECT_EQ(error_of(executor_.join_task("l0_sst_uploader")).code(), Code::InvalidDBState);
  EXPECT_EQ(uploads.log->handled(), Strings{"fail"});
}

TEST_F(ExecutorTest, GroupMembersShareTheChannel) {
  Task uploads = Task::make(*status_);
  std::vector<std::unique_ptr<MessageHandler<std::string>>> handlers;
  for (int i = 0; i < 3; ++i) handlers.push_back(uploads.handler());
  ASSERT_TRUE(executor_.add_handlers("l0_sst_uploader", std::move(handlers), uploads.receiver));
  ASSERT_TRUE(executor_.monitor_on().has_value());
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(uploads.sender.send(std::to_string(i)).has_value());
  uploads.log->wait_for_handled(30);
  EXPECT_TRUE(executor_.shutdown_task("l0_sst_uploader").has_value());
  auto handled = uploads.log->handled();
  std::sort(handled.begin(), handled.end());
  EXPECT_EQ(std::unique(handled.begin(), handled.end()), handled.end());  // each message once
  EXPECT_EQ(handled.size(), 30u);
}

TEST_F(ExecutorTest, EmptyHandlerListIsAProgramFault) {
  Task task = Task::make(*status_);
  EXPECT_THROW((void)executor_.add_handlers("x", std::vector<std::unique_ptr<MessageHandler<std::string>>>{},
                                            task.receiver),
               quarn::base::ProgramFault);
}

// Requests that carry their reply, as the write path's do.
struct Request {
  std::string text;
  std::shared_ptr<WatchableOnceCell<ClosedResult>> reply = std::make_shared<WatchableOnceCell<ClosedResult>>();
};

class ReplyingHandler final : public MessageHandler<Request> {
 public:
  std::expected<void, VorelDBError> handle(Request request) override {
    if (request.text == "poison") return std::unexpected(VorelDBError(Code::InvalidDBState));
    static const ClosedResult kAnswered;
    request.reply->write(kAnswered);
    return {};
  }
  // Fails every queued request with the database's closed result.
  std::expected<void, VorelDBError> cleanup(MessageStream<Request>& requests, const ClosedResult& closed) override {
    while (auto request = requests.next()) {
      request->reply->write(closed ? ClosedResult(std::unexpected(VorelDBError(Code::Closed))) : closed);
    }
    return {};
  }
};

TEST_F(ExecutorTest, CleanupAnswersQueuedRequests) {
  auto [sender, receiver] = SafeSender<Request>::unbounded_channel(status_->result_reader());
  ASSERT_TRUE(executor_.add_handler<Request>("writer", std::make_unique<ReplyingHandler>(), receiver));
  Request ok{"ok"};
  Request poison{"poison"};
  Request queued{"queued"};
  // Queued before the start, so the poison is handled before `queued`.
  ASSERT_TRUE(sender.send(ok).has_value());
  ASSERT_TRUE(sender.send(poison).has_value());
  ASSERT_TRUE(sender.send(queued).has_value());
  ASSERT_TRUE(executor_.monitor_on().has_value());

  EXPECT_TRUE(ok.reply->reader().await_value()->has_value());
  EXPECT_EQ(error_of(*queued.reply->reader().await_value()).code(), Code::InvalidDBState);
  EXPECT_EQ(poison.reply->read(), std::nullopt);
  EXPECT_EQ(error_of(executor_.join_task("writer")).code(), Code::InvalidDBState);
}

TEST_F(ExecutorTest, ShutdownOfTickingTasksOnTheManualClock) {
  Task flusher = Task::make(*status_);
  ASSERT_TRUE(executor_.add_handler("wal_writer", flusher.handler({.tickers = {{100ms, "flush"}}}), flusher.receiver));
  auto monitor = executor_.monitor_on();
  ASSERT_TRUE(monitor.has_value());
  flusher.log->wait_for_handled(1);
  clock_->advance(100ms);
  flusher.log->wait_for_handled(2);
  EXPECT_TRUE(executor_.shutdown_task("wal_writer").has_value());
  EXPECT_EQ(flusher.log->handled(), (Strings{"flush#1", "flush#2"}));
  EXPECT_TRUE(monitor->join());
  // The result stays readable after the monitor ended.
  EXPECT_TRUE(executor_.join_task("wal_writer").has_value());
}

}  // namespace
}  // namespace voreldb
