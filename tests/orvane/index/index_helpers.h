// Helpers shared by the index tests.
#pragma once

#include "orvane/schema/schema.h"

namespace orvane::index_testing {

// A stored text field and an indexed fast u64 field.
inline Schema small_schema() {
  SchemaBuilder builder;
  builder.add_text_field("title", TextOptions{}.set_stored());
  builder.add_field(FieldEntry::new_u64("id", {.indexed = true, .fast = true}));
  return std::move(builder).build();
}

}  // namespace orvane::index_testing
