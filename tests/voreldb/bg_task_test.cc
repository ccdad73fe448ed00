// Named background tasks: the result a join hands out, faults turned into
// BackgroundTaskPanic, the completion step, abort and a refused thread.
#include "voreldb/bg_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "base/logging.h"
#include "base/program_fault.h"
#include "base/thread.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

using Level = quarn::base::LogLevel;

TEST(BgTask, CompletionStepSeesTheResultThatJoinHandsOut) {
  struct Case {
    const char* name;
    std::function<TaskResult<int>(std::stop_token)> body;
    std::optional<int> value;
    VorelDBError::Code error = VorelDBError::Code::IoError;
    bool panicked = false;
  };
  const Case cases[] = {
      {"value", [](std::stop_token) -> TaskResult<int> { return 42; }, 42},
      {"error", [](std::stop_token) -> TaskResult<int> { return std::unexpected(VorelDBError(VorelDBError::Code::CompactorExecutorFailed)); },
       std::nullopt, VorelDBError::Code::CompactorExecutorFailed},
      {"program fault", [](std::stop_token) -> TaskResult<int> { quarn::base::program_fault("broken invariant"); },
       std::nullopt, VorelDBError::Code::BackgroundTaskPanic, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quarn::base::LogCapture logs;
    auto seen = std::make_shared<std::optional<TaskResult<int>>>();
    auto handle = spawn_bg_task<int>("subcompaction:test:3", c.body,
                                     [seen](const TaskResult<int>& result) { seen->emplace(result); });
    const TaskResult<int> result = handle.join();
    ASSERT_TRUE(seen->has_value());
    EXPECT_EQ(result.has_value(), (*seen)->has_value());
    EXPECT_EQ(handle.panicked(), c.panicked);
    if (c.value) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, *c.value);
      continue;
    }
    EXPECT_EQ(error_of(result).code(), c.error);
    if (c.panicked) {
      EXPECT_EQ(error_of(result).to_string(), "background task panicked. name=`subcompaction:test:3`");
      EXPECT_TRUE(logs.contains(Level::err, "voreldb::utils",
                                "spawned task panicked. [name=subcompaction:test:3, panic=broken invariant]"));
    }
  }
}

TEST(BgTask, AbortReachesTheBodyThroughItsStopToken) {
  std::latch started(1);
  auto handle = spawn_bg_task<int>(
      "aborted",
      [&started](std::stop_token stop) -> TaskResult<int> {
        started.count_down();
        std::mutex mutex;
        std::condition_variable_any cv;
        std::unique_lock lock(mutex);
        cv.wait(lock, stop, [] { return false; });
        return std::unexpected(VorelDBError(error_data::BackgroundTaskCancelled{"aborted"}));
      },
      [](const TaskResult<int>&) {});
  started.wait();
  EXPECT_FALSE(handle.is_finished());
  handle.abort();
  EXPECT_EQ(error_of(handle.join()).code(), VorelDBError::Code::BackgroundTaskCancelled);
  EXPECT_FALSE(handle.panicked());
}

// The task may drop the last handle to itself from its completion step.
TEST(BgTask, CompletionStepMayDropItsOwnHandle) {
  auto slot = std::make_shared<std::optional<BgTaskHandle<int>>>();
  std::latch stored(1);
  auto done = std::make_shared<std::atomic<bool>>(false);
  BgTaskHandle<int> observer;
  {
    auto handle = spawn_bg_task<int>(
        "self-drop", [&stored](std::stop_token) -> TaskResult<int> { stored.wait(); return 1; },
        [slot, done](const TaskResult<int>&) {
          slot->reset();
          done->store(true);
        });
    observer = handle;
    slot->emplace(std::move(handle));
  }
  stored.count_down();
  EXPECT_EQ(observer.join().value_or(0), 1);
  EXPECT_TRUE(done->load());
  EXPECT_FALSE(slot->has_value());
}

TEST(BgTask, RefusedThreadEndsTheTaskThroughTheCompletionStep) {
  auto& failpoints = quarn::base::process_failpoints();
  failpoints.return_error(quarn::base::kThreadStartFailPoint, "no threads left", 1);
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto seen = std::make_shared<std::atomic<bool>>(false);
  auto handle = spawn_bg_task<int>(
      "refused", [ran](std::stop_token) -> TaskResult<int> { ran->store(true); return 1; },
      [seen](const TaskResult<int>& result) { seen->store(!result.has_value()); });
  const TaskResult<int> result = handle.join();
  EXPECT_EQ(error_of(result).code(), VorelDBError::Code::IoError);
  EXPECT_NE(error_of(result).debug_string().find("no threads left"), std::string::npos) << error_of(result).debug_string();
  EXPECT_TRUE(seen->load());
  EXPECT_FALSE(ran->load());
}

}  // namespace
}  // namespace voreldb
