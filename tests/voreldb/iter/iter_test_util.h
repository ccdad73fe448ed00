// Small row sources and helpers shared by the iterator tests.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "voreldb/iter/row_iterator.h"
#include "support/error_of.h"
#include "voreldb/metrics.h"

namespace voreldb {

// Readable failure output for row comparisons.
inline void PrintTo(const RowEntry& row, std::ostream* out) {
  static constexpr const char* kKinds[] = {"Value", "Merge", "Tombstone"};
  *out << "(" << row.key.as_string_view() << ", " << row.seq << ", " << kKinds[static_cast<int>(row.value.kind())]
       << " " << row.value.bytes().as_string_view() << ", create " << row.create_ts.value_or(-1) << ", expire "
       << row.expire_ts.value_or(-1) << ")";
}

}  // namespace voreldb

namespace voreldb::iter_test {

using quarn::testing_support::error_of;
using Rows = std::vector<RowEntry>;
using KS = std::vector<std::pair<std::string, std::uint64_t>>;
constexpr auto kAsc = IterationOrder::Ascending;
constexpr auto kDesc = IterationOrder::Descending;

inline quarn::base::Bytes b(std::string_view text) { return quarn::base::Bytes::from_string(text); }

inline RowEntry value_row(std::string_view key, std::uint64_t seq, std::string_view value = "v") {
  return RowEntry{b(key), ValueDeletable::value(b(value)), seq, std::nullopt, std::nullopt};
}
inline RowEntry merge_row(std::string_view key, std::uint64_t seq, std::string_view value = "m") {
  return RowEntry{b(key), ValueDeletable::merge(b(value)), seq, std::nullopt, std::nullopt};
}
inline RowEntry tombstone_row(std::string_view key, std::uint64_t seq) {
  return RowEntry{b(key), ValueDeletable::tombstone(), seq, std::nullopt, std::nullopt};
}

// (key, seq) pairs of a row list, for compact expectations.
inline std::vector<std::pair<std::string, std::uint64_t>> key_seqs(const std::vector<RowEntry>& rows) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const auto& row : rows) out.emplace_back(std::string(row.key.as_string_view()), row.seq);
  return out;
}

// Counts what the test looks at; shared so the test keeps it after handing
// the source to a stack.
struct SourceProbe {
  int next_calls = 0;
  int seek_calls = 0;
  bool exhausted_then_called = false;
};

// Rows given in iteration order; seek follows the order given.
class VecIterator final : public RowEntryIterator {
 public:
  explicit VecIterator(std::vector<RowEntry> rows, IterationOrder order = IterationOrder::Ascending,
                       std::shared_ptr<SourceProbe> probe = std::make_shared<SourceProbe>())
      : rows_(std::move(rows)), order_(order), probe_(std::move(probe)) {}

  VoidResult init() override { return {}; }
  RowResult next() override {
    ++probe_->next_calls;
    if (fail_at_ && pos_ == *fail_at_) return std::unexpected(VorelDBError(VorelDBError::Code::EmptyBlock));
    if (pos_ >= rows_.size()) {
      if (done_) probe_->exhausted_then_called = true;
      done_ = true;
      return std::nullopt;
    }
    return rows_[pos_++];
  }
  VoidResult seek(quarn::base::ByteView key) override {
    ++probe_->seek_calls;
    while (pos_ < rows_.size()) {
      const auto order = quarn::base::compare_bytes(rows_[pos_].key, key);
      if (order_ == IterationOrder::Ascending ? order >= 0 : order <= 0) break;
      ++pos_;
    }
    return {};
  }
  // `next` fails with EmptyBlock once it reaches row `index`.
  void fail_at(std::size_t index) { fail_at_ = index; }

 private:
  std::vector<RowEntry> rows_;
  std::size_t pos_ = 0;
  bool done_ = false;
  std::optional<std::size_t> fail_at_;
  IterationOrder order_;
  std::shared_ptr<SourceProbe> probe_;
};

inline BoxedRowEntryIterator boxed(std::vector<RowEntry> rows, IterationOrder order = IterationOrder::Ascending,
                                   std::shared_ptr<SourceProbe> probe = std::make_shared<SourceProbe>()) {
  return std::make_unique<VecIterator>(std::move(rows), order, std::move(probe));
}

inline std::expected<std::vector<RowEntry>, VorelDBError> drain(RowEntryIterator& it) {
  std::vector<RowEntry> out;
  while (true) {
    auto row = it.next();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    out.push_back(std::move(**row));
  }
}

class TestCounter final : public CounterFn {
 public:
  void increment(std::uint64_t value) override { total += value; }
  std::atomic<std::uint64_t> total{0};
};

}  // namespace voreldb::iter_test
