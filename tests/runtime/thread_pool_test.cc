#include "runtime/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/failpoint.h"
#include "base/program_fault.h"
#include "base/thread.h"
#include "runtime/blocking_pool.h"
#include "runtime/thread_name.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace quarn::runtime {
namespace {

using namespace std::chrono_literals;

TEST(ThreadPool, RunsJobsAndReturnsTheirResults) {
  ThreadPool pool("quarn-pool", 4);
  EXPECT_EQ(pool.thread_count(), 4u);
  std::vector<Future<int>> futures;
  for (int i = 0; i < 100; ++i) futures.push_back(pool.submit([i] { return i * i; }));
  const auto results = join_all(futures);
  ASSERT_EQ(results.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(results[i].value(), i * i);
}

// A job that waits on jobs it submitted, on a pool whose only worker it
// occupies: the waits run the queued jobs inline.
TEST(ThreadPool, NestedWaitsWithOneWorkerDoNotDeadlock) {
  ThreadPool pool("nested", 1);
  std::function<int(int)> depth_sum = [&](int depth) -> int {
    if (depth == 0) return 1;
    Future<int> left = pool.submit([&, depth] { return depth_sum(depth - 1); });
    Future<int> right = pool.submit([&, depth] { return depth_sum(depth - 1); });
    return left.get().value() + right.get().value();
  };
  Future<int> root = pool.submit([&] { return depth_sum(6); });
  EXPECT_EQ(root.get().value(), 64);
}

TEST(ThreadPool, WaiterRunsAStillQueuedJobInline) {
  ThreadPool pool("inline", 1);
  std::latch started(1);
  std::latch release(1);
  Future<void> blocker = pool.submit([&] {
    started.count_down();
    release.wait();
  });
  started.wait();  // the only worker is busy now
  Future<std::thread::id> queued = pool.submit([] { return std::this_thread::get_id(); });
  EXPECT_EQ(queued.get().value(), std::this_thread::get_id());
  release.count_down();
  EXPECT_TRUE(blocker.get());
}

TEST(ThreadPool, ThrowingJobsReachTheWaiterAsValues) {
  ThreadPool pool("faults", 2);
  Future<int> plain = pool.submit([]() -> int { throw std::runtime_error("disk on fire"); });
  Future<void> fault = pool.submit([] { base::program_fault("invariant broken"); });
  Future<int> odd = pool.submit([]() -> int { throw 7; });

  auto plain_result = plain.get();
  ASSERT_FALSE(plain_result);
  EXPECT_EQ(plain_result.error().kind, TaskError::Kind::Panicked);
  EXPECT_EQ(plain_result.error().message, "disk on fire");

  auto fault_result = fault.get();
  ASSERT_FALSE(fault_result);
  EXPECT_EQ(fault_result.error().kind, TaskError::Kind::Panicked);
  EXPECT_EQ(fault_result.error().message, "invariant broken");
  EXPECT_THROW(std::rethrow_exception(fault_result.error().exception), base::ProgramFault);

  auto odd_result = odd.get();
  ASSERT_FALSE(odd_result);
  EXPECT_EQ(odd_result.error().message, "job threw a non-standard exception");
}

TEST(ThreadPool, JobsSubmittedAfterShutdownAreCancelled) {
  ThreadPool pool("closed", 1);
  pool.shutdown();
  EXPECT_EQ(pool.thread_count(), 0u);
  std::atomic<bool> ran = false;
  Future<void> late = pool.submit([&] { ran = true; });
  EXPECT_TRUE(late.is_ready());
  auto result = late.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, TaskError::Kind::Cancelled);
  EXPECT_FALSE(ran);
}

TEST(ThreadPool, JobReleasesWhatItCapturedBeforeItsWaiterResumes) {
  ThreadPool pool("captures", 1);
  auto resource = std::make_shared<int>(1);
  Future<void> job = pool.submit([held = resource] { (void)held; });
  job.wait();
  EXPECT_EQ(resource.use_count(), 1);
}

TEST(ThreadPool, WaitGivesUpOnAJobRunningElsewhere) {
  base::ManualClock clock;
  ThreadPool pool("timeout", 1);
  std::latch started(1);
  std::latch release(1);
  Future<int> busy = pool.submit([&] {
    started.count_down();
    release.wait();
    return 5;
  });
  started.wait();
  std::jthread advancer([&] {
    clock.wait_for_waiters(1);
    clock.advance(10ms);
  });
  EXPECT_EQ(error_of(busy.wait_until(clock, clock.monotonic_now() + 10ms)), WaitError::Timeout);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(error_of(busy.wait(stop.get_token())), WaitError::Stopped);
  release.count_down();
  EXPECT_EQ(busy.get().value(), 5);
}

TEST(ThreadPool, WorkersCarryThePoolName) {
  struct Case {
    const char* pool;
    const char* thread;
  };
  for (const Case c : {Case{"quarn-pool", "quarn-pool-0"}, Case{"object-store-io-pool", "object-store-io"}}) {
    ThreadPool pool(c.pool, 1);
    std::latch started(1);
    std::latch release(1);
    Future<std::string> name = pool.submit([&] {
      started.count_down();
      release.wait();
      return current_thread_name();
    });
    started.wait();  // claimed by the worker, not run inline below
    release.count_down();
    EXPECT_EQ(name.get().value(), c.thread);
  }
}

TEST(ThreadPool, NestedFanOutUnderLoad) {
  ThreadPool pool("fan-out", 2);
  std::vector<Future<int>> roots;
  for (int i = 0; i < 50; ++i) {
    roots.push_back(pool.submit([&pool] {
      std::vector<Future<int>> leaves;
      for (int j = 0; j < 4; ++j) leaves.push_back(pool.submit([j] { return j; }));
      int sum = 0;
      for (auto& leaf : join_all(leaves)) sum += leaf.value();
      return sum;
    }));
  }
  for (auto& result : join_all(roots)) EXPECT_EQ(result.value(), 6);
}

TEST(ThreadPool, TryJoinAllReturnsTheFirstErrorInListOrder) {
  ThreadPool pool("try-join", 2);
  using Result = std::expected<int, std::string>;
  auto to_error = [](TaskError error) { return "task failed: " + error.message; };
  struct Case {
    const char* name;
    std::vector<std::function<Result()>> jobs;
    Result expected;
  };
  const std::vector<Case> cases = {
      {"all succeed", {[] { return Result(1); }, [] { return Result(2); }}, Result(3)},
      {"job errors", {[] { return Result(1); }, [] { return Result(std::unexpect, "second"); },
                      [] { return Result(std::unexpect, "third"); }}, Result(std::unexpect, "second")},
      {"job throws", {[]() -> Result { throw std::runtime_error("boom"); }, [] { return Result(std::unexpect, "x"); }},
       Result(std::unexpect, "task failed: boom")},
      {"no jobs", {}, Result(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Future<Result>> futures;
    for (const auto& job : c.jobs) futures.push_back(pool.submit(job));
    auto joined = try_join_all(futures, to_error);
    if (c.expected) {
      ASSERT_TRUE(joined);
      int sum = 0;
      for (int value : *joined) sum += value;
      EXPECT_EQ(sum, *c.expected);
    } else {
      ASSERT_FALSE(joined);
      EXPECT_EQ(joined.error(), c.expected.error());
    }
  }
}

TEST(BlockingPool, GrowsUpToItsLimit) {
  BlockingPool pool("blocking", 3);
  EXPECT_EQ(pool.thread_count(), 0u);
  std::latch all_started(3);
  std::latch release(1);
  std::vector<Future<void>> blocked;
  for (int i = 0; i < 3; ++i) {
    blocked.push_back(pool.submit([&] {
      all_started.count_down();
      release.wait();
    }));
  }
  all_started.wait();  // three jobs run at once, so three threads exist
  EXPECT_EQ(pool.thread_count(), 3u);
  Future<int> queued = pool.submit([] { return 1; });
  EXPECT_EQ(pool.thread_count(), 3u);
  release.count_down();
  for (auto& result : join_all(blocked)) EXPECT_TRUE(result);
  EXPECT_EQ(queued.get().value(), 1);
}

// Makes every thread start fail while it lives.
class NoNewThreads {
 public:
  NoNewThreads() { base::process_failpoints().return_error(base::kThreadStartFailPoint, "injected"); }
  ~NoNewThreads() { base::process_failpoints().disable(base::kThreadStartFailPoint); }
};

TEST(BlockingPool, AJobNoThreadCanRunIsCancelledWithTheReason) {
  BlockingPool pool("no-threads", 2);
  std::atomic<bool> ran = false;
  Future<void> job = [&] {
    NoNewThreads refused;
    return pool.submit([&] { ran = true; });
  }();
  EXPECT_TRUE(job.is_ready());
  auto result = job.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, TaskError::Kind::Cancelled);
  EXPECT_EQ(result.error().message, "job cancelled: could not start a thread: injected");
  EXPECT_FALSE(ran);
  EXPECT_EQ(pool.submit([] { return 2; }).get().value(), 2);  // threads start again
}

TEST(BlockingPool, AJobQueuedBehindBusyWorkersWaitsWhenNoThreadCanStart) {
  BlockingPool pool("one-thread", 2);
  std::latch started(1);
  std::latch release(1);
  Future<int> busy = pool.submit([&] {
    started.count_down();
    release.wait();
    return 1;
  });
  started.wait();
  Future<int> queued = [&] {
    NoNewThreads refused;
    return pool.submit([] { return 2; });
  }();
  EXPECT_EQ(pool.thread_count(), 1u);
  EXPECT_FALSE(queued.is_ready());
  release.count_down();
  EXPECT_EQ(busy.get().value(), 1);
  EXPECT_EQ(queued.get().value(), 2);
}

TEST(ThreadPool, ASecondShutdownReturnsOnlyAfterTheFirstHasJoined) {
  auto& points = base::process_failpoints();
  ThreadPool pool("twice", 1);
  std::latch started(1);
  std::latch release(1);
  std::atomic<bool> job_done = false;
  Future<void> busy = pool.submit([&] {
    started.count_down();
    release.wait();
    job_done = true;
  });
  started.wait();
  points.pause(detail::kShutdownFailPoint);
  std::atomic<int> returned = 0;
  std::atomic<int> returned_before_join = 0;
  // The first call joins the worker, held by the job; the second must wait.
  const auto shut_down = [&] {
    pool.shutdown();
    if (!job_done) ++returned_before_join;
    ++returned;
    // A call that returned at once stops here, where a waiting call stops
    // inside shutdown(), so the wait below ends either way.
    (void)points.eval(detail::kShutdownFailPoint);
  };
  std::jthread first(shut_down);
  std::jthread second(shut_down);
  points.wait_for_paused(detail::kShutdownFailPoint, 1);
  EXPECT_EQ(returned, 0) << "a shutdown returned while the worker was still running its job";
  points.disable(detail::kShutdownFailPoint);
  release.count_down();
  first.join();
  second.join();
  EXPECT_EQ(returned, 2);
  EXPECT_EQ(returned_before_join, 0);
  EXPECT_TRUE(busy.get());
}

}  // namespace
}  // namespace quarn::runtime
