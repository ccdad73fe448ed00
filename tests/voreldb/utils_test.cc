#include "voreldb/utils.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace voreldb {
namespace {

TEST(FormatBytesSi, PowersOfAThousandWithTwoDecimals) {
  // Expected texts checked with Python's "%.2f" over the same arithmetic.
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.00 KB"},
      {1500, "1.50 KB"},
      {999'999, "1000.00 KB"},  // the unit is chosen before rounding
      {1'000'000, "1.00 MB"},
      {1'500'000'000, "1.50 GB"},
      {std::numeric_limits<std::uint64_t>::max(), "18.45 EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_bytes_si(c.bytes), c.text);
}

TEST(ClampAllocatedSizeBytes, CopiesASliceIntoItsOwnBuffer) {
  const auto large = quarn::base::Bytes(std::vector<std::uint8_t>(4096, 7));
  const auto slice = large.slice(100, 16);
  const auto clamped = clamp_allocated_size_bytes(slice);
  EXPECT_EQ(clamped, slice);
  EXPECT_EQ(clamped.size(), 16u);
  // Not a view into the large buffer.
  EXPECT_TRUE(clamped.data() < large.data() || clamped.data() >= large.data() + large.size());
  EXPECT_TRUE(clamp_allocated_size_bytes(quarn::base::Bytes()).empty());
}

}  // namespace
}  // namespace voreldb
