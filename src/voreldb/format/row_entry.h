// One stored row as the table builders, block builders and filters take it.
//
// A row is a key, a sequence number, optional timestamps and a value that is
// a plain value, a merge operand or a tombstone. Keys and values share their
// buffers (`quarn::base::Bytes`), so copying a row copies no bytes.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"

namespace voreldb {

class ValueDeletable {
 public:
  enum class Kind : std::uint8_t { Value, Merge, Tombstone };

  static ValueDeletable value(quarn::base::Bytes bytes) { return {Kind::Value, std::move(bytes)}; }
  static ValueDeletable merge(quarn::base::Bytes bytes) { return {Kind::Merge, std::move(bytes)}; }
  static ValueDeletable tombstone() { return {Kind::Tombstone, {}}; }

  Kind kind() const { return kind_; }
  bool is_tombstone() const { return kind_ == Kind::Tombstone; }
  // The value bytes; empty for a tombstone.
  const quarn::base::Bytes& bytes() const { return bytes_; }
  // Length of the value, 0 for a tombstone.
  std::size_t len() const { return bytes_.size(); }
  // The payload of a value or merge operand (sharing its buffer); none for a
  // tombstone.
  std::optional<quarn::base::Bytes> as_bytes() const {
    if (kind_ == Kind::Tombstone) return std::nullopt;
    return bytes_;
  }

  friend bool operator==(const ValueDeletable&, const ValueDeletable&) = default;

 private:
  ValueDeletable(Kind kind, quarn::base::Bytes bytes) : kind_(kind), bytes_(std::move(bytes)) {}
  Kind kind_ = Kind::Tombstone;
  quarn::base::Bytes bytes_;
};

struct RowEntry {
  quarn::base::Bytes key;
  ValueDeletable value = ValueDeletable::tombstone();
  std::uint64_t seq = 0;
  std::optional<std::int64_t> create_ts;
  std::optional<std::int64_t> expire_ts;

  friend bool operator==(const RowEntry&, const RowEntry&) = default;
};

}  // namespace voreldb
