#include "db/execution/row.h"

#include <set>

#include "db/encoding/v1/error.h"

namespace quarn::db::execution {
namespace {

// Byte order of two texts; a proper prefix sorts first.
std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
  // char_traits<char>::compare compares as unsigned bytes.
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_value_texts(const PropertyValue& a, const PropertyValue& b) {
  return compare_bytes(a.to_debug_string(), b.to_debug_string());
}

// Lexicographic order of two ordered maps, entry by entry: names first,
// then values by `compare_values`; a prefix sorts first.
template <class Map, class CompareValues>
std::strong_ordering compare_maps(const Map& a, const Map& b, CompareValues compare_values) {
  auto left = a.begin();
  auto right = b.begin();
  for (; left != a.end() && right != b.end(); ++left, ++right) {
    if (auto c = compare_bytes(left->first.view(), right->first.view()); c != 0) return c;
    if (auto c = compare_values(left->second, right->second); c != 0) return c;
  }
  if (left != a.end()) return std::strong_ordering::greater;
  if (right != b.end()) return std::strong_ordering::less;
  return std::strong_ordering::equal;
}

void append_name(std::string& out, const NonEmptyString& name) {
  out += "NonEmptyString { value: ";
  out += encoding::v1::debug_quoted(name.view());
  out += " }";
}

template <class Map, class AppendValue>
void append_map(std::string& out, const Map& map, AppendValue append_value) {
  out += '{';
  bool first = true;
  for (const auto& [name, value] : map) {
    if (!first) out += ", ";
    first = false;
    append_name(out, name);
    out += ": ";
    append_value(out, value);
  }
  out += '}';
}

void append_flag(std::string& out, bool flag) { out += flag ? "true" : "false"; }

}  // namespace

std::optional<PropertyValue> RowVirtualProperties::get(std::string_view name) const {
  for (const auto& [key, value] : values) {
    if (key.view() == name) return value;
  }
  return std::nullopt;
}

std::strong_ordering RowVirtualProperties::compare(const RowVirtualProperties& other) const {
  return compare_maps(values, other.values, compare_value_texts);
}

std::strong_ordering RowSack::compare(const RowSack& other) const {
  if (value.has_value() != other.value.has_value()) {
    return value.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (value.has_value()) {
    if (auto c = compare_value_texts(*value, *other.value); c != 0) return c;
  }
  return visible <=> other.visible;
}

ExecutionRow ExecutionRow::current(ElementRef element) {
  ExecutionRow row;
  row.current_element = element;
  row.path.elements.push_back(element);
  return row;
}

ExecutionRow ExecutionRow::current_with_virtual_properties(
    ElementRef element, RowVirtualProperties virtual_properties) {
  ExecutionRow row = current(element);
  row.virtual_properties = std::move(virtual_properties);
  return row;
}

void ExecutionRow::set_current(ElementRef element) {
  current_element = element;
  virtual_properties.values.clear();
  path.elements.push_back(element);
}

bool ExecutionRow::has_simple_path() const {
  std::set<ElementRef> seen;
  for (const ElementRef& element : path.elements) {
    if (!seen.insert(element).second) return false;
  }
  return true;
}

std::strong_ordering ExecutionRow::compare(const ExecutionRow& other) const {
  if (auto c = current_element <=> other.current_element; c != 0) return c;
  if (auto c = virtual_properties.compare(other.virtual_properties); c != 0) return c;
  if (auto c = compare_maps(bindings, other.bindings,
                            [](ElementRef a, ElementRef b) { return a <=> b; });
      c != 0) {
    return c;
  }
  if (auto c = compare_maps(binding_virtual_properties, other.binding_virtual_properties,
                            [](const RowVirtualProperties& a, const RowVirtualProperties& b) {
                              return a.compare(b);
                            });
      c != 0) {
    return c;
  }
  if (auto c = path <=> other.path; c != 0) return c;
  if (auto c = path_visible <=> other.path_visible; c != 0) return c;
  return sack.compare(other.sack);
}

void append_debug(std::string& out, ElementRef element) {
  out += element.kind == ElementRef::Kind::Node ? "Node(" : "Edge(";
  out += std::to_string(element.id);
  out += ')';
}

void append_debug(std::string& out, const RowVirtualProperties& properties) {
  out += "RowVirtualProperties { values: ";
  append_map(out, properties.values,
             [](std::string& o, const PropertyValue& v) { o += v.to_debug_string(); });
  out += " }";
}

void append_debug(std::string& out, const RowPath& path) {
  out += "RowPath { elements: ";
  append_debug_list(out, path.elements);
  out += " }";
}

void append_debug(std::string& out, const RowSack& sack) {
  out += "RowSack { value: ";
  if (sack.value) {
    out += "Some(";
    out += sack.value->to_debug_string();
    out += ')';
  } else {
    out += "None";
  }
  out += ", visible: ";
  append_flag(out, sack.visible);
  out += " }";
}

void append_debug(std::string& out, const ExecutionRow& row) {
  out += "ExecutionRow { current: ";
  if (row.current_element) {
    out += "Some(";
    append_debug(out, *row.current_element);
    out += ')';
  } else {
    out += "None";
  }
  out += ", virtual_properties: ";
  append_debug(out, row.virtual_properties);
  out += ", bindings: ";
  append_map(out, row.bindings, [](std::string& o, ElementRef e) { append_debug(o, e); });
  out += ", binding_virtual_properties: ";
  append_map(out, row.binding_virtual_properties,
             [](std::string& o, const RowVirtualProperties& p) { append_debug(o, p); });
  out += ", path: ";
  append_debug(out, row.path);
  out += ", path_visible: ";
  append_flag(out, row.path_visible);
  out += ", sack: ";
  append_debug(out, row.sack);
  out += " }";
}

void append_debug(std::string& out, const std::vector<ExecutionRow>& rows) {
  append_debug_list(out, rows);
}

}  // namespace quarn::db::execution
