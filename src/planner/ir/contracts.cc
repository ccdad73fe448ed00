#include "planner/ir/contracts.h"

namespace quarn::planner {

std::optional<NonEmptyString> NonEmptyString::try_new(std::string value) {
  if (value.empty()) return std::nullopt;
  return NonEmptyString(std::move(value));
}

NonEmptyString NonEmptyString::from_static(std::string_view value) {
  if (value.empty()) base::program_fault("static NonEmptyString values must not be empty");
  return NonEmptyString(std::string(value));
}

void NonEmptyString::check_prefix(std::string_view prefix) {
  if (prefix.empty()) base::program_fault("generated NonEmptyString prefixes must not be empty");
}

void append_debug(std::string& out, const NonEmptyString& value) {
  DebugRecord(out, "NonEmptyString").field("value", value.view());
}

void write_canonical(CanonicalSink& sink, const NonEmptyString& value) {
  ast::write_canonical_string(sink, value.view());
}

std::expected<ElementIds, std::uint64_t> ElementIds::create(AtLeast<std::uint64_t, 1> ids) {
  auto repeated = first_repeated_key(ids, [](const std::uint64_t& id) -> const std::uint64_t& { return id; });
  if (repeated) return std::unexpected(*repeated);
  return ElementIds(std::move(ids));
}

std::optional<ElementIds> ElementIds::slice(std::size_t start, std::size_t end) const {
  if (end <= start || end > ids_.size()) return std::nullopt;
  const auto items = ids_.slice();
  std::vector<std::uint64_t> rest(items.begin() + static_cast<std::ptrdiff_t>(start + 1),
                                  items.begin() + static_cast<std::ptrdiff_t>(end));
  // A window of distinct ids is itself distinct.
  return ElementIds(AtLeast<std::uint64_t, 1>::from_one_and_rest(items[start], std::move(rest)));
}

void append_debug(std::string& out, const ElementIds& ids) { DebugRecord(out, "ElementIds").field("ids", ids.ids()); }

void write_canonical(CanonicalSink& sink, const ElementIds& ids) { write_canonical_value(sink, ids.ids()); }

std::expected<ReturnVariables, NonEmptyString> ReturnVariables::create(AtLeast<NonEmptyString, 1> names) {
  auto repeated = first_repeated_key(names, [](const NonEmptyString& name) -> const NonEmptyString& { return name; });
  if (repeated) return std::unexpected(std::move(*repeated));
  return ReturnVariables(std::move(names));
}

void append_debug(std::string& out, const ReturnVariables& variables) {
  DebugRecord(out, "ReturnVariables").field("names", variables.names());
}

void write_canonical(CanonicalSink& sink, const ReturnVariables& variables) {
  write_canonical_value(sink, variables.names());
}

}  // namespace quarn::planner
