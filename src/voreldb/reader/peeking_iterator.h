// Wraps a tracked row iterator and shows its next row without consuming it.
//
// Thread-safety: thread-compatible; one owner drives the iterator.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "voreldb/iter/row_iterator.h"

namespace voreldb {

class PeekingIterator final : public RowEntryIterator {
 public:
  explicit PeekingIterator(std::unique_ptr<TrackedRowEntryIterator> iterator) : iterator_(std::move(iterator)) {}

  // The next row, kept for the following `next`; none at the end. An error
  // of the inner iterator is passed on and nothing is kept.
  std::expected<const RowEntry*, VorelDBError> peek() {
    if (!has_peeked_) {
      auto row = QUARN_TRY(iterator_->next());
      peeked_row_ = std::move(row);
      has_peeked_ = true;
    }
    return peeked_row_ ? &*peeked_row_ : nullptr;
  }

  VoidResult init() override { return iterator_->init(); }
  RowResult next() override {
    if (!has_peeked_) return iterator_->next();
    has_peeked_ = false;
    std::optional<RowEntry> row = std::move(peeked_row_);
    peeked_row_.reset();
    return row;
  }
  VoidResult seek(quarn::base::ByteView next_key) override {
    peeked_row_.reset();
    has_peeked_ = false;
    return iterator_->seek(next_key);
  }
  std::uint64_t bytes_processed() const { return iterator_->bytes_processed(); }

 private:
  std::optional<RowEntry> peeked_row_;
  std::unique_ptr<TrackedRowEntryIterator> iterator_;
  bool has_peeked_ = false;
};

}  // namespace voreldb
