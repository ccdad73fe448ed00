// The last row stored in a table: the largest key and, of several versions of
// that key, the one stored last. A resumed compaction continues after it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "voreldb/tablestore/table_store.h"

namespace voreldb {

// Reads the index and the last block (neither is added to the block cache);
// nothing for a table without blocks. A format version other than 1 and 2 is
// InvalidVersion.
std::expected<std::optional<std::pair<quarn::base::Bytes, std::uint64_t>>, VorelDBError> last_written_key_and_seq(
    const TableStore& table_store, const SsTableHandle& handle);

// The last row of one decoded block of the given format version, if any.
std::expected<std::optional<std::pair<quarn::base::Bytes, std::uint64_t>>, VorelDBError> last_row_of_block(
    const Block& block, std::uint16_t format_version);

}  // namespace voreldb
