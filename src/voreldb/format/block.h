// Data blocks of a sorted table and their two row formats.
//
// Encoded block (both formats, integers big-endian):
//   data (rows back to back) | n offsets, u16 each | n, u16
// Format 1 keeps one offset per row and V0 rows whose keys are compressed
// against the block's first key. Format 2 keeps one offset per restart row
// (every `restart_interval` rows) and V2 rows whose keys are compressed
// against the previous row's key; restart rows carry their full key.
//
// V0 row: key_prefix_len u16 | suffix_len u16 | suffix | seq u64 | flags u8 |
//         [expire_ts i64] | [create_ts i64] | [value_len u32 | value]
// V2 row: varint shared | varint unshared | varint value_len | suffix | value |
//         seq u64 | flags u8 | [expire_ts i64] | [create_ts i64]
// Flags: 0x01 tombstone, 0x02 has expire_ts, 0x04 has create_ts, 0x08 merge.
//
// Decoders take stored bytes and answer a data error for anything malformed;
// decoded rows and blocks are views into the buffer they came from.
//
// Thread-safety: a Block is immutable and may be shared; builders belong to
// one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "voreldb/error.h"
#include "voreldb/format/row_entry.h"

namespace voreldb {

// Length of the longest common prefix of a and b.
std::size_t compute_prefix(quarn::base::ByteView a, quarn::base::ByteView b);

struct RowFlags {
  static constexpr std::uint8_t TOMBSTONE = 0x01;
  static constexpr std::uint8_t HAS_EXPIRE_TS = 0x02;
  static constexpr std::uint8_t HAS_CREATE_TS = 0x04;
  static constexpr std::uint8_t MERGE_OPERAND = 0x08;
  static constexpr std::uint8_t KNOWN = 0x0F;

  // The flags byte of a row, derived from its value kind and timestamps.
  static std::uint8_t of(const RowEntry& row);
};

class Block {
 public:
  Block() = default;
  Block(quarn::base::Bytes data, std::vector<std::uint16_t> offsets)
      : data_(std::move(data)), offsets_(std::move(offsets)) {}

  const quarn::base::Bytes& data() const { return data_; }
  const std::vector<std::uint16_t>& offsets() const { return offsets_; }

  // data | offsets | count.
  quarn::base::Bytes encode() const;
  // Splits encoded bytes into rows region and offsets; `data` is a view into
  // `bytes`. A block shorter than its count claims, or an offset outside the
  // rows region, is a data error.
  static std::expected<Block, VorelDBError> decode(const quarn::base::Bytes& bytes);

  // The copy held by caches: rows in a buffer of exactly their size.
  Block clamp_allocated_size() const;

  friend bool operator==(const Block&, const Block&) = default;

 private:
  quarn::base::Bytes data_;
  std::vector<std::uint16_t> offsets_;
};

// Format-1 builder: V0 rows, one offset per row.
class BlockBuilderV1 {
 public:
  explicit BlockBuilderV1(std::size_t block_size) : block_size_(block_size) {}

  bool would_fit(const RowEntry& row) const;
  // True when appended, false when the row does not fit (nothing changes),
  // EmptyKey for an empty key.
  std::expected<bool, VorelDBError> add(const RowEntry& row);
  bool is_empty() const { return offsets_.empty(); }
  std::expected<Block, VorelDBError> build() &&;

 private:
  std::size_t row_size(const RowEntry& row, std::size_t prefix) const;

  std::vector<std::uint16_t> offsets_;
  std::vector<std::uint8_t> data_;
  std::vector<std::uint8_t> first_key_;
  std::size_t block_size_;
};

// Format-2 builder: V2 rows with restart points.
class BlockBuilderV2 {
 public:
  static constexpr std::size_t kDefaultRestartInterval = 16;

  BlockBuilderV2(std::size_t block_size, std::size_t restart_interval)
      : block_size_(block_size), restart_interval_(restart_interval) {}

  bool would_fit(const RowEntry& row) const;
  std::expected<bool, VorelDBError> add(const RowEntry& row);
  bool is_empty() const { return count_ == 0; }
  std::expected<Block, VorelDBError> build() &&;
  // Bytes the row would take as the next row of this block.
  std::size_t entry_encoded_size(const RowEntry& row) const;

 private:
  bool is_restart_row() const;

  std::vector<std::uint8_t> data_;
  std::vector<std::uint16_t> restarts_;
  std::vector<std::uint8_t> last_key_;
  std::size_t block_size_;
  std::size_t restart_interval_;
  std::size_t count_ = 0;
};

// Holds the builder of one block format.
class BlockBuilder {
 public:
  explicit BlockBuilder(BlockBuilderV1 b) : inner_(std::move(b)) {}
  explicit BlockBuilder(BlockBuilderV2 b) : inner_(std::move(b)) {}

  bool would_fit(const RowEntry& row) const;
  std::expected<bool, VorelDBError> add(const RowEntry& row);
  bool is_empty() const;
  std::expected<Block, VorelDBError> build() &&;

 private:
  std::variant<BlockBuilderV1, BlockBuilderV2> inner_;
};

// Unsigned LEB128 of a 32-bit value.
std::size_t varint_len(std::uint32_t value);
void put_varint(std::vector<std::uint8_t>& out, std::uint32_t value);

// A decoded V0 row; suffix and value are views into the block.
struct SstRowEntry {
  std::size_t key_prefix_len = 0;
  quarn::base::Bytes key_suffix;
  std::uint64_t seq = 0;
  std::optional<std::int64_t> expire_ts;
  std::optional<std::int64_t> create_ts;
  ValueDeletable value = ValueDeletable::tombstone();

  // The first key_prefix_len bytes of the block's first key, then the suffix.
  // A prefix longer than the first key is a data error.
  std::expected<quarn::base::Bytes, VorelDBError> restore_full_key(quarn::base::ByteView first_key) const;
};

// A decoded V2 row.
struct SstRowEntryV2 {
  std::uint32_t shared_bytes = 0;
  quarn::base::Bytes key_suffix;
  std::uint64_t seq = 0;
  std::optional<std::int64_t> expire_ts;
  std::optional<std::int64_t> create_ts;
  ValueDeletable value = ValueDeletable::tombstone();

  // The first shared_bytes bytes of the previous row's full key, then the
  // suffix. A prefix longer than the previous key is a data error.
  std::expected<quarn::base::Bytes, VorelDBError> restore_full_key(quarn::base::ByteView previous_key) const;
};

// Reads rows from the front of a buffer; the buffer advances past each row.
struct SstRowCodecV0 {
  static std::expected<SstRowEntry, VorelDBError> decode(quarn::base::Bytes& buffer);
};

struct SstRowCodecV2 {
  static void encode(std::vector<std::uint8_t>& output, const SstRowEntryV2& row);
  static std::expected<SstRowEntryV2, VorelDBError> decode(quarn::base::Bytes& buffer);
  // (shared_bytes, key_suffix) without reading the rest of the row.
  static std::expected<std::pair<std::uint32_t, quarn::base::Bytes>, VorelDBError> decode_key_only(
      quarn::base::Bytes& buffer);
  static std::expected<std::uint8_t, VorelDBError> decode_flags(std::uint8_t byte);
};

}  // namespace voreldb
