#include "voreldb/reader/sorted_run_iterator.h"

#include <utility>

#include "base/program_fault.h"
#include "base/try.h"

namespace voreldb {

using quarn::base::ByteView;
using quarn::base::compare_bytes;

namespace {

ByteView start_key_of(const SsTableView& view) {
  quarn::base::check_invariant(!view.sst.id.is_wal(), "sorted run view must be a compacted table");
  quarn::base::check_invariant(view.effective_range.start.kind == BytesRange::Bound::Kind::Included,
                               "Invalid start bound");
  return ByteView(view.effective_range.start.key.data(), view.effective_range.start.key.size());
}

// True when `key` lies at or beyond `target` in iteration order: the rows a
// seek to `target` keeps.
bool at_or_after(ByteView key, ByteView target, IterationOrder order) {
  const auto cmp = compare_bytes(key, target);
  return order == IterationOrder::Ascending ? cmp >= 0 : cmp <= 0;
}

}  // namespace

// ---- SortedRunView ----------------------------------------------------------

SortedRunView SortedRunView::owned(BytesRange range, std::deque<SsTableView> tables) {
  SortedRunView view(std::move(range), true);
  view.owned_ = std::move(tables);
  return view;
}

SortedRunView SortedRunView::borrowed(BytesRange range, std::deque<const SsTableView*> tables) {
  SortedRunView view(std::move(range), false);
  view.borrowed_ = std::move(tables);
  return view;
}

std::optional<ByteView> SortedRunView::peek_start_key(IterationOrder order) const {
  if (size() == 0) return std::nullopt;
  return start_key_of(at(order == IterationOrder::Ascending ? 0 : size() - 1));
}

std::optional<SstView> SortedRunView::pop_sst(IterationOrder order) {
  const bool front = order == IterationOrder::Ascending;
  while (size() > 0) {
    const std::size_t i = front ? 0 : size() - 1;
    std::optional<BytesRange> shown = calculate_view_range(at(i), range_);
    SstView out;
    if (shown) {
      out.visible_range = std::move(*shown);
      if (is_owned_) {
        auto table = std::make_shared<const SsTableView>(std::move(owned_[i]));
        out.table = table.get();
        out.owned = std::move(table);
      } else {
        out.table = borrowed_[i];
      }
    }
    if (is_owned_) {
      front ? owned_.pop_front() : owned_.pop_back();
    } else {
      front ? borrowed_.pop_front() : borrowed_.pop_back();
    }
    if (shown) return out;
  }
  return std::nullopt;
}

// ---- SortedRunIterator ----------------------------------------------------------

SortedRunIterator::SortedRunIterator(SortedRunView view, std::shared_ptr<const TableStore> table_store,
                                     SstIteratorOptions options, std::shared_ptr<const SstFilterStats> stats)
    : view_(std::move(view)),
      table_store_(std::move(table_store)),
      options_(std::move(options)),
      stats_(std::move(stats)) {}

std::expected<SortedRunIterator, VorelDBError> SortedRunIterator::make(SortedRunView view,
                                                                       std::shared_ptr<const TableStore> table_store,
                                                                       SstIteratorOptions options,
                                                                       std::shared_ptr<const SstFilterStats> stats) {
  SortedRunIterator it(std::move(view), std::move(table_store), std::move(options), std::move(stats));
  QUARN_TRY(it.advance_table());
  return it;
}

std::expected<SortedRunIterator, VorelDBError> SortedRunIterator::new_owned(
    BytesRange range, SortedRun run, std::shared_ptr<const TableStore> table_store, SstIteratorOptions options,
    std::shared_ptr<const SstFilterStats> stats) {
  std::deque<SsTableView> tables = std::move(run).into_tables_covering_range(range);
  return make(SortedRunView::owned(std::move(range), std::move(tables)), std::move(table_store), std::move(options),
              std::move(stats));
}

std::expected<SortedRunIterator, VorelDBError> SortedRunIterator::new_owned_initialized_with_stats(
    BytesRange range, SortedRun run, std::shared_ptr<const TableStore> table_store, SstIteratorOptions options,
    std::shared_ptr<const SstFilterStats> stats) {
  auto it = QUARN_TRY(new_owned(std::move(range), std::move(run), std::move(table_store), std::move(options),
                                std::move(stats)));
  QUARN_TRY(it.init());
  return it;
}

std::expected<SortedRunIterator, VorelDBError> SortedRunIterator::new_borrowed(
    const BytesRange& range, const SortedRun& run, std::shared_ptr<const TableStore> table_store,
    SstIteratorOptions options) {
  return new_borrowed_with_stats(range, run, std::move(table_store), std::move(options), nullptr);
}

std::expected<SortedRunIterator, VorelDBError> SortedRunIterator::new_borrowed_with_stats(
    const BytesRange& range, const SortedRun& run, std::shared_ptr<const TableStore> table_store,
    SstIteratorOptions options, std::shared_ptr<const SstFilterStats> stats) {
  return make(SortedRunView::borrowed(range, run.tables_covering_range(range)), std::move(table_store),
              std::move(options), std::move(stats));
}

VoidResult SortedRunIterator::advance_table() {
  std::optional<SstView> next = view_.pop_sst(order());
  if (!next) {
    current_iter_.reset();
    current_start_.clear();
    return {};
  }
  const ByteView start = start_key_of(*next->table);
  current_start_.assign(start.begin(), start.end());
  current_iter_ = SstIterator::new_with_stats(std::move(*next), table_store_, options_, stats_);
  if (initialized_) return current_iter_->init();
  return {};
}

VoidResult SortedRunIterator::init() {
  if (initialized_) return {};
  if (current_iter_) QUARN_TRY(current_iter_->init());
  initialized_ = true;
  return {};
}

RowResult SortedRunIterator::next_raw() {
  while (current_iter_) {
    auto row = QUARN_TRY(current_iter_->next());
    if (row) return row;
    QUARN_TRY(advance_table());
  }
  return std::nullopt;
}

RowResult SortedRunIterator::next() {
  if (!initialized_) return std::unexpected(VorelDBError(VorelDBError::Code::IteratorNotInitialized));
  if (order() == IterationOrder::Ascending) return next_raw();
  return next_descending();
}

// Gathers every row of the next key, crossing into lower tables while they
// continue the key; a lower table holds the newer versions, so its rows go
// first.
RowResult SortedRunIterator::next_descending() {
  if (descending_buffer_.empty()) {
    std::optional<RowEntry> first;
    if (held_) {
      first = std::move(held_);
      held_.reset();
    } else {
      first = QUARN_TRY(next_raw());
    }
    if (!first) return std::nullopt;
    const quarn::base::Bytes key = first->key;
    std::vector<std::vector<RowEntry>> per_table(1);
    per_table.back().push_back(std::move(*first));
    while (current_iter_) {
      auto row = QUARN_TRY(current_iter_->next());
      if (!row) {
        QUARN_TRY(advance_table());
        per_table.emplace_back();
        continue;
      }
      if (compare_bytes(row->key, key) != 0) {
        held_ = std::move(*row);
        break;
      }
      per_table.back().push_back(std::move(*row));
    }
    for (auto table = per_table.rbegin(); table != per_table.rend(); ++table) {
      for (RowEntry& row : *table) descending_buffer_.push_back(std::move(row));
    }
  }
  RowEntry row = std::move(descending_buffer_.front());
  descending_buffer_.pop_front();
  return row;
}

VoidResult SortedRunIterator::seek(ByteView next_key) {
  if (!initialized_) return std::unexpected(VorelDBError(VorelDBError::Code::IteratorNotInitialized));
  if (order() == IterationOrder::Ascending) {
    while (true) {
      auto front = view_.peek_start_key(order());
      if (!front || compare_bytes(*front, next_key) >= 0) break;
      QUARN_TRY(advance_table());
    }
    if (!current_iter_) return {};
    return current_iter_->seek(next_key);
  }
  // Rows read ahead that the seek keeps are still the next rows to hand
  // out; everything the table iterators hold comes after them.
  while (!descending_buffer_.empty() && !at_or_after(descending_buffer_.front().key, next_key, order())) {
    descending_buffer_.pop_front();
  }
  if (!descending_buffer_.empty()) return {};
  if (held_) {
    if (at_or_after(held_->key, next_key, order())) return {};
    held_.reset();
  }
  while (current_iter_ && compare_bytes(current_start_, next_key) > 0) QUARN_TRY(advance_table());
  if (!current_iter_) return {};
  return current_iter_->seek(next_key);
}

}  // namespace voreldb
