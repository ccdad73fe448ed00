// Execution rows: one traverser of a stream, with the element it stands on,
// its computed properties, its named bindings, its path and its sack.
//
// Rows own everything they hold; a copy is deep. Rows have two comparisons
// that differ on purpose:
// - `==` compares virtual properties by value equality of stored property
//   values, and sacks by their debug texts;
// - `compare` (and `<=>`) is a total order, field by field in declaration
//   order, in which virtual-property and sack values order by the bytes of
//   their debug texts (so I64(10) sorts before I64(9), and every F64 before
//   every I64). Sets of rows use this order.
//
// Thread-compatible.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/encoding/v1/property/property_value.h"
#include "planner/ir/contracts.h"

namespace quarn::db::execution {

using encoding::v1::PropertyValue;
using planner::NonEmptyString;

// A reference to one graph element; Node sorts before Edge, then by id.
struct ElementRef {
  enum class Kind : std::uint8_t { Node, Edge };

  Kind kind;
  std::uint64_t id;

  static ElementRef node(std::uint64_t id) { return {Kind::Node, id}; }
  static ElementRef edge(std::uint64_t id) { return {Kind::Edge, id}; }

  friend auto operator<=>(const ElementRef&, const ElementRef&) = default;
};

// Computed properties of an element that are not stored with it, e.g. the
// distance of a vector search hit under "$distance".
struct RowVirtualProperties {
  std::map<NonEmptyString, PropertyValue> values;

  // A copy of the value under `name` (exact bytes), or nothing.
  std::optional<PropertyValue> get(std::string_view name) const;

  // Value equality of the stored values.
  friend bool operator==(const RowVirtualProperties&, const RowVirtualProperties&) = default;
  // (name, debug text of value) pairs in name order, compared pair by pair;
  // a prefix sorts first.
  std::strong_ordering compare(const RowVirtualProperties& other) const;
};

struct RowPath {
  std::vector<ElementRef> elements;
  friend auto operator<=>(const RowPath&, const RowPath&) = default;
};

// The traverser's accumulator; an absent value means the row has no sack.
struct RowSack {
  std::optional<PropertyValue> value;
  bool visible = false;

  // Values compare by debug text: equal when both are absent or both texts
  // are identical.
  friend bool operator==(const RowSack& a, const RowSack& b) { return a.compare(b) == 0; }
  // Absent before present, then debug-text bytes; then visible (false first).
  std::strong_ordering compare(const RowSack& other) const;
};

class ExecutionRow {
 public:
  // A row on `element`: the path holds exactly that element, everything
  // else is empty and both visibility flags are clear.
  static ExecutionRow current(ElementRef element);
  static ExecutionRow current_with_virtual_properties(ElementRef element,
                                                      RowVirtualProperties virtual_properties);
  // A row that stands on no element, with nothing in it.
  ExecutionRow() = default;

  // Moves the row to `element`: its virtual properties are emptied and the
  // element is appended to the path; bindings, flags and sack stay.
  void set_current(ElementRef element);
  void set_sack(PropertyValue value) { sack.value = std::move(value); }
  void clear_sack() { sack.value.reset(); }
  // True when no element occurs twice in the path.
  bool has_simple_path() const;
  void mark_path_visible() { path_visible = true; }
  void mark_sack_visible() { sack.visible = true; }

  // True when the row carries at least one binding (a row-mode row).
  bool has_bindings() const { return !bindings.empty(); }

  friend bool operator==(const ExecutionRow&, const ExecutionRow&) = default;
  // The total order; see the file comment.
  std::strong_ordering compare(const ExecutionRow& other) const;
  friend std::strong_ordering operator<=>(const ExecutionRow& a, const ExecutionRow& b) {
    return a.compare(b);
  }

  // Fields, in the order of the total order.
  std::optional<ElementRef> current_element;
  RowVirtualProperties virtual_properties;
  std::map<NonEmptyString, ElementRef> bindings;
  std::map<NonEmptyString, RowVirtualProperties> binding_virtual_properties;
  RowPath path;
  bool path_visible = false;
  RowSack sack;
};

// Debug texts, e.g. Node(7), RowPath { elements: [Node(1), Node(4)] },
// RowSack { value: None, visible: false }.
void append_debug(std::string& out, ElementRef element);
void append_debug(std::string& out, const RowVirtualProperties& properties);
void append_debug(std::string& out, const RowPath& path);
void append_debug(std::string& out, const RowSack& sack);
void append_debug(std::string& out, const ExecutionRow& row);
void append_debug(std::string& out, const std::vector<ExecutionRow>& rows);

// Items as a debug list: [a, b].
template <class T>
void append_debug_list(std::string& out, const std::vector<T>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ", ";
    append_debug(out, items[i]);
  }
  out += ']';
}

template <class T>
std::string debug_text(const T& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

}  // namespace quarn::db::execution
