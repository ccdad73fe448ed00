#include "orvane/aggregation/error.h"

#include <fmt/format.h>

#include "base/debug_quote.h"
#include "base/overloaded.h"

namespace orvane {

using quarn::base::debug_quoted;
using quarn::base::Overloaded;

std::string AggregationError::to_string() const {
  return std::visit(
      Overloaded{
          [](const InternalError& e) { return fmt::format("InternalError: {}", debug_quoted(e.text)); },
          [](const InvalidRequest& e) { return fmt::format("InvalidRequest: {}", debug_quoted(e.text)); },
          [](const DateHistogramParseError& e) { return fmt::format("Date histogram parse error: {}", e.debug()); },
          [](const MemoryExceeded& e) {
            return fmt::format("Aborting aggregation because memory limit was exceeded. Limit: {}, Current: {}",
                               e.limit.debug(), e.current.debug());
          },
          [](const BucketLimitExceeded& e) {
            return fmt::format("Aborting aggregation because bucket limit was exceeded. Limit: {}, Current: {}",
                               e.limit, e.current);
          },
      },
      value);
}

std::string AggregationError::debug() const {
  return std::visit(
      Overloaded{
          [](const InternalError& e) { return fmt::format("InternalError({})", debug_quoted(e.text)); },
          [](const InvalidRequest& e) { return fmt::format("InvalidRequest({})", debug_quoted(e.text)); },
          [](const DateHistogramParseError& e) { return fmt::format("DateHistogramParseError({})", e.debug()); },
          [](const MemoryExceeded& e) {
            return fmt::format("MemoryExceeded {{ limit: {}, current: {} }}", e.limit.debug(), e.current.debug());
          },
          [](const BucketLimitExceeded& e) {
            return fmt::format("BucketLimitExceeded {{ limit: {}, current: {} }}", e.limit, e.current);
          },
      },
      value);
}

}  // namespace orvane
