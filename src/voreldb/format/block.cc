#include "voreldb/format/block.h"

#include <algorithm>
#include <fmt/format.h>

#include "base/endian.h"
#include "base/program_fault.h"
#include "voreldb/format/format_errors.h"

namespace voreldb {

using quarn::base::ByteView;
using quarn::base::Bytes;

std::size_t compute_prefix(ByteView a, ByteView b) {
  const std::size_t n = std::min(a.size(), b.size());
  return static_cast<std::size_t>(std::mismatch(a.begin(), a.begin() + n, b.begin()).first - a.begin());
}

std::uint8_t RowFlags::of(const RowEntry& row) {
  std::uint8_t flags = 0;
  switch (row.value.kind()) {
    case ValueDeletable::Kind::Value: break;
    case ValueDeletable::Kind::Merge: flags = MERGE_OPERAND; break;
    case ValueDeletable::Kind::Tombstone: flags = TOMBSTONE; break;
  }
  if (row.expire_ts) flags |= HAS_EXPIRE_TS;
  if (row.create_ts) flags |= HAS_CREATE_TS;
  return flags;
}

namespace {

template <typename T>
void put_be(std::vector<std::uint8_t>& out, T value) {
  std::uint8_t buf[sizeof(T)];
  quarn::base::store_be<T>(buf, value);
  out.insert(out.end(), buf, buf + sizeof(T));
}

std::size_t timestamps_len(const RowEntry& row) {
  return (row.expire_ts ? 8 : 0) + (row.create_ts ? 8 : 0);
}

// A cursor over stored bytes; every read checks the remaining length.
class Cursor {
 public:
  explicit Cursor(const Bytes& bytes) : bytes_(bytes) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }

  template <typename T>
  std::expected<T, VorelDBError> read_be(const char* what) {
    if (remaining() < sizeof(T)) return std::unexpected(format_errors::corrupt_row(what));
    T value = quarn::base::load_be<T>(bytes_.data() + pos_);
    pos_ += sizeof(T);
    return value;
  }

  std::expected<Bytes, VorelDBError> read_bytes(std::size_t n, const char* what) {
    if (remaining() < n) return std::unexpected(format_errors::corrupt_row(what));
    Bytes out = bytes_.slice(pos_, n);
    pos_ += n;
    return out;
  }

  std::expected<std::uint32_t, VorelDBError> read_varint(const char* what) {
    std::uint32_t value = 0;
    for (int i = 0; i < 5; ++i) {
      if (remaining() == 0) return std::unexpected(format_errors::corrupt_row(what));
      const std::uint8_t byte = bytes_[pos_++];
      if (i == 4 && byte > 0x0F) return std::unexpected(format_errors::corrupt_row(what));
      value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) return value;
    }
    return std::unexpected(format_errors::corrupt_row(what));
  }

  Bytes rest() const { return bytes_.slice_from(pos_); }

 private:
  const Bytes& bytes_;
  std::size_t pos_ = 0;
};

std::expected<std::uint8_t, VorelDBError> check_flags(std::uint8_t byte) { return SstRowCodecV2::decode_flags(byte); }

std::expected<Bytes, VorelDBError> restore(ByteView reference, std::size_t prefix, const Bytes& suffix) {
  if (prefix > reference.size()) return std::unexpected(format_errors::corrupt_row("key prefix longer than reference key"));
  std::vector<std::uint8_t> key;
  key.reserve(prefix + suffix.size());
  key.insert(key.end(), reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(prefix));
  key.insert(key.end(), suffix.begin(), suffix.end());
  return Bytes(std::move(key));
}

}  // namespace

// ---- Block ----------------------------------------------------------------

Bytes Block::encode() const {
  std::vector<std::uint8_t> out;
  out.reserve(data_.size() + 2 * offsets_.size() + 2);
  out.insert(out.end(), data_.begin(), data_.end());
  for (std::uint16_t off : offsets_) put_be<std::uint16_t>(out, off);
  put_be<std::uint16_t>(out, static_cast<std::uint16_t>(offsets_.size()));
  return Bytes(std::move(out));
}

std::expected<Block, VorelDBError> Block::decode(const Bytes& bytes) {
  if (bytes.size() < 2) return std::unexpected(format_errors::corrupt_block("block shorter than its row count"));
  const std::size_t n = quarn::base::load_be<std::uint16_t>(bytes.data() + bytes.size() - 2);
  if (2 * n + 2 > bytes.size()) {
    return std::unexpected(format_errors::corrupt_block("offsets run past the start of the block"));
  }
  const std::size_t data_len = bytes.size() - 2 - 2 * n;
  std::vector<std::uint16_t> offsets(n);
  for (std::size_t i = 0; i < n; ++i) {
    offsets[i] = quarn::base::load_be<std::uint16_t>(bytes.data() + data_len + 2 * i);
    if (offsets[i] >= data_len) return std::unexpected(format_errors::corrupt_block("row offset outside the rows"));
  }
  return Block(bytes.slice(0, data_len), std::move(offsets));
}

Block Block::clamp_allocated_size() const {
  std::vector<std::uint16_t> offsets(offsets_.begin(), offsets_.end());
  return Block(Bytes::copy_from(data_.view()), std::move(offsets));
}

// ---- Format 1 -------------------------------------------------------------

std::size_t BlockBuilderV1::row_size(const RowEntry& row, std::size_t prefix) const {
  return (row.key.size() - prefix) + 13 + timestamps_len(row) + (row.value.is_tombstone() ? 0 : row.value.len() + 4);
}

bool BlockBuilderV1::would_fit(const RowEntry& row) const {
  if (offsets_.empty()) return true;
  const std::size_t prefix = compute_prefix(first_key_, row.key.view());
  return data_.size() + 2 * offsets_.size() + 2 + row_size(row, prefix) <= block_size_;
}

std::expected<bool, VorelDBError> BlockBuilderV1::add(const RowEntry& row) {
  if (row.key.empty()) return std::unexpected(format_errors::empty_key());
  if (!would_fit(row)) return false;
  const std::size_t prefix = compute_prefix(first_key_, row.key.view());
  if (offsets_.empty()) data_.reserve(std::max(block_size_, row_size(row, prefix)));
  const std::size_t suffix_len = row.key.size() - prefix;
  quarn::base::check_invariant(prefix <= 0xFFFF, "key_prefix_len > u16");
  quarn::base::check_invariant(suffix_len <= 0xFFFF, "key_suffix.len() > u16");
  quarn::base::check_invariant(prefix + suffix_len <= 0xFFFF, "key_prefix_len + key_suffix.len() > u16");
  quarn::base::check_invariant(row.value.len() <= 0xFFFFFFFFu, "value.len() > u32");
  quarn::base::check_invariant(data_.size() <= 0xFFFF,
                               fmt::format("Block data too large for u16 offset: {} bytes", data_.size()));
  offsets_.push_back(static_cast<std::uint16_t>(data_.size()));
  put_be<std::uint16_t>(data_, static_cast<std::uint16_t>(prefix));
  put_be<std::uint16_t>(data_, static_cast<std::uint16_t>(suffix_len));
  data_.insert(data_.end(), row.key.begin() + prefix, row.key.end());
  put_be<std::uint64_t>(data_, row.seq);
  data_.push_back(RowFlags::of(row));
  if (row.expire_ts) put_be<std::int64_t>(data_, *row.expire_ts);
  if (row.create_ts) put_be<std::int64_t>(data_, *row.create_ts);
  if (!row.value.is_tombstone()) {
    put_be<std::uint32_t>(data_, static_cast<std::uint32_t>(row.value.len()));
    data_.insert(data_.end(), row.value.bytes().begin(), row.value.bytes().end());
  }
  if (first_key_.empty()) first_key_.assign(row.key.begin(), row.key.end());
  return true;
}

std::expected<Block, VorelDBError> BlockBuilderV1::build() && {
  if (offsets_.empty()) return std::unexpected(format_errors::empty_block());
  return Block(Bytes(std::move(data_)), std::move(offsets_));
}

// ---- Format 2 -------------------------------------------------------------

std::size_t varint_len(std::uint32_t value) {
  if (value < (1u << 7)) return 1;
  if (value < (1u << 14)) return 2;
  if (value < (1u << 21)) return 3;
  if (value < (1u << 28)) return 4;
  return 5;
}

void put_varint(std::vector<std::uint8_t>& out, std::uint32_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

bool BlockBuilderV2::is_restart_row() const {
  const std::size_t r = restart_interval_ == 0 ? count_ : count_ % restart_interval_;
  return r == 0;
}

std::size_t BlockBuilderV2::entry_encoded_size(const RowEntry& row) const {
  const std::size_t s = is_restart_row() ? 0 : compute_prefix(last_key_, row.key.view());
  const std::size_t u = row.key.size() - s;
  const std::size_t v = row.value.is_tombstone() ? 0 : row.value.len();
  return varint_len(static_cast<std::uint32_t>(s)) + varint_len(static_cast<std::uint32_t>(u)) +
         varint_len(static_cast<std::uint32_t>(v)) + u + v + 9 + timestamps_len(row);
}

bool BlockBuilderV2::would_fit(const RowEntry& row) const {
  if (count_ == 0) return true;
  const std::size_t restart = is_restart_row() ? 2 : 0;
  return data_.size() + entry_encoded_size(row) + restart + 2 * restarts_.size() + 2 <= block_size_;
}

std::expected<bool, VorelDBError> BlockBuilderV2::add(const RowEntry& row) {
  if (row.key.empty()) return std::unexpected(format_errors::empty_key());
  if (!would_fit(row)) return false;
  if (data_.empty()) data_.reserve(std::max(block_size_, entry_encoded_size(row)));
  std::size_t shared = 0;
  if (is_restart_row()) {
    quarn::base::check_invariant(data_.size() < 0x10000,
                                 fmt::format("Block data too large for u16 offset: {} bytes", data_.size()));
    restarts_.push_back(static_cast<std::uint16_t>(data_.size()));
  } else {
    shared = compute_prefix(last_key_, row.key.view());
  }
  SstRowEntryV2 entry;
  entry.shared_bytes = static_cast<std::uint32_t>(shared);
  entry.key_suffix = row.key.slice_from(shared);
  entry.seq = row.seq;
  entry.expire_ts = row.expire_ts;
  entry.create_ts = row.create_ts;
  entry.value = row.value;
  SstRowCodecV2::encode(data_, entry);
  last_key_.assign(row.key.begin(), row.key.end());
  ++count_;
  return true;
}

std::expected<Block, VorelDBError> BlockBuilderV2::build() && {
  if (count_ == 0) return std::unexpected(format_errors::empty_block());
  return Block(Bytes(std::move(data_)), std::move(restarts_));
}

// ---- BlockBuilder ---------------------------------------------------------

bool BlockBuilder::would_fit(const RowEntry& row) const {
  return std::visit([&](const auto& b) { return b.would_fit(row); }, inner_);
}
std::expected<bool, VorelDBError> BlockBuilder::add(const RowEntry& row) {
  return std::visit([&](auto& b) { return b.add(row); }, inner_);
}
bool BlockBuilder::is_empty() const {
  return std::visit([](const auto& b) { return b.is_empty(); }, inner_);
}
std::expected<Block, VorelDBError> BlockBuilder::build() && {
  return std::visit([](auto&& b) { return std::move(b).build(); }, std::move(inner_));
}

// ---- Rows -----------------------------------------------------------------

std::expected<Bytes, VorelDBError> SstRowEntry::restore_full_key(ByteView first_key) const {
  return restore(first_key, key_prefix_len, key_suffix);
}

std::expected<Bytes, VorelDBError> SstRowEntryV2::restore_full_key(ByteView previous_key) const {
  return restore(previous_key, shared_bytes, key_suffix);
}

std::expected<std::uint8_t, VorelDBError> SstRowCodecV2::decode_flags(std::uint8_t byte) {
  if (byte > RowFlags::KNOWN) {
    return std::unexpected(format_errors::invalid_row_flags(
        byte, "Unable to parse flags. This may be caused by reading data encoded with a newer codec."));
  }
  if ((byte & RowFlags::TOMBSTONE) && (byte & RowFlags::MERGE_OPERAND)) {
    return std::unexpected(format_errors::invalid_row_flags(byte, "Tombstone and Merge Operand are mutually exclusive."));
  }
  return byte;
}

namespace {

ValueDeletable value_of(std::uint8_t flags, Bytes bytes) {
  if (flags & RowFlags::TOMBSTONE) return ValueDeletable::tombstone();
  if (flags & RowFlags::MERGE_OPERAND) return ValueDeletable::merge(std::move(bytes));
  return ValueDeletable::value(std::move(bytes));
}

}  // namespace

std::expected<SstRowEntry, VorelDBError> SstRowCodecV0::decode(Bytes& buffer) {
  Cursor in(buffer);
  SstRowEntry row;
  row.key_prefix_len = QUARN_TRY(in.read_be<std::uint16_t>("V0 row key prefix length"));
  const std::uint16_t suffix_len = QUARN_TRY(in.read_be<std::uint16_t>("V0 row key suffix length"));
  row.key_suffix = QUARN_TRY(in.read_bytes(suffix_len, "V0 row key suffix"));
  row.seq = QUARN_TRY(in.read_be<std::uint64_t>("V0 row seq"));
  const std::uint8_t raw_flags = QUARN_TRY(in.read_be<std::uint8_t>("V0 row flags"));
  auto flags = check_flags(raw_flags);
  if (!flags) {
    buffer = in.rest();
    return std::unexpected(std::move(flags).error());
  }
  if (*flags & RowFlags::HAS_EXPIRE_TS) row.expire_ts = QUARN_TRY(in.read_be<std::int64_t>("V0 row expire_ts"));
  if (*flags & RowFlags::HAS_CREATE_TS) row.create_ts = QUARN_TRY(in.read_be<std::int64_t>("V0 row create_ts"));
  if (*flags & RowFlags::TOMBSTONE) {
    row.value = ValueDeletable::tombstone();
  } else {
    const std::uint32_t value_len = QUARN_TRY(in.read_be<std::uint32_t>("V0 row value length"));
    auto value_bytes = QUARN_TRY(in.read_bytes(value_len, "V0 row value"));
    row.value = value_of(*flags, std::move(value_bytes));
  }
  buffer = in.rest();
  return row;
}

void SstRowCodecV2::encode(std::vector<std::uint8_t>& output, const SstRowEntryV2& row) {
  put_varint(output, row.shared_bytes);
  put_varint(output, static_cast<std::uint32_t>(row.key_suffix.size()));
  const bool tombstone = row.value.is_tombstone();
  put_varint(output, tombstone ? 0 : static_cast<std::uint32_t>(row.value.len()));
  output.insert(output.end(), row.key_suffix.begin(), row.key_suffix.end());
  if (!tombstone) output.insert(output.end(), row.value.bytes().begin(), row.value.bytes().end());
  put_be<std::uint64_t>(output, row.seq);
  std::uint8_t flags = tombstone ? RowFlags::TOMBSTONE
                                 : (row.value.kind() == ValueDeletable::Kind::Merge ? RowFlags::MERGE_OPERAND : 0);
  if (row.expire_ts) flags |= RowFlags::HAS_EXPIRE_TS;
  if (row.create_ts) flags |= RowFlags::HAS_CREATE_TS;
  output.push_back(flags);
  if (row.expire_ts) put_be<std::int64_t>(output, *row.expire_ts);
  if (row.create_ts) put_be<std::int64_t>(output, *row.create_ts);
}

std::expected<SstRowEntryV2, VorelDBError> SstRowCodecV2::decode(Bytes& buffer) {
  Cursor in(buffer);
  SstRowEntryV2 row;
  row.shared_bytes = QUARN_TRY(in.read_varint("V2 row shared length"));
  const std::uint32_t unshared = QUARN_TRY(in.read_varint("V2 row unshared length"));
  const std::uint32_t value_len = QUARN_TRY(in.read_varint("V2 row value length"));
  row.key_suffix = QUARN_TRY(in.read_bytes(unshared, "V2 row key suffix"));
  Bytes value = QUARN_TRY(in.read_bytes(value_len, "V2 row value"));
  row.seq = QUARN_TRY(in.read_be<std::uint64_t>("V2 row seq"));
  const std::uint8_t raw_flags = QUARN_TRY(in.read_be<std::uint8_t>("V2 row flags"));
  auto flags = check_flags(raw_flags);
  if (!flags) {
    buffer = in.rest();
    return std::unexpected(std::move(flags).error());
  }
  if (*flags & RowFlags::HAS_EXPIRE_TS) row.expire_ts = QUARN_TRY(in.read_be<std::int64_t>("V2 row expire_ts"));
  if (*flags & RowFlags::HAS_CREATE_TS) row.create_ts = QUARN_TRY(in.read_be<std::int64_t>("V2 row create_ts"));
  row.value = value_of(*flags, std::move(value));
  buffer = in.rest();
  return row;
}

std::expected<std::pair<std::uint32_t, Bytes>, VorelDBError> SstRowCodecV2::decode_key_only(Bytes& buffer) {
  Cursor in(buffer);
  const std::uint32_t shared = QUARN_TRY(in.read_varint("V2 row shared length"));
  const std::uint32_t unshared = QUARN_TRY(in.read_varint("V2 row unshared length"));
  QUARN_TRY(in.read_varint("V2 row value length"));
  Bytes suffix = QUARN_TRY(in.read_bytes(unshared, "V2 row key suffix"));
  buffer = in.rest();
  return std::pair{shared, std::move(suffix)};
}

}  // namespace voreldb
