// A key range over byte strings with a start and an end bound.
//
// Only the shape and the debug form live here so far; the range operations
// come with the iterators that use them.
#pragma once

#include <string>

#include "voreldb/debug_format.h"

namespace voreldb {

struct BytesRange {
  debug_form::Bound start;
  debug_form::Bound end;

  friend bool operator==(const BytesRange&, const BytesRange&) = default;

  // BytesRange { inner: ComparableRange { start: Included(b"a"), end: Unbounded } }
  std::string debug_string() const {
    return "BytesRange { inner: ComparableRange { start: " + debug_form::bound_as_byte_string(start) +
           ", end: " + debug_form::bound_as_byte_string(end) + " } }";
  }
};

}  // namespace voreldb
