#include "orvane/fastfield/alive_bitset.h"

#include <fmt/format.h>

#include "base/program_fault.h"
#include "base/try.h"

namespace orvane {

IoResult<AliveBitSet> AliveBitSet::open(OwnedBytes bytes) {
  ReadOnlyBitSet bitset = QUARN_TRY(ReadOnlyBitSet::open(std::move(bytes)));
  return AliveBitSet(std::move(bitset));
}

AliveBitSet intersect_alive_bitsets(const AliveBitSet& left, const AliveBitSet& right) {
  if (left.max_value() != right.max_value()) {
    quarn::base::program_fault(fmt::format("assertion `left == right` failed\n  left: {}\n right: {}",
                                           left.max_value(), right.max_value()));
  }
  return AliveBitSet(intersect_bitsets(left.bitset(), right.bitset()));
}

}  // namespace orvane
