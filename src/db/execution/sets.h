// Set operations on execution values: taking the rows out of a step input,
// deduplication of rows and scalar items, and the merge of several streams.
//
// None of them reads storage or shared state; each call owns its input.
//
// Thread-safety: stateless.
#pragma once

#include <compare>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "db/error.h"
#include "db/execution/value.h"
#include "planner/exec/exec_plan.h"

namespace quarn::db::execution {

// The rows of a Stream; any other kind fails with a query error naming
// `op` ("{op} expected stream input, got ...").
std::expected<std::vector<ExecutionRow>, QuarnDbError> stream_rows(std::string_view op,
                                                                   ExecutionValue value);

// The identity of a row for deduplication. A row on an element is that
// element alone; a row on no element is its bindings, its path when the
// path is visible, and its sack (value by debug text, and visible flag).
// Virtual properties never take part.
class RowDistinctKey {
 public:
  static RowDistinctKey from(const ExecutionRow& row);

  friend bool operator==(const RowDistinctKey&, const RowDistinctKey&) = default;
  friend std::strong_ordering operator<=>(const RowDistinctKey&, const RowDistinctKey&) = default;

 private:
  struct Composite {
    std::vector<std::pair<std::string, ElementRef>> bindings;
    std::optional<std::vector<ElementRef>> path;
    std::optional<std::string> sack_value_debug;
    bool sack_visible;
    friend bool operator==(const Composite&, const Composite&) = default;
    friend std::strong_ordering operator<=>(const Composite&, const Composite&) = default;
  };
  explicit RowDistinctKey(std::variant<ElementRef, Composite> form) : form_(std::move(form)) {}

  std::variant<ElementRef, Composite> form_;
};

// The first row of each distinct key, in input order.
std::vector<ExecutionRow> distinct_rows(std::vector<ExecutionRow> rows);

// The scalar items of a Count (as an I64, clamped to 2^63 - 1), a Bool or
// Scalars. REQUIRES: one of these kinds (any other is a program fault).
std::vector<ExecutionScalar> scalar_items(ExecutionValue value);

// The first of the items with equal debug texts, in input order: I64(1)
// and F64(1.0) differ, every NaN equals every NaN, 0.0 and -0.0 differ.
std::vector<ExecutionScalar> distinct_scalars(std::vector<ExecutionScalar> items);

// The dedup step: a Stream keeps distinct rows, Count, Bool and Scalars
// become Scalars of distinct items; folded streams and index answers fail.
std::expected<ExecutionValue, QuarnDbError> distinct(ExecutionValue input);

// Combines row lists: concatenation, union (the concatenation without later
// duplicates by row key) or intersection (the first list's rows equal, as
// whole rows, to a row of every other list; each once).
std::vector<ExecutionRow> merge_streams(std::vector<std::vector<ExecutionRow>> streams,
                                        planner::ExecMergeMode mode);

// The merge step over the outputs of its dependencies, in dependency order;
// every output must be a Stream.
std::expected<ExecutionValue, QuarnDbError> merge_values(std::vector<ExecutionValue> values,
                                                         planner::ExecMergeMode mode);

}  // namespace quarn::db::execution
