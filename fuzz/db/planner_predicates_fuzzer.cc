// Decodes a predicate from the input bytes (one byte per choice of the
// predicate generator) and runs it through every static analysis and both
// access-filter rewrites; every verdict must agree with the run time's
// filter over a fixed set of edge rows.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ast/debug_form.h"
#include "planner/predicate_generator.h"
#include "planner/verdict_checks.h"

namespace {

using quarn::testing_support::PredicateGenerator;
using quarn::testing_support::VerdictChecker;

const std::vector<PredicateGenerator::Row>& rows() {
  static const auto fixed = VerdictChecker::indexable(PredicateGenerator::edge_rows());
  return fixed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto catalog = VerdictChecker::catalog();
  std::size_t pos = 0;
  PredicateGenerator gen([&](std::uint64_t) -> std::uint64_t { return pos < size ? data[pos++] : 0; });
  const quarn::ast::Predicate predicate = gen.predicate(4);
  quarn::testing_support::VerdictStats stats;
  if (auto fault = VerdictChecker::check(predicate, rows(), catalog, stats)) {
    std::fprintf(stderr, "%s: %s\n", fault->c_str(), quarn::ast::debug_string(predicate).c_str());
    std::abort();
  }
  return 0;
}
