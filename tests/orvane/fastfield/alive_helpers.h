// Builds alive sets for tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "orvane/common/bitset.h"
#include "orvane/common/writer.h"
#include "orvane/fastfield/alive_bitset.h"

namespace orvane::testing {

// The alive set of `num_docs` documents with `deleted` removed.
inline AliveBitSet alive_without(std::uint32_t num_docs,
                                 const std::vector<std::uint32_t>& deleted) {
  BitSet bits = BitSet::with_max_value_and_full(num_docs);
  for (std::uint32_t doc : deleted) bits.remove(doc);
  VecWriter out;
  EXPECT_TRUE(bits.serialize(out));
  return AliveBitSet::open(OwnedBytes(out.take())).value();
}

}  // namespace orvane::testing
