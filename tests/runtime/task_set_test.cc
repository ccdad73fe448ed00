#include "runtime/task_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/failpoint.h"
#include "base/thread.h"
#include "base/program_fault.h"
#include "runtime/cancellation.h"
#include "runtime/oneshot.h"
#include "runtime/thread_name.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace quarn::runtime {
namespace {

using namespace std::chrono_literals;

TEST(TaskSet, YieldsOutcomesInCompletionOrder) {
  TaskSet<std::string, std::string> tasks;
  CancellationToken release_a, release_b, release_c;
  auto task = [](CancellationToken release, std::string answer) {
    return [release, answer](std::stop_token) {
      (void)release.wait();
      return answer;
    };
  };
  ASSERT_TRUE(tasks.spawn("a", "task-a", task(release_a, "A")));
  ASSERT_TRUE(tasks.spawn("b", "task-b", task(release_b, "B")));
  ASSERT_TRUE(tasks.spawn("c", "task-c", task(release_c, "C")));
  EXPECT_EQ(tasks.size(), 3u);

  release_b.cancel();
  auto first = tasks.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->key, "b");
  EXPECT_EQ(first->result.value(), "B");
  release_c.cancel();
  EXPECT_EQ(tasks.next()->key, "c");
  release_a.cancel();
  EXPECT_EQ(tasks.next()->key, "a");
  EXPECT_TRUE(tasks.empty());
  EXPECT_EQ(error_of(tasks.next()), RecvError::Closed);
}

TEST(TaskSet, TellsAPanickedTaskFromAnAbortedOne) {
  TaskSet<int, int> tasks;
  ASSERT_TRUE(
      tasks.spawn(1, "panics", [](std::stop_token) -> int { base::program_fault("group tracking broken"); }));
  auto panicked = tasks.next();
  ASSERT_TRUE(panicked);
  EXPECT_EQ(panicked->key, 1);
  ASSERT_FALSE(panicked->result);
  EXPECT_EQ(panicked->result.error().kind, TaskError::Kind::Panicked);
  EXPECT_EQ(panicked->result.error().message, "group tracking broken");

  ASSERT_TRUE(tasks.spawn(2, "finishes", [](std::stop_token) { return 7; }));
  auto finished = tasks.next();  // ended before the abort: keeps its result
  ASSERT_TRUE(finished);
  ASSERT_TRUE(tasks.spawn(3, "loops", [](std::stop_token stop) {
    CancellationToken never;
    (void)never.wait(stop);
    return 0;  // dropped: the task was aborted first
  }));
  tasks.abort_all();
  auto aborted = tasks.next();
  ASSERT_TRUE(aborted);
  EXPECT_EQ(aborted->key, 3);
  ASSERT_FALSE(aborted->result);
  EXPECT_EQ(aborted->result.error().kind, TaskError::Kind::Cancelled);
  EXPECT_EQ(finished->result.value(), 7);
}

TEST(TaskSet, DestroyingTheSetStopsAndJoinsItsTasks) {
  std::atomic<bool> exited = false;
  {
    TaskSet<int, void> tasks;
    auto [started_tx, started_rx] = oneshot<bool>();
    ASSERT_TRUE(tasks.spawn(1, "waits", [&exited, started = std::move(started_tx)](std::stop_token stop) mutable {
      (void)std::move(started).send(true);
      (void)CancellationToken().wait(stop);
      exited = true;
    }));
    ASSERT_TRUE(started_rx.recv());
  }
  EXPECT_TRUE(exited);
}

TEST(TaskSet, NextUntilTimesOutOnTheManualClock) {
  base::ManualClock clock;
  TaskSet<int, void> tasks;
  ASSERT_TRUE(tasks.spawn(1, "idle", [](std::stop_token stop) { (void)CancellationToken().wait(stop); }));
  std::jthread advancer([&] {
    clock.wait_for_waiters(1);
    clock.advance(5ms);
  });
  EXPECT_EQ(error_of(tasks.next_until(clock, clock.monotonic_now() + 5ms)), RecvError::Timeout);
}

TEST(TaskSet, RunsEachTaskOnAThreadWithItsName) {
  TaskSet<int, std::string> tasks;
  ASSERT_TRUE(tasks.spawn(1, "l0_manifest_writer", [](std::stop_token) { return current_thread_name(); }));
  EXPECT_EQ(tasks.next()->result.value(), "l0_manifest_wri");
}

TEST(TaskSet, ATaskWhoseThreadCannotStartIsAnErrorAndNotListed) {
  TaskSet<int, int> tasks;
  base::process_failpoints().return_error(base::kThreadStartFailPoint, "injected", 1);
  auto refused = tasks.spawn(1, "refused", [](std::stop_token) { return 1; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, TaskError::Kind::Cancelled);
  EXPECT_EQ(refused.error().message, "could not start a thread: injected");
  EXPECT_TRUE(tasks.empty());
  ASSERT_TRUE(tasks.spawn(2, "started", [](std::stop_token) { return 2; }));
  auto ended = tasks.next();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->key, 2);
  EXPECT_EQ(ended->result.value(), 2);
}

}  // namespace
}  // namespace quarn::runtime
