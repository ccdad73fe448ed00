// Statistics and runtime feedback: row counts keyed by label and by scoped
// property.
//
// The access contracts estimate rows from a StatsSnapshot; before each
// optimization the feedback observed by earlier executions is overlaid onto
// a copy of the statistics, so an observed count always replaces an
// estimated one. Keys compare by content; iteration order is never used.
//
// Thread-safety: plain values, thread-compatible.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "planner/catalog/catalog.h"
#include "planner/cost/cost.h"
#include "planner/ir/contracts.h"

namespace quarn::planner {

template <class V>
using LabelMap = std::unordered_map<NonEmptyString, V>;
template <class V>
using ScopedPropertyMap = std::unordered_map<catalog::ScopedPropertyKey, V, catalog::ScopedPropertyKeyHash>;
template <class V>
using ScopedPropertyDirectionMap =
    std::unordered_map<catalog::ScopedPropertyDirectionKey, V, catalog::ScopedPropertyDirectionKeyHash>;

struct StatsSnapshot {
  LabelMap<std::uint64_t> node_label_rows;                        // rows of a node label scan
  LabelMap<std::uint64_t> edge_label_rows;                        // rows of an edge label scan
  ScopedPropertyMap<std::uint64_t> node_equality_rows;            // rows of one node equality lookup
  ScopedPropertyDirectionMap<std::uint64_t> node_range_rows;      // rows of a node range scan
  ScopedPropertyMap<std::uint64_t> edge_equality_rows;            // as above, for edges
  ScopedPropertyDirectionMap<std::uint64_t> edge_range_rows;

  // The stored count, or nothing.
  std::optional<std::uint64_t> label_rows(catalog::ElementKind element, const NonEmptyString& label) const;
  std::optional<std::uint64_t> equality_rows(catalog::ElementKind element,
                                             const catalog::ScopedPropertyKey& key) const;
  std::optional<std::uint64_t> range_rows(catalog::ElementKind element,
                                          const catalog::ScopedPropertyDirectionKey& key) const;

  friend bool operator==(const StatsSnapshot&, const StatsSnapshot&) = default;
};

// Row estimates with the profile's defaults where no count is stored.
std::uint64_t estimate_label_scan_rows(const StatsSnapshot& stats, const StorageCostProfile& profile,
                                       catalog::ElementKind element, const NonEmptyString& label);
// A unique index gives 1 or 0 by whether a stored count is non-zero.
std::uint64_t estimate_equality_rows(const StatsSnapshot& stats, const StorageCostProfile& profile,
                                     catalog::ElementKind element, const catalog::ScopedPropertyKey& key,
                                     catalog::IndexUniqueness uniqueness);
std::uint64_t estimate_range_rows(const StatsSnapshot& stats, const StorageCostProfile& profile,
                                  catalog::ElementKind element, const catalog::ScopedPropertyDirectionKey& key);

// The row count observed for a key.
struct ObservedRows {
  std::uint64_t rows = 0;
  friend bool operator==(const ObservedRows&, const ObservedRows&) = default;
};
void append_debug(std::string& out, const ObservedRows& observed);

struct RuntimeFeedbackSnapshot {
  LabelMap<ObservedRows> node_label_rows;
  LabelMap<ObservedRows> edge_label_rows;
  ScopedPropertyMap<ObservedRows> node_equality_rows;
  ScopedPropertyDirectionMap<ObservedRows> node_range_rows;
  ScopedPropertyMap<ObservedRows> edge_equality_rows;
  ScopedPropertyDirectionMap<ObservedRows> edge_range_rows;

  // `stats` with every observed count inserted under its key, replacing a
  // stored count with an equal key; keys only in `stats` keep their counts.
  StatsSnapshot apply_to(StatsSnapshot stats) const;

  friend bool operator==(const RuntimeFeedbackSnapshot&, const RuntimeFeedbackSnapshot&) = default;
};

}  // namespace quarn::planner
