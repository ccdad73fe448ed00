#include "voreldb/iter/merge_iterator.h"

#include <algorithm>

namespace voreldb {

using quarn::base::ByteView;
using quarn::base::compare_bytes;

MergeIterator::MergeIterator(std::vector<BoxedRowEntryIterator> sources, IterationOrder order)
    : iterators_(std::move(sources)), order_(order) {}

bool MergeIterator::after(const Entry& a, const Entry& b) const {
  const auto by_key = compare_bytes(a.row.key, b.row.key);
  if (by_key != 0) return order_ == IterationOrder::Ascending ? by_key > 0 : by_key < 0;
  if (a.row.seq != b.row.seq) return a.row.seq < b.row.seq;
  return a.index > b.index;
}

void MergeIterator::push(Entry entry) {
  heap_.push_back(std::move(entry));
  std::push_heap(heap_.begin(), heap_.end(), [this](const Entry& a, const Entry& b) { return after(a, b); });
}

std::optional<MergeIterator::Entry> MergeIterator::pop() {
  if (heap_.empty()) return std::nullopt;
  std::pop_heap(heap_.begin(), heap_.end(), [this](const Entry& a, const Entry& b) { return after(a, b); });
  Entry entry = std::move(heap_.back());
  heap_.pop_back();
  return entry;
}

VoidResult MergeIterator::init() {
  if (initialized_) return {};
  auto sources = std::move(iterators_);
  iterators_.clear();
  for (std::size_t i = 0; i < sources.size(); ++i) {
    auto& source = sources[i];
    QUARN_TRY(source->init());
    auto row = QUARN_TRY(source->next());
    if (row) push(Entry{std::move(*row), std::move(source), i});
  }
  current_ = pop();
  initialized_ = true;
  return {};
}

RowResult MergeIterator::advance() {
  if (!current_) return std::nullopt;
  Entry entry = std::move(*current_);
  current_.reset();
  RowEntry out = std::move(entry.row);
  auto next_row = entry.source->next();
  if (!next_row) return std::unexpected(std::move(next_row).error());
  if (*next_row) {
    entry.row = std::move(**next_row);
    push(std::move(entry));
  }
  current_ = pop();
  bytes_processed_ += row_bytes(out);
  return out;
}

RowResult MergeIterator::next() {
  if (!initialized_) return std::unexpected(VorelDBError(VorelDBError::Code::IteratorNotInitialized));
  auto first = QUARN_TRY(advance());
  if (!dedup_ || !first || first->value.kind() == ValueDeletable::Kind::Merge) return first;
  // A value or tombstone hides every older row of its key.
  while (current_ && current_->row.key == first->key) {
    QUARN_TRY(advance());
  }
  return first;
}

std::expected<std::optional<MergeIterator::Entry>, VorelDBError> MergeIterator::seek_entry(
    Entry entry, ByteView next_key) const {
  const auto order = compare_bytes(entry.row.key, next_key);
  // The row already lies at or past the target in the merge's direction.
  const bool in_place = order_ == IterationOrder::Ascending ? order >= 0 : order <= 0;
  if (in_place) return entry;
  QUARN_TRY(entry.source->seek(next_key));
  auto row = QUARN_TRY(entry.source->next());
  if (!row) return std::nullopt;
  entry.row = std::move(*row);
  return entry;
}

VoidResult MergeIterator::seek(ByteView next_key) {
  if (!initialized_) return std::unexpected(VorelDBError(VorelDBError::Code::IteratorNotInitialized));
  std::vector<Entry> live;
  if (current_) live.push_back(std::move(*current_));
  current_.reset();
  for (auto& entry : heap_) live.push_back(std::move(entry));
  heap_.clear();
  // Every source is repositioned before the first error is reported.
  std::vector<std::expected<std::optional<Entry>, VorelDBError>> results;
  results.reserve(live.size());
  for (auto& entry : live) results.push_back(seek_entry(std::move(entry), next_key));
  for (auto& result : results) {
    if (!result) return std::unexpected(std::move(result).error());
    if (*result) push(std::move(**result));
  }
  current_ = pop();
  return {};
}

}  // namespace voreldb
