// Pure helpers of row property lookup: stored lists, dotted paths and the
// endpoint prefixes of edge rows.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/encoding/v1/property/property_value.h"

namespace quarn::db::execution {

enum class EdgeEndpointSide : std::uint8_t { From, To };

struct EdgeEndpointProperty {
  EdgeEndpointSide side;
  // The name after "$from." or "$to."; may be empty.
  std::string_view rest;
};

// The first entry named `name` exactly; else, for a dotted name, the path
// through object values by key. An empty piece or a step through a value
// that is not an object gives nothing.
std::optional<encoding::v1::PropertyValue> property_value(
    const std::vector<encoding::v1::Property>& properties, std::string_view name);

// "$from.rest" or "$to.rest"; nothing for any other name.
std::optional<EdgeEndpointProperty> edge_endpoint_property(std::string_view name);

// The name under which every element keeps its label.
std::string label_property_name();

// An element id as I64, ids above 2^63 - 1 reading as 2^63 - 1.
std::int64_t clamped_id(std::uint64_t id);

}  // namespace quarn::db::execution
