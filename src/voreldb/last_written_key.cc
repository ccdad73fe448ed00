#include "voreldb/last_written_key.h"

namespace voreldb {

namespace {

using quarn::base::Bytes;

VorelDBError corrupt_block() { return VorelDBError(VorelDBError::Code::EmptyBlock); }

// The rows from `offset` to the end of the block's rows region.
std::expected<Bytes, VorelDBError> rows_from(const Block& block, std::uint16_t offset) {
  if (offset >= block.data().size()) return std::unexpected(corrupt_block());
  return block.data().slice_from(offset);
}

template <typename Row>
RowEntry to_row_entry(Bytes key, Row&& row) {
  return RowEntry{std::move(key), std::move(row.value), row.seq, row.create_ts, row.expire_ts};
}

// Format 1: one offset per row, keys compressed against the block's first key.
std::expected<std::optional<RowEntry>, VorelDBError> last_row_v1(const Block& block) {
  const auto& offsets = block.offsets();
  Bytes first_rows = QUARN_TRY(rows_from(block, offsets.front()));
  const auto first = QUARN_TRY(SstRowCodecV0::decode(first_rows));
  const Bytes first_key = QUARN_TRY(first.restore_full_key({}));
  Bytes last_rows = QUARN_TRY(rows_from(block, offsets.back()));
  auto last = QUARN_TRY(SstRowCodecV0::decode(last_rows));
  Bytes key = QUARN_TRY(last.restore_full_key(first_key.view()));
  return to_row_entry(std::move(key), std::move(last));
}

// Format 2: one offset per restart row; keys compressed against the previous
// row, restart rows carry their full key. Walks the last restart region.
std::expected<std::optional<RowEntry>, VorelDBError> last_row_v2(const Block& block) {
  Bytes cursor = QUARN_TRY(rows_from(block, block.offsets().back()));
  std::optional<RowEntry> last;
  Bytes previous_key;
  while (!cursor.empty()) {
    auto row = QUARN_TRY(SstRowCodecV2::decode(cursor));
    previous_key = QUARN_TRY(row.restore_full_key(previous_key.view()));
    last = to_row_entry(previous_key, std::move(row));
  }
  return last;
}

}  // namespace

std::expected<std::optional<RowEntry>, VorelDBError> last_row_of_block(const Block& block,
                                                                       std::uint16_t format_version) {
  if (format_version != 1 && format_version != 2) {
    return std::unexpected(VorelDBError(error_data::InvalidVersion{"SST", {1, 2}, format_version}));
  }
  if (block.offsets().empty()) return std::nullopt;
  return format_version == 1 ? last_row_v1(block) : last_row_v2(block);
}

std::expected<std::optional<LastWrittenKey>, VorelDBError> last_written_key_and_seq(const TableStore& store,
                                                                                    const SsTableHandle& handle) {
  const SharedSsTableIndex index = QUARN_TRY(store.read_index(handle, /*cache_blocks=*/false));
  const std::size_t n = index->partitions();
  if (n == 0) return std::nullopt;
  const auto blocks = QUARN_TRY(store.read_blocks_using_index(handle, index, n - 1, n, /*cache_fetched=*/false));
  if (blocks.empty()) return std::nullopt;
  const auto row = QUARN_TRY(last_row_of_block(*blocks.front(), handle.format_version));
  if (!row) return std::nullopt;
  return LastWrittenKey{row->key, row->seq};
}

}  // namespace voreldb
