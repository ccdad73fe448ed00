// A column values block from outside, opened with the u64-based loader as
// the type the first byte picks (u64, i64, f64, bool, DateTime, u32). A block
// that opens must read every row, iterate and answer range searches without
// leaving its bytes; a range search returns rows in increasing order within
// the row range.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "orvane/columnar/column_values/u64_based.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Rows read per input: the first ones and the last ones.
constexpr std::uint32_t kRowsRead = 2048;

template <typename T>
void exercise(orvane::OwnedBytes bytes, const std::uint8_t* data, std::size_t size) {
  auto column = orvane::load_u64_based_column_values<T>(std::move(bytes));
  if (!column) return;
  const auto& values = **column;
  const std::uint32_t n = values.num_vals();
  std::vector<T> read;
  for (std::uint32_t row = 0; row < std::min(n, kRowsRead); ++row) read.push_back(values.get_val(row));
  for (std::uint32_t row = n - std::min(n, kRowsRead); row < n; ++row) (void)values.get_val(row);
  (void)values.min_value();
  (void)values.max_value();
  auto it = values.iter();
  for (std::size_t i = 0; i < read.size(); ++i) {
    auto item = it->next();
    require(item.has_value());
  }
  // Bounds from the input's first bytes (or the values themselves).
  const auto bound = [&](std::size_t at) -> T {
    if (read.empty()) return T{};
    return read[(at < size ? data[at] : at) % read.size()];
  };
  for (std::size_t probe = 0; probe < 4; ++probe) {
    const T low = bound(probe);
    const T high = bound(probe + 4);
    const std::uint32_t begin = static_cast<std::uint32_t>(probe * 37) % (n + 1);
    const std::uint32_t end = begin + std::min<std::uint32_t>(n - begin, kRowsRead);
    std::vector<std::uint32_t> hits;
    values.get_row_ids_for_value_range({low, high}, {begin, end}, hits);
    for (std::size_t i = 0; i < hits.size(); ++i) {
      require(hits[i] >= begin && hits[i] < end);
      if (i > 0) require(hits[i - 1] < hits[i]);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  orvane::OwnedBytes bytes(std::vector<std::uint8_t>(data + 1, data + size));
  switch (data[0] % 6) {
    case 0: exercise<std::uint64_t>(bytes, data, size); break;
    case 1: exercise<std::int64_t>(bytes, data, size); break;
    case 2: exercise<double>(bytes, data, size); break;
    case 3: exercise<bool>(bytes, data, size); break;
    case 4: exercise<orvane::DateTime>(bytes, data, size); break;
    default: exercise<std::uint32_t>(bytes, data, size); break;
  }
  return 0;
}
