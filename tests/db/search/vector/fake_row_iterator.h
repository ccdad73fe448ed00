// A row iterator over a fixed list of rows, for feeding the vector row scans
// keys that a real prefix scan would never return.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "voreldb/iter/row_iterator.h"
#include "voreldb/public_error.h"

namespace quarn::db::search::vector::testing {

class FakeRowIterator {
 public:
  explicit FakeRowIterator(std::vector<voreldb::KeyValue> rows) : rows_(std::move(rows)) {}
  std::expected<std::optional<voreldb::KeyValue>, voreldb::Error> next() {
    if (at_ == rows_.size()) return std::nullopt;
    return rows_[at_++];
  }

 private:
  std::vector<voreldb::KeyValue> rows_;
  std::size_t at_ = 0;
};

inline voreldb::KeyValue key_value(base::Bytes key, base::Bytes value = {}) {
  voreldb::KeyValue out;
  out.key = std::move(key);
  out.value = std::move(value);
  return out;
}

}  // namespace quarn::db::search::vector::testing
