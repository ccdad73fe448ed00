// Conversions between the query model's values and stored values.
//
// Both have the same fourteen kinds in the same order. A 32-bit float is
// widened to 64 bits on the way in and narrowed back on the way out (exact
// for every value that came in as a 32-bit float).
#pragma once

#include "ast/property_value.h"
#include "db/encoding/v1/property/property_value.h"

namespace quarn::db::encoding::v1 {

PropertyValue from_query_value(const ast::PropertyValue& value);
ast::PropertyValue to_query_value(const PropertyValue& value);

}  // namespace quarn::db::encoding::v1
