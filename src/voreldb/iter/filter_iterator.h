// Hands on only the rows a predicate accepts. `new_with_max_seq` installs a
// read's sequence bound: rows written after it are hidden.
//
// Thread-safety: thread-compatible.
#pragma once

#include <functional>
#include <optional>

#include "voreldb/iter/row_iterator.h"

namespace voreldb {

class FilterIterator final : public RowEntryIterator {
 public:
  using Predicate = std::function<bool(const RowEntry&)>;

  FilterIterator(BoxedRowEntryIterator inner, Predicate predicate)
      : inner_(std::move(inner)), predicate_(std::move(predicate)) {}

  // Accepts rows whose `seq` is at most `max_seq`; every row without a bound.
  static FilterIterator new_with_max_seq(BoxedRowEntryIterator inner, std::optional<std::uint64_t> max_seq);

  VoidResult init() override { return inner_->init(); }
  RowResult next() override;
  VoidResult seek(quarn::base::ByteView key) override { return inner_->seek(key); }

 private:
  BoxedRowEntryIterator inner_;
  Predicate predicate_;
};

}  // namespace voreldb
