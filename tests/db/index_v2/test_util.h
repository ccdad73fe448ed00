// Helpers of the index definition tests: components and the vector settings
// that index statements create.
#pragma once

#include <cstdlib>
#include <string_view>

#include "db/index_v2/model/definitions.h"

namespace quarn::db::index_v2::model::testing {

inline IndexComponent component(std::string_view text) {
  auto value = IndexComponent::try_new("label", text);
  if (!value) std::abort();
  return std::move(*value);
}

// The runtime defaults (ml 1/ln 16 has the bits 0x3EB8AA3B) on 3 dimensions.
inline VectorIndexSettings default_vector_settings() {
  return {.dimension = 3,
          .metric = ast::VectorDistanceMetric::Cosine,
          .m = 16,
          .m0 = 32,
          .ef_construction = 200,
          .ml = 0.36067376f,
          .simhash_threshold = 43,
          .sampling_ratio = 0.8f,
          .adaptive_enabled = true,
          .adaptive_failure_probability = 0.1f};
}

}  // namespace quarn::db::index_v2::model::testing
