#include "orvane/core/executor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtime/thread_name.h"
#include "support/error_of.h"

namespace orvane {
namespace {

using quarn::testing_support::error_of;

TEST(Executor, SingleThreadRunsInOrderAndStopsAtTheFirstError) {
  const Executor executor = Executor::single_thread();
  std::vector<int> seen;
  const auto doubled = executor.map(
      [&](int x) -> Result<int> {
        seen.push_back(x);
        return 2 * x;
      },
      std::vector<int>{1, 2, 3});
  ASSERT_TRUE(doubled);
  EXPECT_EQ(*doubled, (std::vector<int>{2, 4, 6}));
  seen.clear();
  const auto failed = executor.map(
      [&](int x) -> Result<int> {
        seen.push_back(x);
        if (x == 2) return std::unexpected(OrvaneError::invalid_argument("two"));
        return x;
      },
      std::vector<int>{1, 2, 3});
  EXPECT_EQ(error_of(failed).text(), "two");
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(Executor, PoolReturnsResultsInArgumentOrderWhateverTheCompletionOrder) {
  const Executor pool = *Executor::multi_thread(3, "orvane-test-");
  // Each task waits until the one after it has finished: they end in
  // reverse order.
  std::mutex mutex;
  std::condition_variable changed;
  int finished_above = 3;
  const auto results = pool.map(
      [&](int index) -> Result<std::string> {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return finished_above == index + 1; });
        finished_above = index;
        changed.notify_all();
        return "r" + std::to_string(index);
      },
      std::vector<int>{0, 1, 2});
  ASSERT_TRUE(results);
  EXPECT_EQ(*results, (std::vector<std::string>{"r0", "r1", "r2"}));
  EXPECT_EQ(finished_above, 0);
}

TEST(Executor, PoolReturnsTheFunctionsErrorAndNamesItsThreads) {
  const auto pool = Executor::multi_thread(2, "orvane-warm-");
  ASSERT_TRUE(pool);
  std::mutex mutex;
  std::set<std::string> names;
  std::condition_variable both;
  const auto results = pool->map(
      [&](int index) -> Result<int> {
        std::unique_lock lock(mutex);
        names.insert(quarn::runtime::current_thread_name());
        // Both tasks meet, so each thread runs one.
        both.notify_all();
        both.wait(lock, [&] { return names.size() == 2; });
        if (index == 1) return std::unexpected(OrvaneError::invalid_argument("task failed"));
        return index;
      },
      std::vector<int>{0, 1});
  EXPECT_EQ(error_of(results).text(), "task failed");
  EXPECT_EQ(names, (std::set<std::string>{"orvane-warm-0", "orvane-warm-1"}));
}

TEST(Executor, NestedMapOnAPoolThreadRunsInPlace) {
  const Executor pool = *Executor::multi_thread(1, "orvane-nest-");
  const auto outer = pool.map(
      [&](int x) -> Result<int> {
        const auto inner = pool.map([](int y) -> Result<int> { return y + 1; }, std::vector<int>{x, x});
        if (!inner) return std::unexpected(inner.error());
        return (*inner)[0] + (*inner)[1];
      },
      std::vector<int>{1, 2});
  ASSERT_TRUE(outer);
  EXPECT_EQ(*outer, (std::vector<int>{4, 6}));
}

}  // namespace
}  // namespace orvane
