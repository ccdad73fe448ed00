// A key range over byte strings with a start and an end bound.
//
// Keys compare as unsigned byte strings, a shorter string before every longer
// one that begins with it. A `BytesRange` built through `make` is never empty;
// the only empty range in the engine is the one that a view of an empty table
// carries (see tablestore/sst_view.h), which is built field by field.
//
// Thread-safety: a value type.
#pragma once

#include <compare>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "voreldb/debug_format.h"

namespace voreldb {

struct BytesRange {
  using Bound = debug_form::Bound;

  Bound start;
  Bound end;

  friend bool operator==(const BytesRange&, const BytesRange&) = default;

  // The range between two bounds; "Range must be non-empty" when it holds no
  // key (start above end, or at it when either bound is excluded).
  static std::expected<BytesRange, std::string> make(Bound start, Bound end);
  // Every key.
  static BytesRange unbounded() { return {Bound::unbounded(), Bound::unbounded()}; }
  // [a, b]; the point range of one key when a == b.
  static std::expected<BytesRange, std::string> from_slice(quarn::base::ByteView a, quarn::base::ByteView b);

  // True when no key lies between the two bounds.
  static bool is_empty(const Bound& start, const Bound& end);

  bool contains(quarn::base::ByteView key) const;
  bool is_empty() const { return is_empty(start, end); }

  // BytesRange { inner: ComparableRange { start: Included(b"a"), end: Unbounded } }
  std::string debug_string() const {
    return "BytesRange { inner: ComparableRange { start: " + debug_form::bound_as_byte_string(start) +
           ", end: " + debug_form::bound_as_byte_string(end) + " } }";
  }
};

// Three-way order of two bounds, read as start bounds when `as_start` and as
// end bounds otherwise: an unbounded start comes first and an unbounded end
// last; at one key an included start comes before an excluded one and an
// excluded end before an included one.
std::strong_ordering cmp_bound(const BytesRange::Bound& a, const BytesRange::Bound& b, bool as_start);

// The smallest byte string above every key that starts with `prefix`; none
// when there is none (an empty or all-0xFF prefix).
std::optional<std::vector<std::uint8_t>> increment_prefix(quarn::base::ByteView prefix);

// The keys that start with `prefix` and whose remainder lies between `start`
// and `end`; "Range must be non-empty" when no key can.
std::expected<BytesRange, std::string> from_prefix_and_subrange(quarn::base::ByteView prefix,
                                                                const BytesRange::Bound& start,
                                                                const BytesRange::Bound& end);
// Every key that starts with `prefix` (the whole key space for an empty one).
BytesRange from_prefix(quarn::base::ByteView prefix);

// The later of two start bounds and the earlier of two end bounds.
const BytesRange::Bound& later_start(const BytesRange::Bound& a, const BytesRange::Bound& b);
const BytesRange::Bound& earlier_end(const BytesRange::Bound& a, const BytesRange::Bound& b);

// The keys both ranges hold; nothing when they share none.
std::optional<BytesRange> intersect(const BytesRange& a, const BytesRange& b);
bool intersects(const BytesRange& a, const BytesRange& b);

}  // namespace voreldb
