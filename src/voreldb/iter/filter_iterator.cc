#include "voreldb/iter/filter_iterator.h"

namespace voreldb {

FilterIterator FilterIterator::new_with_max_seq(BoxedRowEntryIterator inner, std::optional<std::uint64_t> max_seq) {
  if (!max_seq) return FilterIterator(std::move(inner), [](const RowEntry&) { return true; });
  return FilterIterator(std::move(inner), [bound = *max_seq](const RowEntry& row) { return row.seq <= bound; });
}

RowResult FilterIterator::next() {
  while (true) {
    auto row = QUARN_TRY(inner_->next());
    if (!row || predicate_(*row)) return row;
  }
}

}  // namespace voreldb
