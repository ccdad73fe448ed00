// Reads an opened column of values the way a fuzz target checks it: the
// first and last rows, iteration, the bounds, and range searches whose
// bounds come from the input. A range search must return rows of the row
// range in increasing order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "orvane/columnar/column_values/column_values.h"

namespace orvane_fuzz {

inline void require(bool condition) {
  if (!condition) std::abort();
}

// Rows read per input at each end: a stored row count can be 2^32 - 1.
inline constexpr std::uint32_t kRowsRead = 2048;

template <typename T>
void exercise_column(const orvane::ColumnValues<T>& values, const std::uint8_t* data, std::size_t size) {
  const std::uint32_t n = values.num_vals();
  std::vector<T> read;
  for (std::uint32_t row = 0; row < std::min(n, kRowsRead); ++row) read.push_back(values.get_val(row));
  for (std::uint32_t row = n - std::min(n, kRowsRead); row < n; ++row) (void)values.get_val(row);
  (void)values.min_value();
  (void)values.max_value();
  auto it = values.iter();
  for (std::size_t i = 0; i < read.size(); ++i) require(it->next().has_value());
  if (read.empty()) return;
  for (std::size_t probe = 0; probe < 4; ++probe) {
    const T low = read[(probe < size ? data[probe] : probe) % read.size()];
    const T high = read[(probe + 4 < size ? data[probe + 4] : probe) % read.size()];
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

}  // namespace orvane_fuzz
