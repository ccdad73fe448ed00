// A key range over byte strings with a start and an end bound.
//
// Keys compare as unsigned byte strings, a shorter string before every longer
// one that begins with it. A `BytesRange` built through `make` is never empty;
// the only empty range in the engine is the one that a view of an empty table
// carries (see tablestore/sst_view.h), which is built field by field.
//
// Thread-safety: a value type.
#pragma once

#include <expected>
#include <optional>
#include <string>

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

// The later of two start bounds and the earlier of two end bounds.
const BytesRange::Bound& later_start(const BytesRange::Bound& a, const BytesRange::Bound& b);
const BytesRange::Bound& earlier_end(const BytesRange::Bound& a, const BytesRange::Bound& b);

// The keys both ranges hold; nothing when they share none.
std::optional<BytesRange> intersect(const BytesRange& a, const BytesRange& b);
bool intersects(const BytesRange& a, const BytesRange& b);

}  // namespace voreldb
