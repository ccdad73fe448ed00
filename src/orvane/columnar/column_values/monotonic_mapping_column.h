// Shows a reader of Input values as a ColumnValues of Mapping::Output:
// values pass forward through `apply`, range bounds backward through
// `invert`. The inner reader is either a concrete reader held by value (its
// per-value reads are compiled into the wrapper's loops) or a shared handle
// on a ColumnValues of Input (one virtual call per value).
//
// Thread-safety: immutable; safe for concurrent access.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvane/columnar/column_values/column_values.h"

namespace orvane {

namespace detail {
template <typename T>
struct IsSharedPtr : std::false_type {};
template <typename T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
}  // namespace detail

template <typename Inner, typename Mapping, typename Input>
class MonotonicMappingColumn final : public ColumnValues<typename Mapping::Output> {
 public:
  using Output = typename Mapping::Output;

  explicit MonotonicMappingColumn(Inner inner) : inner_(std::move(inner)) {}

  // The inner reader.
  const auto& inner() const {
    if constexpr (detail::IsSharedPtr<Inner>::value) {
      return *inner_;
    } else {
      return inner_;
    }
  }

  Output get_val(std::uint32_t row) const override { return Mapping::apply(inner().get_val(row)); }
  void get_vals(std::span<const std::uint32_t> indexes, std::span<Output> output) const override {
    default_get_vals<Output>(*this, indexes, output);
  }
  void get_vals_opt(std::span<const std::uint32_t> indexes, std::span<std::optional<Output>> output) const override {
    default_get_vals_opt<Output>(*this, indexes, output);
  }
  void get_range(std::uint64_t start, std::span<Output> output) const override {
    default_get_range<Output>(*this, start, output);
  }
  // The bounds reach the inner reader as `invert` gives them, unchecked.
  void get_row_ids_for_value_range(RangeInclusive<Output> range, RowRange rows,
                                   std::vector<std::uint32_t>& hits) const override {
    inner().get_row_ids_for_value_range(RangeInclusive<Input>{Mapping::invert(range.start), Mapping::invert(range.end)},
                                         rows, hits);
  }
  Output min_value() const override { return Mapping::apply(inner().min_value()); }
  Output max_value() const override { return Mapping::apply(inner().max_value()); }
  std::uint32_t num_vals() const override { return inner().num_vals(); }
  BoxedIter<Output> iter() const override {
    if constexpr (detail::IsSharedPtr<Inner>::value) {
      return map_iter<Output, Input>(inner_->iter(), [](const Input& value) { return Mapping::apply(value); });
    } else {
      // Concrete readers are read row by row without a virtual call.
      const Inner* inner = &inner_;
      return make_row_iter<Output>([inner](std::uint32_t row) { return Mapping::apply(inner->get_val(row)); },
                                   inner_.num_vals());
    }
  }

 private:
  Inner inner_;
};

}  // namespace orvane
