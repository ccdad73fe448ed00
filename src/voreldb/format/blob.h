// Read-only access to one stored object: its size and byte ranges.
#pragma once

#include <cstdint>
#include <expected>

#include "base/bytes.h"
#include "voreldb/error.h"

namespace voreldb {

class ReadOnlyBlob {
 public:
  virtual ~ReadOnlyBlob() = default;
  virtual std::expected<std::uint64_t, VorelDBError> len() const = 0;
  // The bytes [start, end).
  virtual std::expected<quarn::base::Bytes, VorelDBError> read_range(std::uint64_t start, std::uint64_t end) const = 0;
};

}  // namespace voreldb
