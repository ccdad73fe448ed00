// Vector row values and the metadata archive: decoding never crashes, and
// decoded metadata re-encodes to bytes that decode to the same metadata.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "db/encoding/v1/values/vector_values.h"

using namespace quarn::db::encoding::v1;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quarn::base::ByteView input(data, size);
  (void)decode_upper_neighbors(input);
  (void)decode_layer0_neighbors_and_simhash(input);
  (void)decode_simhash(input);
  (void)decode_node_ids(input, size);
  if (const auto metadata = decode_metadata(input)) {
    const auto bytes = encode_metadata(*metadata);
    if (!bytes) std::abort();
    const auto again = decode_metadata(*bytes);
    if (!again || again->label != metadata->label || again->property != metadata->property ||
        again->entry_point != metadata->entry_point || again->max_layer != metadata->max_layer) {
      std::abort();
    }
  }
  return 0;
}
