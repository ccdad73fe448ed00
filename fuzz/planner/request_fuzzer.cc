// Reads request bytes with the query-model reader and plans the request
// with a fixed catalog on a manual clock. No input may fault; every failure
// is a planner error, and planning the same request twice gives the same
// plan or the same error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../../tests/planner/planning/catalog_fixture.h"
#include "ast/read.h"
#include "base/clock.h"
#include "planner/planning/plan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn;
  static const planner::PlannerContext context = [] {
    planner::PlannerContext c;
    c.catalog = planner::testing::sample_catalog();
    return c;
  }();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto request = ast::read_query_request(input);
  if (!request) return 0;
  const base::ManualClock clock;
  const auto first = planner::plan(*request, context, clock);
  const auto second = planner::plan(*request, context, clock);
  if (first.has_value() != second.has_value()) std::abort();
  if (first) {
    if (!(*first == *second)) std::abort();
  } else if (first.error().message() != second.error().message() || first.error().message().empty()) {
    std::abort();
  }
  return 0;
}
