#include "voreldb/batch/write_batch.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string_view>

namespace voreldb {

using quarn::base::ByteView;
using quarn::base::Bytes;

std::size_t BytesHash::operator()(const Bytes& bytes) const noexcept {
  return std::hash<std::string_view>()(bytes.as_string_view());
}

WriteBatchResult WriteBatch::check_key(std::size_t key_size) {
  if (key_size == 0) return std::unexpected(std::string("key cannot be empty"));
  if (key_size > kMaxKeySize) return std::unexpected(std::string("key size must be <= u16::MAX"));
  return {};
}

void WriteBatch::replace(Bytes key, WriteOp op) {
  auto [it, inserted] = ops_.try_emplace(std::move(key));
  op_count_ = op_count_ + 1 - it->second.size();
  it->second.clear();
  it->second.push_back(std::move(op));
}

WriteBatchResult WriteBatch::put_with_options(ByteView key, ByteView value, PutOptions options) {
  return put_bytes_with_options(Bytes::copy_from(key), Bytes::copy_from(value), options);
}

WriteBatchResult WriteBatch::put_bytes_with_options(Bytes key, Bytes value, PutOptions options) {
  if (auto checked = check_key(key.size()); !checked) return checked;
  if (value.size() > kMaxValueSize) return std::unexpected(std::string("value size must be <= u32::MAX"));
  replace(std::move(key), WriteOp::put(std::move(value), options));
  return {};
}

WriteBatchResult WriteBatch::del(ByteView key) {
  if (auto checked = check_key(key.size()); !checked) return checked;
  replace(Bytes::copy_from(key), WriteOp::del());
  return {};
}

WriteBatchResult WriteBatch::merge_with_options(ByteView key, ByteView operand, MergeOptions options) {
  if (auto checked = check_key(key.size()); !checked) return checked;
  if (operand.size() > kMaxValueSize) return std::unexpected(std::string("value size must be <= u32::MAX"));
  ops_[Bytes::copy_from(key)].push_back(WriteOp::merge(Bytes::copy_from(operand), options));
  ++op_count_;
  has_merge_ = true;
  return {};
}

KeySet WriteBatch::keys() const {
  KeySet keys;
  keys.reserve(ops_.size());
  for (const auto& [key, ops] : ops_) keys.insert(key);
  return keys;
}

std::optional<LatestWrite> WriteBatch::lookup_latest_for_key(ByteView key) const {
  auto it = ops_.find(Bytes::copy_from(key));
  if (it == ops_.end() || it->second.empty()) return std::nullopt;
  const WriteOp& op = it->second.back();
  switch (op.kind) {
    case WriteOp::Kind::Put:
      return LatestWrite{LatestWrite::Kind::Value, op.value};
    case WriteOp::Kind::Delete:
      return LatestWrite{LatestWrite::Kind::Deleted, {}};
    case WriteOp::Kind::Merge:
      return LatestWrite{LatestWrite::Kind::Merge, {}};
  }
  return std::nullopt;
}

namespace {

constexpr std::uint64_t kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// now + ttl as a signed sum; none for a ttl past i64::MAX or an overflow.
std::optional<std::int64_t> expire_after(std::int64_t now, std::uint64_t ttl) {
  if (ttl > kI64Max) return std::nullopt;
  std::int64_t sum = 0;
  if (__builtin_add_overflow(now, static_cast<std::int64_t>(ttl), &sum)) return std::nullopt;
  return sum;
}

std::optional<std::int64_t> expire_ts_of(const Ttl& ttl, std::optional<std::int64_t> now,
                                         std::optional<std::uint64_t> default_ttl) {
  if (!now) return std::nullopt;
  switch (ttl.kind) {
    case Ttl::Kind::Default:
      return default_ttl ? expire_after(*now, *default_ttl) : std::nullopt;
    case Ttl::Kind::NoExpiry:
      return std::nullopt;
    case Ttl::Kind::ExpireAfter:
      return expire_after(*now, ttl.after_ms);
    case Ttl::Kind::ExpireAt:
      return ttl.at_ms;
  }
  return std::nullopt;
}

}  // namespace

RowEntry write_op_to_row_entry(const Bytes& key, const WriteOp& op, std::uint64_t seq,
                               std::optional<std::int64_t> now, std::optional<std::uint64_t> default_ttl) {
  RowEntry row;
  row.key = key;
  row.seq = seq;
  row.create_ts = now;
  switch (op.kind) {
    case WriteOp::Kind::Delete:
      row.value = ValueDeletable::tombstone();
      break;
    case WriteOp::Kind::Put:
      row.value = ValueDeletable::value(op.value);
      row.expire_ts = expire_ts_of(op.ttl, now, default_ttl);
      break;
    case WriteOp::Kind::Merge:
      row.value = ValueDeletable::merge(op.value);
      row.expire_ts = expire_ts_of(op.ttl, now, default_ttl);
      break;
  }
  return row;
}

WriteBatchIterator::WriteBatchIterator(const WriteBatch& batch, const BytesRange& range, IterationOrder order,
                                       std::uint64_t seq, std::optional<std::int64_t> now,
                                       std::optional<std::uint64_t> default_ttl)
    : order_(order) {
  auto add_key = [&](const Bytes& key, const WriteBatch::OpList& ops) {
    if (!range.contains(key)) return;
    for (auto op = ops.rbegin(); op != ops.rend(); ++op) {
      rows_.push_back(write_op_to_row_entry(key, *op, seq, now, default_ttl));
    }
  };
  if (order == IterationOrder::Ascending) {
    for (const auto& [key, ops] : batch.ops()) add_key(key, ops);
  } else {
    for (auto it = batch.ops().rbegin(); it != batch.ops().rend(); ++it) add_key(it->first, it->second);
  }
}

RowResult WriteBatchIterator::next() {
  if (held_) {
    std::optional<RowEntry> row = std::move(held_);
    held_.reset();
    return row;
  }
  if (pos_ >= rows_.size()) return std::nullopt;
  return std::move(rows_[pos_++]);
}

VoidResult WriteBatchIterator::seek(ByteView target) {
  auto before_target = [&](const RowEntry& row) {
    const auto order = quarn::base::compare_bytes(row.key, target);
    return order_ == IterationOrder::Ascending ? order < 0 : order > 0;
  };
  if (held_ && !before_target(*held_)) return {};
  held_.reset();
  while (pos_ < rows_.size()) {
    RowEntry row = std::move(rows_[pos_++]);
    if (!before_target(row)) {
      held_ = std::move(row);
      break;
    }
  }
  return {};
}

}  // namespace voreldb
