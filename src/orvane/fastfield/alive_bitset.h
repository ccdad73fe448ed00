// The alive (not deleted) documents of a segment: a ReadOnlyBitSet over the
// payload of the segment's ".del" file with its count of set bits, counted
// once when it opens. A set bit means the document is alive.
//
// Thread-safety: immutable; copies share the bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "orvane/common/bitset.h"

namespace orvane {

class AliveBitSet {
 public:
  // Fails with the bitset's InvalidData error for a corrupt payload.
  static IoResult<AliveBitSet> open(OwnedBytes bytes);

  std::uint64_t num_alive_docs() const { return num_alive_docs_; }
  // The range of documents the set covers.
  std::uint32_t max_value() const { return bitset_.max_value(); }
  bool is_alive(std::uint32_t doc) const { return bitset_.contains(doc); }
  bool is_deleted(std::uint32_t doc) const { return !is_alive(doc); }
  const ReadOnlyBitSet& bitset() const { return bitset_; }
  template <typename F>
  void for_each_alive(F&& f) const {
    bitset_.for_each(std::forward<F>(f));
  }

 private:
  explicit AliveBitSet(ReadOnlyBitSet bitset)
      : bitset_(std::move(bitset)), num_alive_docs_(bitset_.len()) {}
  friend AliveBitSet intersect_alive_bitsets(const AliveBitSet& left, const AliveBitSet& right);

  ReadOnlyBitSet bitset_;
  std::uint64_t num_alive_docs_;
};

// The documents alive in both; the sets must cover the same range (a program
// fault otherwise).
AliveBitSet intersect_alive_bitsets(const AliveBitSet& left, const AliveBitSet& right);

}  // namespace orvane
