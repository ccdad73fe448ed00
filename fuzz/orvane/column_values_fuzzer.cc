// A column values block from outside, opened with the u64-based loader as
// the type the first byte picks (u64, i64, f64, bool, DateTime, u32). A block
// that opens must read its rows, iterate and answer range searches without
// leaving its bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "column_values_exercise.h"
#include "orvane/columnar/column_values/u64_based.h"

namespace {

template <typename T>
void open_and_exercise(orvane::OwnedBytes bytes, const std::uint8_t* data, std::size_t size) {
  if (auto column = orvane::load_u64_based_column_values<T>(std::move(bytes))) {
    orvane_fuzz::exercise_column(**column, data, size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  orvane::OwnedBytes bytes(std::vector<std::uint8_t>(data + 1, data + size));
  switch (data[0] % 6) {
    case 0: open_and_exercise<std::uint64_t>(bytes, data, size); break;
    case 1: open_and_exercise<std::int64_t>(bytes, data, size); break;
    case 2: open_and_exercise<double>(bytes, data, size); break;
    case 3: open_and_exercise<bool>(bytes, data, size); break;
    case 4: open_and_exercise<orvane::DateTime>(bytes, data, size); break;
    default: open_and_exercise<std::uint32_t>(bytes, data, size); break;
  }
  return 0;
}
