#include "voreldb/tablestore/last_written_key.h"

#include "voreldb/format/format_errors.h"

namespace voreldb {

using quarn::base::Bytes;
using LastRow = std::optional<std::pair<Bytes, std::uint64_t>>;

std::expected<LastRow, VorelDBError> last_row_of_block(const Block& block, std::uint16_t format_version) {
  if (format_version != kSstFormatVersion1 && format_version != kSstFormatVersion2) {
    return std::unexpected(format_errors::invalid_sst_version(format_version));
  }
  if (block.offsets().empty()) return LastRow{};
  if (format_version == kSstFormatVersion1) {
    // Keys are compressed against row 0, so the first key comes first.
    Bytes first = block.data();
    SstRowEntry first_row = QUARN_TRY(SstRowCodecV0::decode(first));
    const Bytes first_key = QUARN_TRY(first_row.restore_full_key({}));
    Bytes last = block.data().slice_from(block.offsets().back());
    SstRowEntry row = QUARN_TRY(SstRowCodecV0::decode(last));
    auto last_key = QUARN_TRY(row.restore_full_key(first_key.view()));
    return std::pair{std::move(last_key), row.seq};
  }
  // The last restart row carries its full key; the rows after it follow.
  Bytes cursor = block.data().slice_from(block.offsets().back());
  Bytes key;
  std::uint64_t seq = 0;
  while (!cursor.empty()) {
    SstRowEntryV2 row = QUARN_TRY(SstRowCodecV2::decode(cursor));
    key = QUARN_TRY(row.restore_full_key(key.view()));
    seq = row.seq;
  }
  return std::pair{std::move(key), seq};
}

std::expected<LastRow, VorelDBError> last_written_key_and_seq(const TableStore& table_store,
                                                              const SsTableHandle& handle) {
  const SharedSsTableIndex index = QUARN_TRY(table_store.read_index(handle, false));
  const std::size_t n = index->partitions();
  if (n == 0) return LastRow{};
  auto blocks = QUARN_TRY(table_store.read_blocks_using_index(handle, index, n - 1, n, false));
  if (blocks.empty()) return LastRow{};
  return last_row_of_block(*blocks.front(), handle.format_version);
}

}  // namespace voreldb
