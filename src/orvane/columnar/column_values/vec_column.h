// An in-memory column of u64 values: the values, their minimum and maximum
// (0 and 0 for an empty list).
//
// Thread-safety: immutable; safe for concurrent access.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "orvane/columnar/column_values/column_values.h"

namespace orvane {

class VecColumn final : public ColumnValues<std::uint64_t> {
 public:
  explicit VecColumn(std::vector<std::uint64_t> values) : values_(std::move(values)) {
    if (!values_.empty()) {
      const auto [lo, hi] = std::minmax_element(values_.begin(), values_.end());
      min_value_ = *lo;
      max_value_ = *hi;
    }
  }

  const std::vector<std::uint64_t>& values() const { return values_; }

  std::uint64_t get_val(std::uint32_t row) const override {
    quarn::base::check_invariant(row < values_.size(), "VecColumn: row beyond the values");
    return values_[row];
  }
  void get_vals(std::span<const std::uint32_t> indexes, std::span<std::uint64_t> output) const override {
    quarn::base::check_invariant(indexes.size() == output.size(), "get_vals: indexes and output differ in length");
    for (std::size_t i = 0; i < indexes.size(); ++i) output[i] = get_val(indexes[i]);
  }
  void get_vals_opt(std::span<const std::uint32_t> indexes,
                    std::span<std::optional<std::uint64_t>> output) const override {
    quarn::base::check_invariant(indexes.size() == output.size(), "get_vals_opt: indexes and output differ in length");
    for (std::size_t i = 0; i < indexes.size(); ++i) output[i] = get_val(indexes[i]);
  }
  void get_range(std::uint64_t start, std::span<std::uint64_t> output) const override {
    quarn::base::check_invariant(start <= values_.size() && output.size() <= values_.size() - start,
                                 "VecColumn: range beyond the values");
    std::copy_n(values_.begin() + static_cast<std::ptrdiff_t>(start), output.size(), output.begin());
  }
  std::uint64_t min_value() const override { return min_value_; }
  std::uint64_t max_value() const override { return max_value_; }
  std::uint32_t num_vals() const override { return static_cast<std::uint32_t>(values_.size()); }

 private:
  std::vector<std::uint64_t> values_;
  std::uint64_t min_value_ = 0;
  std::uint64_t max_value_ = 0;
};

}  // namespace orvane
