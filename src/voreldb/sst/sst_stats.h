// Row counts of a table and of each of its data blocks, stored as the
// FlatBuffers table `SstStats` in the table's statistics section.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "base/bytes.h"
#include "voreldb/error.h"

namespace voreldb {

struct BlockStats {
  std::uint16_t num_puts = 0;
  std::uint16_t num_deletes = 0;
  std::uint16_t num_merges = 0;
  friend bool operator==(const BlockStats&, const BlockStats&) = default;
};

struct SstStats {
  std::uint64_t num_puts = 0;
  std::uint64_t num_deletes = 0;
  std::uint64_t num_merges = 0;
  std::uint64_t raw_key_size = 0;
  std::uint64_t raw_val_size = 0;
  std::vector<BlockStats> block_stats;

  quarn::base::Bytes encode() const;
  // InvalidFlatbuffer when the bytes do not verify (depth 64, 10^6 tables).
  static std::expected<SstStats, VorelDBError> decode(const quarn::base::Bytes& bytes);

  friend bool operator==(const SstStats&, const SstStats&) = default;
};

}  // namespace voreldb
