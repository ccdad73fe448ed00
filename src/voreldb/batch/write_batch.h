// The puts, deletes and merge operands that one write applies atomically,
// and the row iterator over them.
//
// Keys are ordered bytewise; each key keeps its operations in the order they
// were added. A put or a delete replaces every earlier operation of its key;
// a merge operand is appended. The batch owns its keys and values as shared
// byte strings, so the rows it hands out copy no bytes.
//
// Thread-safety: thread-compatible; a batch and its iterators are used by one
// owner at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "voreldb/bytes_range.h"
#include "voreldb/iter/row_iterator.h"

namespace voreldb {

// Hash of a byte string, for the key sets of batches and transactions.
struct BytesHash {
  std::size_t operator()(const quarn::base::Bytes& bytes) const noexcept;
};
using KeySet = std::unordered_set<quarn::base::Bytes, BytesHash>;

// How long a written row lives.
struct Ttl {
  enum class Kind : std::uint8_t { Default, NoExpiry, ExpireAfter, ExpireAt };
  Kind kind = Kind::Default;
  // Milliseconds after the create time for ExpireAfter (as u64); the expire
  // time itself for ExpireAt.
  std::uint64_t after_ms = 0;
  std::int64_t at_ms = 0;

  static Ttl default_ttl() { return {}; }
  static Ttl no_expiry() { return {Kind::NoExpiry}; }
  static Ttl expire_after(std::uint64_t ms) { return {Kind::ExpireAfter, ms, 0}; }
  static Ttl expire_at(std::int64_t ts) { return {Kind::ExpireAt, 0, ts}; }
  friend bool operator==(const Ttl&, const Ttl&) = default;
};

struct PutOptions {
  Ttl ttl;
  friend bool operator==(const PutOptions&, const PutOptions&) = default;
};

struct MergeOptions {
  Ttl ttl;
  friend bool operator==(const MergeOptions&, const MergeOptions&) = default;
};

struct WriteOp {
  enum class Kind : std::uint8_t { Put, Delete, Merge };
  Kind kind = Kind::Delete;
  quarn::base::Bytes value;  // empty for Delete
  Ttl ttl;                   // of the put or merge

  static WriteOp put(quarn::base::Bytes value, PutOptions options) { return {Kind::Put, std::move(value), options.ttl}; }
  static WriteOp del() { return {}; }
  static WriteOp merge(quarn::base::Bytes value, MergeOptions options) {
    return {Kind::Merge, std::move(value), options.ttl};
  }
  friend bool operator==(const WriteOp&, const WriteOp&) = default;
};

// The newest operation of a key in a batch.
struct LatestWrite {
  enum class Kind : std::uint8_t { Value, Deleted, Merge };
  Kind kind = Kind::Deleted;
  quarn::base::Bytes value;  // set for Value
  friend bool operator==(const LatestWrite&, const LatestWrite&) = default;
};

// Why a put or delete was refused; the batch is left unchanged.
using WriteBatchResult = std::expected<void, std::string>;

inline constexpr std::size_t kMaxKeySize = 65535;
inline constexpr std::uint64_t kMaxValueSize = 4294967295ULL;

class WriteBatch {
 public:
  // Operations of one key, oldest first. Puts and deletes leave exactly one.
  using OpList = std::vector<WriteOp>;
  using OpMap = std::map<quarn::base::Bytes, OpList>;

  WriteBatch() = default;

  // Copies key and value, then puts them.
  WriteBatchResult put_with_options(quarn::base::ByteView key, quarn::base::ByteView value, PutOptions options = {});
  // Keeps the given byte strings. Refused with "key cannot be empty", "key
  // size must be <= u16::MAX" or "value size must be <= u32::MAX".
  WriteBatchResult put_bytes_with_options(quarn::base::Bytes key, quarn::base::Bytes value, PutOptions options = {});
  // Refused for the same key sizes as a put.
  WriteBatchResult del(quarn::base::ByteView key);
  // Appends a merge operand to the key's operations and sets has_merge.
  WriteBatchResult merge_with_options(quarn::base::ByteView key, quarn::base::ByteView operand,
                                      MergeOptions options = {});

  // The distinct keys of the batch (shared copies).
  KeySet keys() const;
  // The newest operation of the key; none when the batch does not hold it.
  std::optional<LatestWrite> lookup_latest_for_key(quarn::base::ByteView key) const;

  const OpMap& ops() const { return ops_; }
  std::uint64_t op_count() const { return op_count_; }
  bool has_merge() const { return has_merge_; }
  bool is_empty() const { return op_count_ == 0; }

 private:
  static WriteBatchResult check_key(std::size_t key_size);
  // Replaces every operation of the key with `op`.
  void replace(quarn::base::Bytes key, WriteOp op);

  OpMap ops_;
  std::uint64_t op_count_ = 0;
  bool has_merge_ = false;
};

// The row one operation becomes. Without `now` the row carries no
// timestamps; a TTL past i64::MAX, or one whose expire time would overflow,
// gives no expire time.
RowEntry write_op_to_row_entry(const quarn::base::Bytes& key, const WriteOp& op, std::uint64_t seq,
                               std::optional<std::int64_t> now, std::optional<std::uint64_t> default_ttl);

// The rows of one range of a batch, materialised at creation: keys in the
// iteration order, the operations of a key newest first, all at `seq`.
// Operations added to the batch later are not seen.
class WriteBatchIterator final : public RowEntryIterator {
 public:
  WriteBatchIterator(const WriteBatch& batch, const BytesRange& range, IterationOrder order, std::uint64_t seq,
                     std::optional<std::int64_t> now = std::nullopt,
                     std::optional<std::uint64_t> default_ttl = std::nullopt);

  VoidResult init() override { return {}; }
  RowResult next() override;
  // Drops the rows before `target` in iteration order and holds the first
  // that is not; never moves backwards.
  VoidResult seek(quarn::base::ByteView target) override;

 private:
  std::vector<RowEntry> rows_;
  std::size_t pos_ = 0;
  std::optional<RowEntry> held_;
  IterationOrder order_;
};

}  // namespace voreldb
