// The sanitizer tree stops at the first finding: undefined behaviour and the
// libstdc++ precondition checks end the process instead of printing and going
// on, so a finding fails its test. Built only into sanitizer trees.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <vector>

#if defined(QUARN_SANITIZED)

namespace quarn::base {
namespace {

// Opaque to the optimiser, so the faults below happen at run time.
template <class T>
T opaque(T value) {
  asm volatile("" : "+r"(value));
  return value;
}

TEST(SanitizerTree, SignedOverflowStopsTheProcess) {
  EXPECT_DEATH(
      {
        const std::int64_t big = opaque(std::numeric_limits<std::int64_t>::max());
        const std::int64_t sum = big + opaque(std::int64_t{1});
        (void)opaque(sum);
      },
      "signed integer overflow");
}

using Result = std::expected<int, std::string>;

TEST(SanitizerTree, ReadingTheErrorOfAValueStopsTheProcess) {
  EXPECT_DEATH(
      {
        Result ok = opaque(1);
        (void)opaque(ok.error().size());
      },
      "_M_has_value");
}

TEST(SanitizerTree, IndexingPastTheEndStopsTheProcess) {
  EXPECT_DEATH(
      {
        std::vector<int> items(2);
        (void)opaque(items[opaque(std::size_t{2})]);
      },
      "__n < this->size\\(\\)");
}

}  // namespace
}  // namespace quarn::base

#endif
