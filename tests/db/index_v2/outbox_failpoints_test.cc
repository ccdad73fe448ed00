// The outbox failpoints: their names and numbers, the registry installed
// for tests, and the environment rules, each environment in a child process
// so no variable is set while other threads run.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "db/index_v2/outbox/failpoints.h"
#include "support/error_of.h"

namespace quarn::db::index_v2::outbox {
namespace {

using quarn::testing_support::error_of;

TEST(OutboxFailpoints, TwentyTwoNamedPointsInTheirOrder) {
  const std::vector<std::string> names = {"claim_before",
                                          "claim_after",
                                          "upload_claim_before",
                                          "upload_claim_after",
                                          "upload_step_before",
                                          "upload_step_after",
                                          "upload_checkpoint_before",
                                          "upload_checkpoint_after",
                                          "upload_commit_before",
                                          "upload_commit_after",
                                          "batch_read_before",
                                          "batch_read_after",
                                          "physical_staging_before",
                                          "physical_staging_after",
                                          "checkpoint_staging_before",
                                          "checkpoint_staging_after",
                                          "commit_before",
                                          "commit_after",
                                          "activation_before",
                                          "activation_after",
                                          "queue_removal_before",
                                          "queue_removal_after"};
  ASSERT_EQ(names.size(), kIndexOutboxFailpointCount);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto point = static_cast<IndexOutboxFailpoint>(i);
    EXPECT_EQ(name(point), names[i]);
    EXPECT_EQ(failpoint_named(names[i]), point);
  }
  EXPECT_EQ(failpoint_named("Commit_before"), std::nullopt);
  EXPECT_EQ(failpoint_named("commit_before "), std::nullopt);
}

TEST(OutboxFailpoints, TheInstalledRegistryFailsOnlyItsPoint) {
  ScopedOutboxFailpoints failpoints;
  failpoints.registry().return_error("commit_before", "ignored", 1);
  EXPECT_TRUE(trip(IndexOutboxFailpoint::CommitAfter).has_value());
  EXPECT_EQ(error_of(trip(IndexOutboxFailpoint::CommitBefore)).to_string(),
            "Storage invariant violated: injected index outbox failpoint commit_before");
  // Limited to one hit, the point passes again.
  EXPECT_TRUE(trip(IndexOutboxFailpoint::CommitBefore).has_value());
  EXPECT_EQ(failpoints.registry().hit_count("commit_before"), 1u);
}

constexpr int kPassed = 0;
constexpr int kFailed = 3;

// In a child: sets the two variables, trips `point` and exits with kPassed,
// or with kFailed after writing the error to standard error.
[[noreturn]] void trip_in_child(const char* selected, const char* action,
                                IndexOutboxFailpoint point) {
  if (selected != nullptr) setenv(std::string(kFailpointVariable).c_str(), selected, 1);
  if (action != nullptr) setenv(std::string(kFailActionVariable).c_str(), action, 1);
  const auto tripped = trip(point);
  if (tripped) std::_Exit(kPassed);
  std::fprintf(stderr, "%s\n", tripped.error().to_string().c_str());
  std::fflush(stderr);
  std::_Exit(kFailed);
}

TEST(OutboxFailpointsDeathTest, TheEnvironmentSelectsOneExactNameAndOnlyLowerCaseAbortAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::string name;
    const char* selected;
    const char* action;
    IndexOutboxFailpoint point;
    int exit;  // kPassed, kFailed, or -1 for SIGABRT
  };
  using P = IndexOutboxFailpoint;
  const std::vector<Case> cases = {
      {"nothing set", nullptr, nullptr, P::CommitBefore, kPassed},
      {"selected without action", "commit_before", nullptr, P::CommitBefore, kFailed},
      {"another point selected", "commit_before", nullptr, P::CommitAfter, kPassed},
      {"other letter case", "Commit_before", nullptr, P::CommitBefore, kPassed},
      {"trailing blank", "commit_before ", nullptr, P::CommitBefore, kPassed},
      {"not valid UTF-8", "commit_before\xff", nullptr, P::CommitBefore, kPassed},
      {"upper-case ABORT fails", "commit_before", "ABORT", P::CommitBefore, kFailed},
      {"abort with a blank fails", "claim_after", "abort ", P::ClaimAfter, kFailed},
      {"abort aborts", "commit_before", "abort", P::CommitBefore, -1},
      {"action alone selects nothing", nullptr, "abort", P::CommitBefore, kPassed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.exit == -1) {
      EXPECT_EXIT(trip_in_child(c.selected, c.action, c.point), ::testing::KilledBySignal(SIGABRT),
                  "");
    } else if (c.exit == kFailed) {
      EXPECT_EXIT(trip_in_child(c.selected, c.action, c.point), ::testing::ExitedWithCode(kFailed),
                  "Storage invariant violated: injected index outbox failpoint " +
                      std::string(name(c.point)));
    } else {
      EXPECT_EXIT(trip_in_child(c.selected, c.action, c.point), ::testing::ExitedWithCode(kPassed),
                  "");
    }
  }
}

}  // namespace
}  // namespace quarn::db::index_v2::outbox
