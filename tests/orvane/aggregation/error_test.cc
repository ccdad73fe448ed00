#include "orvane/aggregation/error.h"

#include <gtest/gtest.h>

#include <string>

#include "orvane/error.h"

namespace orvane {
namespace {

TEST(AggregationError, DisplayTexts) {
  struct Case {
    AggregationError error;
    std::string text;
  };
  const Case cases[] = {
      {{AggregationError::InternalError{"a\"b"}}, R"(InternalError: "a\"b")"},
      {{AggregationError::InvalidRequest{"no field"}}, R"(InvalidRequest: "no field")"},
      {{DateHistogramParseError{R"(UnitNotRecognized("3w"))"}}, R"(Date histogram parse error: UnitNotRecognized("3w"))"},
      {{AggregationError::MemoryExceeded{ByteCount(1'000'000), ByteCount(1'540)}},
       "Aborting aggregation because memory limit was exceeded. Limit: 1.00 MB, Current: 1.54 KB"},
      {{AggregationError::BucketLimitExceeded{65000, 65001}},
       "Aborting aggregation because bucket limit was exceeded. Limit: 65000, Current: 65001"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    // The engine's error shows the same text and keeps the payload.
    const OrvaneError wrapped(c.error);
    EXPECT_EQ(wrapped.kind(), OrvaneError::Kind::AggregationError);
    EXPECT_EQ(wrapped.to_string(), c.text);
    ASSERT_NE(wrapped.get<AggregationError>(), nullptr);
    EXPECT_EQ(wrapped.get<AggregationError>()->to_string(), c.text);
  }
}

}  // namespace
}  // namespace orvane
