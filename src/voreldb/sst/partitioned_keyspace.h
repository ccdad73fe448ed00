// Searches that map a key or a key range onto the partitions of a key space
// known only by each partition's first key (a table index: one partition per
// data block). First keys never decrease; neighbours may be equal.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include "base/bytes.h"

namespace voreldb {

// A range bound over keys.
struct KeyBound {
  enum class Kind : std::uint8_t { Included, Excluded, Unbounded };
  Kind kind = Kind::Unbounded;
  quarn::base::ByteView key;

  static KeyBound included(quarn::base::ByteView k) { return {Kind::Included, k}; }
  static KeyBound excluded(quarn::base::ByteView k) { return {Kind::Excluded, k}; }
  static KeyBound unbounded() { return {}; }
};

// KeySpace provides `partitions()` and `partition_first_key(i)`.
template <typename KeySpace>
class PartitionedKeySpaceSearch {
 public:
  explicit PartitionedKeySpaceSearch(const KeySpace& space) : space_(space) {}

  // Partitions whose first key is below k.
  std::size_t below(quarn::base::ByteView k) const {
    return partition_point([&](quarn::base::ByteView first) { return quarn::base::compare_bytes(first, k) < 0; });
  }
  // Partitions whose first key is at most k.
  std::size_t at_most(quarn::base::ByteView k) const {
    return partition_point([&](quarn::base::ByteView first) { return quarn::base::compare_bytes(first, k) <= 0; });
  }

  std::optional<std::size_t> first_partition_including_key(quarn::base::ByteView k) const {
    const std::size_t b = below(k);
    if (b > 0) return b - 1;
    if (space_.partitions() > 0 && equal(space_.partition_first_key(0), k)) return 0;
    return std::nullopt;
  }

  std::optional<std::size_t> last_partition_including_key(quarn::base::ByteView k) const {
    if (space_.partitions() == 0) return std::nullopt;
    const std::size_t a = at_most(k);
    if (a > 0) return a - 1;
    return std::nullopt;
  }

  std::size_t first_partition_including_or_after_key(quarn::base::ByteView k) const {
    return first_partition_including_key(k).value_or(0);
  }

  // Half-open [s, e); empty when e <= s.
  std::pair<std::size_t, std::size_t> partitions_covering_range(const KeyBound& start, const KeyBound& end) const {
    const std::size_t n = space_.partitions();
    std::size_t s = 0;
    if (start.kind != KeyBound::Kind::Unbounded) s = first_partition_including_key(start.key).value_or(0);
    std::size_t e = n;
    if (end.kind != KeyBound::Kind::Unbounded) {
      const std::size_t a = n == 0 ? 0 : at_most(end.key);
      if (a == 0) {
        e = s;
      } else if (end.kind == KeyBound::Kind::Excluded && equal(space_.partition_first_key(a - 1), end.key)) {
        e = a - 1;
      } else {
        e = a;
      }
    }
    return {s, e};
  }

 private:
  static bool equal(quarn::base::ByteView a, quarn::base::ByteView b) { return quarn::base::compare_bytes(a, b) == 0; }

  template <typename Pred>
  std::size_t partition_point(Pred pred) const {
    std::size_t lo = 0, hi = space_.partitions();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (pred(space_.partition_first_key(mid))) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  const KeySpace& space_;
};

template <typename KeySpace>
PartitionedKeySpaceSearch<KeySpace> partition_search(const KeySpace& space) {
  return PartitionedKeySpaceSearch<KeySpace>(space);
}

}  // namespace voreldb
