// An address column block from outside, opened both as addresses and as
// compact codes. A block that opens must read its rows and answer range
// searches without leaving its bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "column_values_exercise.h"
#include "orvane/columnar/column_values/compact_space_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const orvane::OwnedBytes bytes(std::vector<std::uint8_t>(data, data + size));
  if (auto mapped = orvane::open_u128_mapped(bytes)) orvane_fuzz::exercise_column(**mapped, data, size);
  if (auto codes = orvane::open_u128_as_compact_u64(bytes)) orvane_fuzz::exercise_column(**codes, data, size);
  return 0;
}
