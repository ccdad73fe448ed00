// The error of aggregations. The engine runs none, but its error type
// carries this case and shows these texts whenever one is displayed.
//
// Thread-safety: value types.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "orvane/common/byte_count.h"

namespace orvane {

// A date-histogram request that does not parse; shown through its debug
// form, which the request reader builds.
struct DateHistogramParseError {
  std::string debug_form;
  std::string debug() const { return debug_form; }
};

struct AggregationError {
  struct InternalError {
    std::string text;
  };
  struct InvalidRequest {
    std::string text;
  };
  struct MemoryExceeded {
    ByteCount limit;
    ByteCount current;
  };
  struct BucketLimitExceeded {
    std::uint32_t limit = 0;
    std::uint32_t current = 0;
  };
  std::variant<InternalError, InvalidRequest, DateHistogramParseError, MemoryExceeded, BucketLimitExceeded> value;

  std::string to_string() const;
  std::string debug() const;
};

}  // namespace orvane
