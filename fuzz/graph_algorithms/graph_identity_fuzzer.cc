// Reads arbitrary bytes as a tagged identity envelope, as a scalar identity
// and as an edge identity. Checks on success: the canonical bytes read back
// to an equal value and re-encode to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "graph_algorithms/graph_error.h"
#include "graph_algorithms/identity.h"

namespace {

using namespace quarn;

void check_identity(const graph::ExternalId& id) {
  auto bytes = id.to_json_bytes();
  if (!bytes || *bytes != id.to_string()) std::abort();
  auto value = json::parse_value(*bytes);
  if (!value) std::abort();
  auto back = graph::ExternalId::from_tagged_value(std::move(*value));
  if (!back || *back != id || back->to_string() != *bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const json::ReaderOptions keep_sign{.keep_integer_negative_zero = true};
  if (auto value = json::read_document(input, keep_sign, json::read_value)) {
    json::Value copy = *value;
    if (auto id = graph::ExternalId::from_tagged_value(std::move(*value))) {
      check_identity(*id);
    } else {
      (void)id.error().to_string();
    }
    if (auto id = graph::ExternalId::from_scalar(std::move(copy))) check_identity(*id);
  }
  if (auto edge_id = graph::parse_edge_id(input)) {
    auto again = graph::parse_edge_id(edge_id->to_json());
    if (!again || *again != *edge_id || again->to_json() != edge_id->to_json()) std::abort();
  }
  return 0;
}
