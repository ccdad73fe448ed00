// The last row stored in a sorted table, for resuming an interrupted
// compaction after the last row it already wrote.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "base/bytes.h"
#include "voreldb/error.h"
#include "voreldb/format/block.h"
#include "voreldb/format/row_entry.h"
#include "voreldb/tablestore/sst_id.h"
#include "voreldb/tablestore/table_store.h"

namespace voreldb {

struct LastWrittenKey {
  quarn::base::Bytes key;
  std::uint64_t seq = 0;
  friend bool operator==(const LastWrittenKey&, const LastWrittenKey&) = default;
};

// The key and sequence number of the table's last row (the largest key and,
// of several versions of it, the one stored last); nothing for a table
// without blocks. Reads the index and the last data block without adding
// what it reads to the block cache. A table format version other than 1 and
// 2 fails with InvalidVersion; read errors are returned unchanged.
std::expected<std::optional<LastWrittenKey>, VorelDBError> last_written_key_and_seq(const TableStore& store,
                                                                                    const SsTableHandle& handle);

// The last row of a decoded data block of format 1 or 2, with its full key;
// nothing for a block without rows. Malformed rows are data errors.
std::expected<std::optional<RowEntry>, VorelDBError> last_row_of_block(const Block& block,
                                                                       std::uint16_t format_version);

}  // namespace voreldb
