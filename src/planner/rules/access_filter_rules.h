// The access-filter rules: simplification of a filter decided in advance,
// the rewrite of a filtered access into index lookups of the catalog, and
// the filtered access as one physical alternative.
//
// An index lookup returns the ids stored under an index text and never
// checks the value again, and texts of values of different kinds can
// collide; so the index rewrite always keeps the (pruned) predicate as a
// filter over the index source. Index texts are exact per kind, so the
// lookups of one comparison are chosen by a gate table that follows the
// run-time comparison: a numeric equality reads every number kind that can
// equal it; only strict bounds on strings and date-times become ranges
// (an inclusive bound also holds for a null or missing value, which no
// range holds); parameters are never looked up, since a plan must not
// depend on parameter values.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "planner/analysis/labels.h"
#include "planner/catalog/catalog.h"
#include "planner/ir/access.h"
#include "planner/logical/access_stream.h"
#include "planner/optimizer/rule.h"
#include "planner/rules/access_filter_atoms.h"

namespace quarn::planner::rules {

// The reason text of an index rewrite given up because of a parameter.
inline constexpr std::string_view kParameterIndexReason =
    "index lookups are not planned for parameter values: the filter runs over the access";

class AccessFilterRewrite {
 public:
  struct Unchanged {
    // Set when a parameter kept an index from being used.
    std::optional<std::string> reason;
  };
  // The filter is dropped in favour of this path.
  struct Path {
    AccessPath path;
  };
  // A new source followed by one residual filter.
  struct Pipeline {
    AccessPipeline pipeline;
  };
  using Form = std::variant<Unchanged, Path, Pipeline>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  AccessFilterRewrite(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  // Unchanged: NotApplicable (Declined with the reason when there is one);
  // otherwise one new logical expression.
  RuleResult into_rule_result() &&;

 private:
  Form form_;
};

AccessFilterRewrite simplify_access_filter(const AccessFilter& filter);
AccessFilterRewrite index_access_filter(const AccessFilter& filter, const catalog::IndexCatalogSnapshot& catalog,
                                        std::uint64_t max_index_branches);

// Why an atom gives no index source.
enum class IndexSourceRefusal : std::uint8_t {
  MissingIndex,      // no index of the catalog answers it
  Parameter,         // its value is a parameter
  UnsafeComparison,  // index texts cannot find every row the comparison keeps
};

// The literals an equality must look up, in canonical order (i64 before
// f64, +0.0 before -0.0), so that every row whose value equals the literal
// at run time is found under one of their index texts.
std::expected<std::vector<SecondaryIndexLiteral>, IndexSourceRefusal> equality_lookup_literals(const IndexValue& value);
// Whether a range atom may be read from a range index: every bound strict,
// a literal, and a string or a date-time.
std::expected<void, IndexSourceRefusal> range_lookup_gate(const IndexRange& range);

// Index sources of the catalog for an index plan under the access label.
std::expected<NodeAccessSourcePlan, IndexSourceRefusal> node_index_source_for_plan(
    const NonEmptyString& label, const AccessFilterIndexPlan& plan, const catalog::IndexCatalogSnapshot& catalog);
std::expected<EdgeAccessSourcePlan, IndexSourceRefusal> edge_index_source_for_plan(
    const NonEmptyString& label, const AccessFilterIndexPlan& plan, const catalog::IndexCatalogSnapshot& catalog);

// The access's source joined with an index source: a scan is replaced, any
// other source intersected with it (own source first). Nothing when the
// access already reads the index source (equal to it, or every member of
// the index source already a member of the access's intersection), and
// for a scan-then-filter plan, which cannot be a set member.
std::optional<NodeAccessPlan> combine_indexed_filter_source(const NodeAccessPlan& source,
                                                            const NodeAccessSourcePlan& index);
std::optional<EdgeAccessPlan> combine_indexed_filter_source(const EdgeAccessPlan& source,
                                                            const EdgeAccessSourcePlan& index);

}  // namespace quarn::planner::rules
