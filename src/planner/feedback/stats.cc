#include "planner/feedback/stats.h"

#include "planner/debug_form.h"

namespace quarn::planner {
namespace {

using catalog::ElementKind;

template <class Map, class Key>
std::optional<std::uint64_t> find_rows(const Map& map, const Key& key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

template <class Target, class Source>
void overlay(Target& target, const Source& feedback) {
  for (const auto& [key, observed] : feedback) target.insert_or_assign(key, observed.rows);
}

}  // namespace

std::optional<std::uint64_t> StatsSnapshot::label_rows(ElementKind element, const NonEmptyString& label) const {
  return find_rows(element == ElementKind::Node ? node_label_rows : edge_label_rows, label);
}

std::optional<std::uint64_t> StatsSnapshot::equality_rows(ElementKind element,
                                                          const catalog::ScopedPropertyKey& key) const {
  return find_rows(element == ElementKind::Node ? node_equality_rows : edge_equality_rows, key);
}

std::optional<std::uint64_t> StatsSnapshot::range_rows(ElementKind element,
                                                       const catalog::ScopedPropertyDirectionKey& key) const {
  return find_rows(element == ElementKind::Node ? node_range_rows : edge_range_rows, key);
}

std::uint64_t estimate_label_scan_rows(const StatsSnapshot& stats, const StorageCostProfile& profile,
                                       ElementKind element, const NonEmptyString& label) {
  return stats.label_rows(element, label).value_or(profile.default_rows);
}

std::uint64_t estimate_equality_rows(const StatsSnapshot& stats, const StorageCostProfile& profile,
                                     ElementKind element, const catalog::ScopedPropertyKey& key,
                                     catalog::IndexUniqueness uniqueness) {
  const std::optional<std::uint64_t> count = stats.equality_rows(element, key);
  if (uniqueness == catalog::IndexUniqueness::Unique) {
    if (!count) return profile.default_unique_rows;
    return *count == 0 ? 0 : 1;
  }
  return count.value_or(profile.default_equality_rows);
}

std::uint64_t estimate_range_rows(const StatsSnapshot& stats, const StorageCostProfile& profile,
                                  ElementKind element, const catalog::ScopedPropertyDirectionKey& key) {
  return stats.range_rows(element, key).value_or(profile.default_rows);
}

void append_debug(std::string& out, const ObservedRows& observed) {
  DebugRecord(out, "ObservedRows").field("rows", observed.rows);
}

StatsSnapshot RuntimeFeedbackSnapshot::apply_to(StatsSnapshot stats) const {
  overlay(stats.node_label_rows, node_label_rows);
  overlay(stats.edge_label_rows, edge_label_rows);
  overlay(stats.node_equality_rows, node_equality_rows);
  overlay(stats.node_range_rows, node_range_rows);
  overlay(stats.edge_equality_rows, edge_equality_rows);
  overlay(stats.edge_range_rows, edge_range_rows);
  return stats;
}

}  // namespace quarn::planner
