// Identifiers issued by counters in the optimizer: memo groups and
// expressions (1, 2, 3, ... across a memo) and physical alternatives
// (1, 2, 3, ... within a group). Issued ids are never 0; an id asked for
// by a caller may be anything, and errors name it as given.
//
// Thread-safety: plain values.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "planner/debug_form.h"
#include "planner/digest/canonical.h"

namespace quarn::planner {

template <class Tag>
class SerialId {
 public:
  constexpr explicit SerialId(std::uint64_t value) : value_(value) {}
  constexpr std::uint64_t value() const { return value_; }
  friend constexpr auto operator<=>(SerialId, SerialId) = default;

 private:
  std::uint64_t value_;
};

// Debug and canonical forms: the number in decimal.
template <class Tag>
void append_debug(std::string& out, SerialId<Tag> id) {
  append_debug_value(out, id.value());
}
template <class Tag>
void write_canonical(CanonicalSink& sink, SerialId<Tag> id) {
  ast::write_canonical_u64(sink, id.value());
}

using MemoGroupId = SerialId<struct MemoGroupIdTag>;
using MemoExpressionId = SerialId<struct MemoExpressionIdTag>;
using PhysicalAlternativeId = SerialId<struct PhysicalAlternativeIdTag>;

}  // namespace quarn::planner
