#include "voreldb/iter/block_iterator_v2.h"

#include "voreldb/format/format_errors.h"

namespace voreldb {

using quarn::base::Bytes;
using quarn::base::ByteView;
using quarn::base::compare_bytes;

namespace {

std::expected<Bytes, VorelDBError> rows_from(const Block& block, std::size_t offset) {
  if (offset > block.data().size()) return std::unexpected(format_errors::empty_block());
  return block.data().slice_from(offset);
}

std::expected<Bytes, VorelDBError> restore(ByteView reference, std::uint32_t shared, Bytes suffix) {
  SstRowEntryV2 row;
  row.shared_bytes = shared;
  row.key_suffix = std::move(suffix);
  return row.restore_full_key(reference);
}

}  // namespace

std::expected<Bytes, VorelDBError> decode_first_key_at_restart(const Block& block, std::size_t r) {
  Bytes buffer = QUARN_TRY(rows_from(block, block.offsets()[r]));
  auto [shared, suffix] = QUARN_TRY(SstRowCodecV2::decode_key_only(buffer));
  // A restart row carries its whole key.
  if (shared != 0) return std::unexpected(format_errors::empty_block());
  return Bytes::copy_from(suffix);
}

std::expected<std::size_t, VorelDBError> first_restart_at_or_above(const Block& block, ByteView key) {
  std::size_t lo = 0;
  std::size_t hi = block.offsets().size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const Bytes probe = QUARN_TRY(decode_first_key_at_restart(block, mid));
    if (compare_bytes(probe, key) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// ---- AscendingState ---------------------------------------------------------

std::expected<AscendingState, VorelDBError> AscendingState::make(SharedBlock block) {
  Bytes first_key;
  if (!block->offsets().empty()) first_key = QUARN_TRY(decode_first_key_at_restart(*block, 0));
  return AscendingState{std::move(block), std::move(first_key), 0, false};
}

std::expected<std::pair<RowEntry, std::size_t>, VorelDBError> AscendingState::decode_entry_at_current_offset() const {
  Bytes buffer = QUARN_TRY(rows_from(*block, offset));
  auto decoded = QUARN_TRY(SstRowCodecV2::decode(buffer));
  auto key = QUARN_TRY(decoded.restore_full_key(prev_key));
  RowEntry row{std::move(key), std::move(decoded.value), decoded.seq, decoded.create_ts, decoded.expire_ts};
  return std::pair{std::move(row), block->data().size() - buffer.size()};
}

RowResult AscendingState::next() {
  if (exhausted || offset >= block->data().size()) return std::nullopt;
  auto [row, next_offset] = QUARN_TRY(decode_entry_at_current_offset());
  prev_key = row.key;
  offset = next_offset;
  if (offset >= block->data().size()) exhausted = true;
  return std::move(row);
}

std::size_t AscendingState::region_end(std::size_t r) const {
  const auto& offsets = block->offsets();
  return r + 1 < offsets.size() ? offsets[r + 1] : block->data().size();
}

VoidResult AscendingState::reset_to_restart(std::size_t r) {
  prev_key = QUARN_TRY(decode_first_key_at_restart(*block, r));
  offset = block->offsets()[r];
  exhausted = false;
  return {};
}

VoidResult AscendingState::seek(ByteView key) {
  const std::size_t n = block->offsets().size();
  if (n == 0) {
    exhausted = true;
    return {};
  }
  const std::size_t lo = QUARN_TRY(first_restart_at_or_above(*block, key));
  const std::size_t data_len = block->data().size();
  for (std::size_t r = lo == 0 ? 0 : lo - 1; r < n; ++r) {
    QUARN_TRY(reset_to_restart(r));
    if (compare_bytes(prev_key, key) >= 0) return {};
    const std::size_t end = region_end(r);
    Bytes reference = prev_key;
    while (offset < end && offset < data_len) {
      Bytes buffer = QUARN_TRY(rows_from(*block, offset));
      auto [shared, suffix] = QUARN_TRY(SstRowCodecV2::decode_key_only(buffer));
      Bytes full = QUARN_TRY(restore(reference, shared, std::move(suffix)));
      if (compare_bytes(full, key) >= 0) {
        prev_key = std::move(reference);
        return {};
      }
      // Decode the whole row to find where it ends.
      prev_key = reference;
      auto [row, next_offset] = QUARN_TRY(decode_entry_at_current_offset());
      offset = next_offset;
      reference = row.key;
      prev_key = std::move(row.key);
    }
  }
  exhausted = true;
  return {};
}

// ---- DescendingBlockIteratorV2 ----------------------------------------------

DescendingBlockIteratorV2::DescendingBlockIteratorV2(AscendingState cursor) : cursor_(std::move(cursor)) {
  const std::size_t n = cursor_.block->offsets().size();
  region_ = static_cast<std::ptrdiff_t>(n) - 1;
  exhausted_ = n == 0;
}

std::expected<DescendingBlockIteratorV2, VorelDBError> DescendingBlockIteratorV2::make(SharedBlock block) {
  auto cursor = QUARN_TRY(AscendingState::make(std::move(block)));
  return DescendingBlockIteratorV2(std::move(cursor));
}

VoidResult DescendingBlockIteratorV2::load_restart_region(std::size_t r) {
  region_rows_.clear();
  if (r >= cursor_.block->offsets().size()) {
    row_index_ = -1;
    return {};
  }
  QUARN_TRY(cursor_.reset_to_restart(r));
  const std::size_t end = cursor_.region_end(r);
  const std::size_t data_len = cursor_.block->data().size();
  while (cursor_.offset < end && cursor_.offset < data_len && !cursor_.exhausted) {
    auto [row, next_offset] = QUARN_TRY(cursor_.decode_entry_at_current_offset());
    cursor_.prev_key = row.key;
    cursor_.offset = next_offset;
    region_rows_.push_back(std::move(row));
  }
  row_index_ = static_cast<std::ptrdiff_t>(region_rows_.size()) - 1;
  return {};
}

VoidResult DescendingBlockIteratorV2::init() {
  if (initialized_ || exhausted_) return {};
  QUARN_TRY(load_restart_region(static_cast<std::size_t>(region_)));
  initialized_ = true;
  return {};
}

RowResult DescendingBlockIteratorV2::next() {
  if (!initialized_) QUARN_TRY(init());
  if (exhausted_) return std::nullopt;
  if (row_index_ < 0) {
    --region_;
    if (region_ < 0) {
      exhausted_ = true;
      region_rows_.clear();
      row_index_ = -1;
      return std::nullopt;
    }
    QUARN_TRY(load_restart_region(static_cast<std::size_t>(region_)));
    if (row_index_ < 0) {
      exhausted_ = true;
      return std::nullopt;
    }
  }
  return region_rows_[static_cast<std::size_t>(row_index_--)];
}

VoidResult DescendingBlockIteratorV2::seek(ByteView key) {
  initialized_ = true;
  const Block& block = *cursor_.block;
  const std::size_t n = block.offsets().size();
  if (n == 0) {
    exhausted_ = true;
    return {};
  }
  const std::size_t lo = QUARN_TRY(first_restart_at_or_above(block, key));
  std::size_t e = lo == 0 ? 0 : lo - 1;
  if (lo < n) {
    const Bytes at_lo = QUARN_TRY(decode_first_key_at_restart(block, lo));
    if (compare_bytes(at_lo, key) == 0) {
      // Rows equal to the key may run on over several regions.
      e = lo;
      while (e + 1 < n) {
        const Bytes following = QUARN_TRY(decode_first_key_at_restart(block, e + 1));
        if (compare_bytes(following, key) != 0) break;
        ++e;
      }
    }
  }
  while (true) {
    region_ = static_cast<std::ptrdiff_t>(e);
    QUARN_TRY(load_restart_region(e));
    std::size_t i = 0;
    while (i < region_rows_.size() && compare_bytes(region_rows_[i].key, key) <= 0) ++i;
    if (i > 0) {
      row_index_ = static_cast<std::ptrdiff_t>(i) - 1;
      exhausted_ = false;
      return {};
    }
    if (e == 0) {
      exhausted_ = true;
      return {};
    }
    --e;
  }
}

// ---- BlockIteratorV2 -----------------------------------------------------------

std::expected<BlockIteratorV2, VorelDBError> BlockIteratorV2::make(SharedBlock block, IterationOrder order) {
  if (order == IterationOrder::Ascending) {
    auto state = QUARN_TRY(AscendingState::make(std::move(block)));
    return BlockIteratorV2(std::move(state));
  }
  auto state = QUARN_TRY(DescendingBlockIteratorV2::make(std::move(block)));
  return BlockIteratorV2(std::move(state));
}

VoidResult BlockIteratorV2::init() {
  // The descending iterator loads its first region on its first `next`.
  return {};
}

RowResult BlockIteratorV2::next() {
  if (auto* asc = std::get_if<AscendingState>(&state_)) return asc->next();
  return std::get<DescendingBlockIteratorV2>(state_).next();
}

bool BlockIteratorV2::exhausted() const {
  if (const auto* asc = std::get_if<AscendingState>(&state_)) return asc->is_exhausted();
  return std::get<DescendingBlockIteratorV2>(state_).exhausted();
}

VoidResult BlockIteratorV2::seek(ByteView key) {
  if (auto* asc = std::get_if<AscendingState>(&state_)) return asc->seek(key);
  return std::get<DescendingBlockIteratorV2>(state_).seek(key);
}

}  // namespace voreldb
