// The read interface of every column of values, with the default forms of
// its optional operations.
//
// A column of values holds `num_vals` values of one ordered type T at rows
// 0 to num_vals - 1. Readers are handed around as shared handles on the
// interface; `ColumnValuesBase` lets a holder recognise the concrete reader
// with std::dynamic_pointer_cast.
//
// Concrete codec readers (bitpacked, linear, ...) do not derive from the
// interface: they provide the same member functions and are read through a
// MonotonicMappingColumn, which calls them without a virtual call per value.
// The free functions below are the interface defaults for any such reader.
//
// Thread-safety: implementations are immutable and safe for concurrent
// access; an iterator is used by one thread and must not outlive its reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/program_fault.h"

namespace orvane {

// An inclusive range of values [start, end].
template <typename T>
struct RangeInclusive {
  T start;
  T end;
};

// A half-open range of row ids [start, end).
struct RowRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// An owning iterator: `next` yields the items in order, then none.
template <typename T>
class Iter {
 public:
  virtual ~Iter() = default;
  virtual std::optional<T> next() = 0;
};
template <typename T>
using BoxedIter = std::unique_ptr<Iter<T>>;

// Calls `f(row)` for rows [row, end).
template <typename T, typename F>
class RowIter final : public Iter<T> {
 public:
  RowIter(F f, std::uint32_t end) : f_(std::move(f)), end_(end) {}
  std::optional<T> next() override {
    if (row_ >= end_) return std::nullopt;
    return f_(row_++);
  }

 private:
  F f_;
  std::uint32_t row_ = 0;
  std::uint32_t end_;
};
template <typename T, typename F>
BoxedIter<T> make_row_iter(F f, std::uint32_t num_rows) {
  return std::make_unique<RowIter<T, F>>(std::move(f), num_rows);
}

// The items of `inner` passed through `f`.
template <typename T, typename U, typename F>
class MapIter final : public Iter<T> {
 public:
  MapIter(BoxedIter<U> inner, F f) : inner_(std::move(inner)), f_(std::move(f)) {}
  std::optional<T> next() override {
    std::optional<U> item = inner_->next();
    if (!item) return std::nullopt;
    return f_(*item);
  }

 private:
  BoxedIter<U> inner_;
  F f_;
};
template <typename T, typename U, typename F>
BoxedIter<T> map_iter(BoxedIter<U> inner, F f) {
  return std::make_unique<MapIter<T, U, F>>(std::move(inner), std::move(f));
}

// --- Interface defaults, for any reader with get_val and num_vals. ---

// output[i] = get_val(indexes[i]), four positions per step. `Out` is T or
// an optional T (always present).
template <typename Out, typename R>
void read_rows(const R& reader, std::span<const std::uint32_t> indexes, std::span<Out> output) {
  quarn::base::check_invariant(indexes.size() == output.size(), "get_vals: indexes and output differ in length");
  std::size_t i = 0;
  for (; i + 4 <= indexes.size(); i += 4) {
    output[i] = reader.get_val(indexes[i]);
    output[i + 1] = reader.get_val(indexes[i + 1]);
    output[i + 2] = reader.get_val(indexes[i + 2]);
    output[i + 3] = reader.get_val(indexes[i + 3]);
  }
  for (; i < indexes.size(); ++i) output[i] = reader.get_val(indexes[i]);
}

template <typename T, typename R>
void default_get_vals(const R& reader, std::span<const std::uint32_t> indexes, std::span<T> output) {
  read_rows<T>(reader, indexes, output);
}

template <typename T, typename R>
void default_get_vals_opt(const R& reader, std::span<const std::uint32_t> indexes,
                          std::span<std::optional<T>> output) {
  read_rows<std::optional<T>>(reader, indexes, output);
}

// Row ids wrap modulo 2^32.
template <typename T, typename R>
void default_get_range(const R& reader, std::uint64_t start, std::span<T> output) {
  for (std::size_t i = 0; i < output.size(); ++i) {
    output[i] = reader.get_val(static_cast<std::uint32_t>(start + i));
  }
}

// Scans the rows of `rows` (its end lowered to num_vals) in increasing order.
template <typename T, typename R>
void default_get_row_ids_for_value_range(const R& reader, RangeInclusive<T> range, RowRange rows,
                                         std::vector<std::uint32_t>& hits) {
  const std::uint32_t end = std::min(rows.end, reader.num_vals());
  for (std::uint32_t row = rows.start; row < end; ++row) {
    const T value = reader.get_val(row);
    if (range.start <= value && value <= range.end) hits.push_back(row);
  }
}

// The base through which a holder inspects the concrete reader.
class ColumnValuesBase {
 public:
  virtual ~ColumnValuesBase() = default;
};

template <typename T = std::uint64_t>
class ColumnValues : public ColumnValuesBase {
 public:
  using Value = T;

  // REQUIRES: row < num_vals().
  virtual T get_val(std::uint32_t row) const = 0;
  // REQUIRES: indexes.size() == output.size().
  virtual void get_vals(std::span<const std::uint32_t> indexes, std::span<T> output) const {
    default_get_vals<T>(*this, indexes, output);
  }
  // The default stores a present value at every position.
  virtual void get_vals_opt(std::span<const std::uint32_t> indexes, std::span<std::optional<T>> output) const {
    default_get_vals_opt<T>(*this, indexes, output);
  }
  virtual void get_range(std::uint64_t start, std::span<T> output) const { default_get_range<T>(*this, start, output); }
  // Appends, in increasing order, the rows of `rows` whose value lies in
  // `range`. Callers pass an empty `hits`.
  virtual void get_row_ids_for_value_range(RangeInclusive<T> range, RowRange rows,
                                           std::vector<std::uint32_t>& hits) const {
    default_get_row_ids_for_value_range<T>(*this, range, rows, hits);
  }
  virtual T min_value() const = 0;
  virtual T max_value() const = 0;
  virtual std::uint32_t num_vals() const = 0;
  virtual BoxedIter<T> iter() const {
    return make_row_iter<T>([this](std::uint32_t row) { return get_val(row); }, num_vals());
  }
};

template <typename T = std::uint64_t>
using SharedColumnValues = std::shared_ptr<const ColumnValues<T>>;

}  // namespace orvane
