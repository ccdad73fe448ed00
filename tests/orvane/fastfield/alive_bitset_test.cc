#include "orvane/fastfield/alive_bitset.h"

#include <gtest/gtest.h>

#include <vector>

#include "fastfield/alive_helpers.h"
#include "orvane/common/bitset.h"

namespace orvane {
namespace {

TEST(AliveBitSet, HundredDocumentsWithDeletionsAndTheirIntersection) {
  const AliveBitSet three_deleted = testing::alive_without(100, {3, 50, 99});
  EXPECT_EQ(three_deleted.num_alive_docs(), 97u);
  const AliveBitSet two_deleted = testing::alive_without(100, {3, 7});
  EXPECT_EQ(two_deleted.num_alive_docs(), 98u);
  const AliveBitSet both = intersect_alive_bitsets(three_deleted, two_deleted);
  EXPECT_EQ(both.num_alive_docs(), 96u);
  for (std::uint32_t doc : {3u, 7u, 50u, 99u}) EXPECT_TRUE(both.is_deleted(doc)) << doc;
  EXPECT_TRUE(both.is_alive(98));
}

}  // namespace
}  // namespace orvane
