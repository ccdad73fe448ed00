// A row iterator over a fixed list of rows, for feeding the vector row scans
// keys that a real prefix scan would never return.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// The rows of a fuzz input: each a length byte and that many key bytes,
// then a length byte and that many value bytes; a short tail is cut.
inline std::vector<voreldb::KeyValue> rows_of_fuzz_input(const std::uint8_t* data, std::size_t size) {
  const auto take = [&]() {
    if (size == 0) return base::Bytes();
    const std::size_t length = std::min<std::size_t>(data[0], size - 1);
    base::Bytes out = base::Bytes::copy_from({data + 1, length});
    data += length + 1;
    size -= length + 1;
    return out;
  };
  std::vector<voreldb::KeyValue> rows;
  while (size > 0) {
    base::Bytes key = take();
    base::Bytes value = take();
    rows.push_back(key_value(std::move(key), std::move(value)));
  }
  return rows;
}

}  // namespace quarn::db::search::vector::testing
