// Stored property lists and single-value archives: decoding never crashes,
// and whatever decodes re-encodes to bytes that decode to the same bytes.
#include <cstdint>
#include <cstdlib>

#include "db/encoding/v1/property/property_list.h"

using namespace quarn::db::encoding::v1;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quarn::base::ByteView input(data, size);
  const auto decoded = decode_properties(input);
  if (!decoded) return 0;
  const auto first = encode_properties(*decoded);
  if (!first) std::abort();
  const auto again = decode_properties(*first);
  if (!again) std::abort();
  const auto second = encode_properties(*again);
  if (!second || !(*first == *second)) std::abort();
  return 0;
}
