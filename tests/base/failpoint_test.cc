#include "base/failpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quarn::base {
namespace {

TEST(FailPointRegistry, NothingHappensUntilAPointIsEnabled) {
  FailPointRegistry points;
  EXPECT_TRUE(points.eval("upload_before_commit"));
  EXPECT_EQ(points.hit_count("upload_before_commit"), 0u);
}

TEST(FailPointRegistry, ReturnErrorUntilDisabled) {
  FailPointRegistry points;
  points.return_error("commit_after", "injected failure");
  EXPECT_TRUE(points.eval("commit_before"));  // other names are unaffected
  for (int i = 0; i < 2; ++i) {
    auto result = points.eval("commit_after");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().point, "commit_after");
    EXPECT_EQ(result.error().message, "injected failure");
  }
  EXPECT_EQ(points.hit_count("commit_after"), 2u);
  points.disable("commit_after");
  EXPECT_TRUE(points.eval("commit_after"));
  EXPECT_EQ(points.hit_count("commit_after"), 2u);
}

TEST(FailPointRegistry, LimitedActionDisablesItself) {
  FailPointRegistry points;
  points.return_error("flush", "disk full", 2);
  EXPECT_FALSE(points.eval("flush"));
  EXPECT_FALSE(points.eval("flush"));
  EXPECT_TRUE(points.eval("flush"));
  EXPECT_EQ(points.hit_count("flush"), 2u);
  points.return_error("flush", "never", 0);
  EXPECT_TRUE(points.eval("flush"));
}

TEST(FailPointRegistry, PauseHoldsThreadsUntilThePointChanges) {
  FailPointRegistry points;
  points.pause("claim_after");
  std::atomic<int> passed = 0;
  std::vector<std::jthread> workers;
  for (int i = 0; i < 2; ++i) {
    workers.emplace_back([&] {
      EXPECT_TRUE(points.eval("claim_after"));
      ++passed;
    });
  }
  points.wait_for_paused("claim_after", 2);
  EXPECT_EQ(passed.load(), 0);
  points.disable("claim_after");
  for (auto& w : workers) w.join();
  EXPECT_EQ(passed.load(), 2);
  EXPECT_EQ(points.hit_count("claim_after"), 2u);
}

TEST(FailPointRegistry, ChangingAPausedPointToAnErrorReleasesTheWaiters) {
  FailPointRegistry points;
  points.pause("step", 1);
  std::jthread first([&] { EXPECT_TRUE(points.eval("step")); });
  points.wait_for_paused("step", 1);
  // The single pause is used up; later passes go through until reconfigured.
  EXPECT_TRUE(points.eval("step"));
  points.return_error("step", "after pause");
  first.join();
  EXPECT_FALSE(points.eval("step"));
}

}  // namespace
}  // namespace quarn::base
