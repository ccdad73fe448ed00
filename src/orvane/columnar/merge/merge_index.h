// The column index of a merged column: its cardinality, and the merged rows
// with values and start offsets as sequences recomputed from the sources on
// every pass (nothing is collected).
//
// Cardinality of a source index: empty with 0 rows is full, empty with rows
// optional, the others their own. Stacked: the greatest of the sources'.
// Shuffled: the greatest over the rows that stay; a source without an alive
// set contributes its own, and the scan of a source stops once it reaches
// that source's own cardinality.
//
// Thread-safety: thread-compatible; refers to the source indexes and the
// order, which must outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orvane/columnar/column_index/column_index.h"
#include "orvane/columnar/column_values/iterable.h"
#include "orvane/columnar/merge/merge_row_order.h"

namespace orvane {

// A source's index with the number of rows of its source.
struct SourceIndex {
  ColumnIndex index;
  std::uint32_t num_rows = 0;
};

// The number of values of `row` in `index`.
std::uint32_t num_values_of_row(const ColumnIndex& index, std::uint32_t row);
Cardinality source_cardinality(const SourceIndex& source);

// One pass over the merged rows; `fill(segment_ord, row_id, merged_row,
// out)` appends the row's items to `out`.
template <typename T, typename Fill>
class MergedRowsIter final : public Iter<T> {
 public:
  MergedRowsIter(const MergeRowOrder& order, std::span<const SourceIndex> sources, Fill fill,
                 std::optional<T> first = std::nullopt)
      : order_(&order), sources_(sources), fill_(std::move(fill)), first_(first) {}

  std::optional<T> next() override {
    if (first_) return std::exchange(first_, std::nullopt);
    while (pos_ >= buffer_.size()) {
      buffer_.clear();
      pos_ = 0;
      if (!step()) return std::nullopt;
    }
    return buffer_[pos_++];
  }

 private:
  // Fills the buffer from the next merged row; false at the end.
  bool step() {
    if (const auto* stack = order_->stacked()) {
      while (segment_ < sources_.size() && row_ >= sources_[segment_].num_rows) {
        ++segment_;
        row_ = 0;
      }
      if (segment_ >= sources_.size()) return false;
      fill_(static_cast<std::uint32_t>(segment_), row_, stack->start_of(segment_) + row_, buffer_);
      ++row_;
      return true;
    }
    const auto& rows = order_->shuffled()->new_row_id_to_old_row_id;
    if (merged_ >= rows.size()) return false;
    const RowAddr addr = rows[merged_];
    fill_(addr.segment_ord, addr.row_id, static_cast<std::uint32_t>(merged_), buffer_);
    ++merged_;
    return true;
  }

  const MergeRowOrder* order_;
  std::span<const SourceIndex> sources_;
  Fill fill_;
  std::optional<T> first_;
  std::vector<T> buffer_;
  std::size_t pos_ = 0;
  std::size_t segment_ = 0;
  std::uint32_t row_ = 0;
  std::size_t merged_ = 0;
};

// An Iterable over the merged rows built from a fill function.
template <typename T, typename Fill>
class MergedRowsIterable final : public Iterable<T> {
 public:
  MergedRowsIterable(const MergeRowOrder& order, std::span<const SourceIndex> sources, Fill fill,
                     std::optional<T> first = std::nullopt)
      : order_(&order), sources_(sources), fill_(std::move(fill)), first_(first) {}
  BoxedIter<T> boxed_iter() const override {
    return std::make_unique<MergedRowsIter<T, Fill>>(*order_, sources_, fill_, first_);
  }

 private:
  const MergeRowOrder* order_;
  std::span<const SourceIndex> sources_;
  Fill fill_;
  std::optional<T> first_;
};

// The merged index: owns the sequences that its serializable form names.
class MergedColumnIndex {
 public:
  const SerializableColumnIndex& serializable() const { return serializable_; }
  Cardinality cardinality() const { return serializable_.get_cardinality(); }

 private:
  friend MergedColumnIndex merge_column_index(std::span<const SourceIndex> sources, const MergeRowOrder& order);
  std::unique_ptr<Iterable<std::uint32_t>> rows_with_values_;
  std::unique_ptr<Iterable<std::uint32_t>> start_offsets_;
  SerializableColumnIndex serializable_;
};

// The cardinality of the merged column.
Cardinality merged_cardinality(std::span<const SourceIndex> sources, const MergeRowOrder& order);
// REQUIRES: the order fits the sources (check_merge_row_order).
MergedColumnIndex merge_column_index(std::span<const SourceIndex> sources, const MergeRowOrder& order);

}  // namespace orvane
