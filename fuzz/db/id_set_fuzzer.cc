// Stored id sets and adjacency values: decoding never crashes, and a decoded
// set re-encodes to bytes that decode to the same set.
#include <cstdint>
#include <cstdlib>

#include "db/encoding/v1/values/graph_values.h"
#include "db/encoding/v1/values/id_set.h"

using namespace quarn::db::encoding::v1;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quarn::base::ByteView input(data, size);
  if (const auto set = SecondaryEqualityValue::decode(input)) {
    const auto again = SecondaryEqualityValue::decode(SecondaryEqualityValue::encode_ids(*set));
    if (!again || !(*again == *set)) std::abort();
  }
  if (const auto edges = decode_edges(input)) {
    const auto again = decode_edges(encode_edges(*edges));
    if (!again || !(*again == *edges)) std::abort();
  }
  return 0;
}
