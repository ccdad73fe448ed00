// The long form of the bounded-writes run: more batches, a wider key space
// and more seeds. Carries the label `slow`.
#include <gtest/gtest.h>

#include <string>

#include "write_bounds.h"

namespace voreldb {
namespace {

TEST(WriteBoundsSlow, LevelZeroStaysWithinItsLimitOverLongRuns) {
  for (const std::uint64_t seed : {1, 2, 3, 4}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    compactor_testing::run_bounded_writes({.batches = 2000, .keys = 400, .seed = seed});
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace voreldb
