// The document-set interface of postings and scorers: a cursor over
// increasing document ids of one segment that ends on `DOC_ID_END`.
//
// Thread-safety: cursors are thread-compatible.
#pragma once

#include <cstdint>

namespace orvane {

// The document id that marks the end of a set; every real id is smaller.
inline constexpr std::uint32_t DOC_ID_END = 2147483647;

class DocSet {
 public:
  virtual ~DocSet() = default;
  // The current document, DOC_ID_END once exhausted.
  virtual std::uint32_t doc() const = 0;
  // Moves to the next document and returns it.
  virtual std::uint32_t advance() = 0;
  // Moves to the first document at or after `target` (at most DOC_ID_END)
  // and returns it; never moves backwards.
  virtual std::uint32_t seek(std::uint32_t target) = 0;
};

}  // namespace orvane
