// The address of a document across the segments of one searcher or merge:
// the segment's ordinal there and the document's id in the segment.
#pragma once

#include <compare>
#include <cstdint>

namespace orvane {

struct DocAddress {
  std::uint32_t segment_ord = 0;
  std::uint32_t doc_id = 0;
  // Segment ordinal first, then doc id.
  friend auto operator<=>(const DocAddress&, const DocAddress&) = default;
};

}  // namespace orvane
