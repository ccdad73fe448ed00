// PlanDigest: the identity of a plan value by content.
//
// A digest is the FNV-1a 64 hash of the canonical compact JSON text
// ["<tag>",<value>], where the tag names what is digested and carries a
// version. The text is streamed into a DigestWriter byte by byte and never
// held in memory; equal values give equal digests in every process (there is
// no seed). Users that merge values by digest confirm every match by full
// equality.
//
// Thread-safety: pure functions; any number of threads may digest at once.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>
#include <utility>

#include "ast/canonical_sink.h"
#include "planner/digest/canonical.h"

namespace quarn::planner {

// The complete list of domain tags.
enum class DigestTag : std::uint8_t {
  MemoExpr,                          // "memo_expr:v2"
  PhysicalAlternative,               // "physical_alternative:v1"
  SelectedLogicalRunRoot,            // "selected_logical_run_root:v1"
  NodeAccessSource,                  // "node_access_source:v1"
  EdgeAccessSource,                  // "edge_access_source:v1"
  NodeRangeIntersectionKey,          // "node_range_intersection_key:v1"
  EdgeRangeIntersectionKey,          // "edge_range_intersection_key:v1"
  NodeEqualityRangeProperty,         // "node_equality_range_property:v1"
  EdgeEqualityRangeProperty,         // "edge_equality_range_property:v1"
  NodeEqualityRangeUnionProperty,    // "node_equality_range_union_property:v1"
  EdgeEqualityRangeUnionProperty,    // "edge_equality_range_union_property:v1"
};

std::string_view tag_text(DigestTag tag);

class PlanDigest {
 public:
  // The FNV-1a 64 state after the opening "[" of every digested text.
  static constexpr std::uint64_t kStartState = 0xaf64164c86024f1aULL;

  constexpr explicit PlanDigest(std::uint64_t value) : value_(value) {}

  // The digest of ["<tag>",<value>].
  template <class T>
  static PlanDigest for_tagged_value(DigestTag tag, const T& value) {
    std::uint64_t state = kStartState;
    ast::DigestWriter writer(state);
    ast::write_canonical_string(writer, tag_text(tag));
    writer.write(',');
    write_canonical_value(writer, value);
    writer.write(']');
    return PlanDigest(state);
  }

  // The same text for the pair (tag, value) given as one tuple.
  template <class T>
  static PlanDigest for_value(const std::pair<DigestTag, T>& pair) {
    return for_tagged_value(pair.first, pair.second);
  }

  constexpr std::uint64_t value() const { return value_; }
  friend constexpr auto operator<=>(PlanDigest, PlanDigest) = default;

 private:
  std::uint64_t value_;
};

}  // namespace quarn::planner
