#include "voreldb/tablestore/sst_id.h"

#include <fmt/format.h>

namespace voreldb {

std::string SsTableId::debug_string() const {
  if (is_wal()) return fmt::format("Wal({})", wal_id_);
  return fmt::format("Compacted({})", ulid_.to_string());
}

std::size_t SsTableId::hash() const {
  std::size_t h = std::hash<std::uint64_t>{}(is_wal() ? wal_id_ : ulid_.high());
  h ^= std::hash<std::uint64_t>{}(is_wal() ? 0x9E3779B97F4A7C15ull : ulid_.low()) + 0x9E3779B9 + (h << 6) + (h >> 2);
  return h ^ static_cast<std::size_t>(kind_);
}

}  // namespace voreldb
